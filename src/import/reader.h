// The import reader: one run's import file, read record by record and field by field. It owns the
// reader state and the field table built from the field description file, and reaches the host
// only through Host (messages, the bad-description window, conversions, paths, the end of the
// import). Layouts: SDF fixed-width lines, DEL comma-delimited lines, TBX worksheet files (each
// row rebuilt as a DEL line), and the table layouts, whose records are rows of cells with a header
// row naming the columns, read as written (layouts/table_rows.h): CSV files as today's programs
// export them, DIF files, XLSX and ODS workbooks. Unknown layout codes are refused when the import
// is opened.
//
// Calling order: OpenImport, MatchFieldNames; per record NextImportRecord, then per field table
// entry CurrentFieldId and one value reader (or SkipField), and CopyRejectedEntry for a rejected
// entry; at the end CloseImport and FinishImport.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "import/layouts/xlsx_rejects.h"
#include "import/textio.h"

namespace itpost {
class CsvRecords;
class DifRecords;
class TableRows;
class WorkbookRows;
}  // namespace itpost

namespace itpost {

enum Layout : std::uint8_t {
    kLayoutSDF = 0,
    kLayoutDEL = 1,
    kLayoutDIF = 2,
    kLayoutTBX = 3,
    kLayoutCSV = 4,
    kLayoutNone = 5,
    kLayoutXLSX = 6,
    kLayoutODS = 7
};

// The layouts whose records are rows of cells under a header row.
inline bool IsTableLayout(std::uint8_t layout) {
    return layout == kLayoutCSV || layout == kLayoutDIF || layout == kLayoutXLSX ||
           layout == kLayoutODS;
}
// The workbook layouts, whose rejected rows go to a workbook (NAME.xlsx).
inline bool IsWorkbookLayout(std::uint8_t layout) {
    return layout == kLayoutXLSX || layout == kLayoutODS;
}

// The known item field name (as kItemFieldNames spells it) nearest to name, compared in upper
// case without blanks, '_' and '-': one a slip of the keys away (a letter missing, added,
// changed or two swapped; more slips for a longer name). Empty when none is that near.
std::string_view NearestFieldName(std::string_view name);
// Slips of the keys from a to b: letters missing, added or changed, and two neighbours swapped.
std::size_t Slips(std::string_view a, std::string_view b);

// Catalogue messages of the reader (group 8).
namespace importmsg {
inline constexpr int kGroup = 8;
inline constexpr int kUnreadableValue = 10;    // entry %1: the value of %2 cannot be read
inline constexpr int kBadDescription = 67;     // %1: the field description file
inline constexpr int kBadSheet = 69;           // %1: the import file
inline constexpr int kNoReader = 80;           // "layout %1 has no reader"
inline constexpr int kBadExceptionsName = 81;  // "exceptions name %1 is not a plain name"
inline constexpr int kRejectsIsImport =
    82;  // "the rejected entries file would be the import file %1"
inline constexpr int kRejectsNotWritten = 83;  // "the rejected entries file %1 ... (status %2)"
// The table layouts (CSV first, whose names they keep): errors of an entry as a whole, errors of
// a value (%1 the column as the header spells it), a note, and refusals when the import is opened.
inline constexpr int kCsvUnclosedQuote = 100;  // entry %1
inline constexpr int kCsvExtraValues = 101;    // entry %1, the values %2
inline constexpr int kCsvTooLong = 102;        // %2 characters, the field holds %3
inline constexpr int kCsvNotInCodePage = 103;  // the character %2, the code page %3
inline constexpr int kCsvBadBytes = 104;       // not valid %2 (the file's encoding)
inline constexpr int kCsvLineBreak = 105;
inline constexpr int kCsvRounded = 106;           // the value %2, rounded to %3 places (a note)
inline constexpr int kCsvOutOfRange = 107;        // the value %2
inline constexpr int kCsvNotANumber = 108;        // the value %2
inline constexpr int kCsvNotWhole = 109;          // the value %2
inline constexpr int kCsvNotYesNo = 110;          // the value %2
inline constexpr int kCsvFieldNotInHeader = 111;  // the field %1, the import %2
inline constexpr int kCsvNoHeader = 113;          // the import %1
inline constexpr int kCsvNoColumns = 114;         // no header row and no description file
inline constexpr int kCsvSkippedColumn = 115;     // the column %1
inline constexpr int kCellError = 116;            // the error value %2 of a cell
inline constexpr int kCellNoValue = 117;          // a formula whose result was never saved
inline constexpr int kRowUnreadable = 118;        // entry %1, why %2 (a damaged DIF tuple)
inline constexpr int kImportUnreadable = 119;     // the import %1 is refused, because
inline constexpr int kImportUnreadableWhy = 120;  // %1 a line of the reason
// A name of the field description file that is skipped: %1 the name, %2 the nearest field name
// (kNotAFieldNear), or the lines of a name given more than once (kFieldNamedTwice).
inline constexpr int kNotAFieldNear = 121;
inline constexpr int kNotAField = 122;
inline constexpr int kFieldNamedTwice = 123;
inline constexpr int kControlCharacter = 124;  // %1 the column, %2 the character as \xNN
// Values as a spreadsheet's user writes them (layouts/value_forms.h), %1 the column, %2 the value.
// A value that would read as a number with the other decimal mark says so.
inline constexpr int kNotANumberComma = 140;
inline constexpr int kNotANumberPoint = 145;
inline constexpr int kPercentValue = 141;
inline constexpr int kOtherCurrency = 142;  // %3 "EUR, not GBP"
inline constexpr int kLostDigits = 143;
inline constexpr int kNotAnItemType = 144;
inline constexpr int kTransliterated = 146;       // a note: %2 the value as stored
inline constexpr int kRecordCutShort = 147;       // entry %1
inline constexpr int kNoColumnNamesAField = 148;  // the import %1
// The header row of a table layout refused: a name close to a known one (%1 the column, %2 the
// name it is near, %3 that field), a field two columns name (%1, %2, the field %3), a mapping
// onto no field (%1 the column, %2 what was given), a mapping or skip of a column the header
// lacks (%1, the import %2), a title row above the header (%1 the header's row), an import shorter
// than --header-row (%1, the row %2).
inline constexpr int kNearColumnName = 130;
inline constexpr int kFieldOfTwoColumns = 131;
inline constexpr int kMapNotAField = 132;
inline constexpr int kMapNoColumn = 133;
inline constexpr int kHeaderRowHint = 134;
inline constexpr int kNoHeaderRow = 136;
}  // namespace importmsg

// The error field number of an error that concerns an entry as a whole rather than one of its
// fields (a CSV record that cannot be read at all): no field is marked for it (the error list's
// kEntryLevelField).
inline constexpr std::uint8_t kEntryErrorField = 255;

// Status of a request OpenImport refuses (a layout without reader, an exceptions name that is not
// a plain name, a rejected entries file that would be the import file).
inline constexpr Status kRefusedRequest = st::kInvalidParameter;

inline constexpr std::size_t kRecordCapacity = 4096;  // bytes of the record buffer
inline constexpr std::size_t kScratchCapacity = 80;   // value text of numbers and flags
inline constexpr std::size_t kStringCapacity = 255;   // field text of ReadString
inline constexpr std::size_t kDelimitedMax = 79;      // characters a delimited value keeps
inline constexpr std::size_t kSheetTextMax = 237;     // characters taken from a text cell
inline constexpr std::size_t kCellRecordSize = 244;   // bytes of the cell record buffer

// The 31 known item field names in id order (id 1 first), joined by commas: 385 characters.
extern const std::string_view kItemFieldNames;

// One spreadsheet cell record, as read from a worksheet file.
struct CellRecord {
    std::uint8_t bytes[kCellRecordSize];  // header (6 bytes) and data, zero-filled
    std::uint16_t row;                    // row number in the machine's byte order
    bool oversized;                       // its data did not fit the buffer; the rest was skipped
    bool truncated;                       // the file ended inside it
    bool headerRead;                      // its first six bytes were read (row is known)
    std::uint8_t column() const { return bytes[0]; }
    std::uint8_t kind() const { return bytes[3]; }
    const std::uint8_t* data() const { return bytes + 6; }
};

class ImportReader {  // the reader state of one run, with its field table
  public:
    explicit ImportReader(Host& host);
    ~ImportReader();

    // ---- The import as a whole --------------------------------------------------------------
    void OpenImport(std::string_view importFileName, std::string_view descriptionFileName,
                    const Text<9>& exceptionsFileName, std::uint16_t layoutCode,
                    std::int16_t& fieldCount, Status& status);
    void NextImportRecord(Status& status);
    void CopyRejectedEntry(Status& status);
    void CloseImport(Status& status);
    void FinishImport(std::string_view importFileName, Status& status);
    static Text<4> LayoutKeyword(std::uint8_t layoutCode);
    // Whether bytes (a file's first ones) start as a worksheet file does: the signature the
    // header check looks for first.
    static bool HasWorksheetSignature(std::string_view bytes);
    // How a table import is read; given before OpenImport (the other layouts do not look at it).
    void SetCsvOptions(const CsvOptions& options) { csvOptions_ = options; }
    const CsvOptions& csvOptions() const { return csvOptions_; }

    // ---- Field table ----------------------------------------------------------------------------
    void MatchFieldNames(std::string_view names);  // the 385-character list
    int CurrentFieldId() const;
    void SkipField();
    std::string FieldNameOf(int id);
    // The name of the first field table entry with this id as the description file writes it
    // (FieldNameOf gives it upper-cased); empty when no entry has the id.
    std::string GivenFieldName(int id) const;
    // The field table as the import gives it, in its order: each entry's name as the description
    // file or the header row gives it, its field id (0: not read) and an SDF field's width.
    struct ImportColumn {
        std::string name;
        int id = 0;
        int width = 0;
    };
    std::vector<ImportColumn> ImportColumns() const;
    // The text the current record gave the first field table entry with this id, as it was read
    // (the fixed layouts: the field's bytes, blanks trimmed; the table layouts: the cell's text
    // in UTF-8); false when the record gave it none (no entry has the id, or it was not read)
    // and for id 0, the fields of other names.
    bool FieldTextRead(int id, std::string& text) const;

    // ---- Value readers: consume the current field, status 0 or 101 ----------------------------
    // Text cut to min(n, capacity); valid until the next read.
    std::string_view ReadString(std::size_t capacity, std::size_t n, Status& status);
    void ReadAmount(Decimal& value, int decimals, Status& status);
    void ReadInteger(std::int16_t& value, Status& status);
    void ReadLongInteger(std::int32_t& value, Status& status);
    void ReadYesNo(std::uint8_t& flag, Status& status);
    // A table layout's item type, by its name, number or letter (layouts/value_forms.h): 0 to
    // 3, 0 when the value is empty.
    void ReadTableItemType(std::uint8_t& type, Status& status);

    // ---- Where the current record came from (reports, rejected entries) -----------------------
    // 1-based line number of the record's first line in the import file (worksheet: the row
    // number + 1), its byte offset, and its raw text.
    std::int32_t RecordLineNumber() const { return recordLine_; }
    std::int64_t RecordStartPosition() const { return recordStart_; }
    // The same for the record read before it (0 before the second record).
    std::int64_t PreviousRecordStartPosition() const { return previousRecordStart_; }
    std::string_view RecordText() const {
        return std::string_view(record_.data(), static_cast<std::size_t>(lineLength_));
    }
    std::uint8_t layout() const { return layout_; }
    // How far the import has been read, for a display of the run's progress: a workbook's rows
    // (of the rows that hold anything), any other file's bytes (of its size). total is 0 when it
    // is not known (a pipe, no import open).
    void Progress(std::int64_t& done, std::int64_t& total) const;
    // The record's raw text whole: RecordText(), or for a line longer than the record buffer the
    // whole line, read again from the import file (whose position is kept) - at most maxLength
    // characters of it. When the file cannot give it again (ReadAgainStatus), the text is what
    // is held of it and the status 0: the import's failure is not the rejects file's.
    void RecordWholeText(std::string& text, std::size_t maxLength, Status& status);
    // True when path names the open import file (through any link).
    bool IsImportFile(const std::string& path) const {
        return importFile_.IsOpen() && SameFile(path, importFile_.handle());
    }

    // A record that could not be held whole: an SDF or DEL line longer than the record buffer,
    // or a worksheet row with a cell record larger than its buffer, a row line longer than the
    // record buffer or cells that overlap. Every value read of the record fails with 101, so the
    // entry is rejected as unreadable rather than posted cut short (or, for a long line, its
    // rest posted as an entry of its own); the rejected entries file gets the whole line.
    bool RecordUnreadable() const { return rowUnreadable_; }
    // The worksheet ended inside a cell record (its end mark and the rest of the record missing):
    // the file may have been cut, so the rows it would have held were never seen.
    bool EndedInsideRecord() const { return layout_ == kLayoutTBX && endedInsideRecord_; }
    // A CSV file that ends inside a quoted value (its record was read as its first line only):
    // the line that record began on; 0 when the file ended as its records say.
    std::int32_t EndedInsideQuote() const { return quoteCutLine_; }
    // Characters of the record's whole line (SDF, DEL): more than RecordText() holds when the
    // line was longer than the record buffer.
    std::int64_t RecordLineLength() const { return lineTotal_; }
    // Where the rejected entries file is written (tests pass a writer that fails on demand).
    void UseWriter(TextFileWriter& writer) { writer_ = &writer; }
    bool IsOpen() const { return importFile_.IsOpen(); }
    std::int16_t FieldCount() const { return static_cast<std::int16_t>(fields_.size()); }
    std::int16_t FieldWidth(int index) const;  // width of entry index (0-based)
    int CurrentFieldIndex() const { return currentField_; }
    const Text<20>& DatePattern() const { return datePattern_; }
    // Bytes the rejected entries file holds so far; -1 before its first entry. For a workbook,
    // whose rejected entries file is written whole at the end, the bytes of its rows file.
    std::int64_t RejectedEntriesLength() const;
    // The line of the record whose NUL byte ended the reading (status 13); 0 when none did.
    std::int32_t NulLine() const { return nulLine_; }
    // The first failure to read again bytes of the import read before (a rejected record copied
    // into the rejected entries file, or its raw text for the rejects file): 101 when the file
    // no longer holds them (another program cut it short while it was posted), else the read's
    // own failure; 0 while none failed.
    Status ReadAgainStatus() const { return readAgain_; }
    // A run that goes on from where an earlier one stopped: its rejected entries file is the
    // earlier run's, cut back to length (-1: it had none, and one left since is removed), and
    // the entries that run read are passed over; the last one must begin at lastPosition, as
    // it did then. False, with why, when the import or the file do not fit.
    bool GoOnFrom(std::int64_t rejectedLength, std::int32_t entries, std::int64_t lastPosition,
                  std::string& why);
    // Full path the rejected entries file has (or will have); empty for TBX and before opening.
    const std::string& RejectedEntriesPath() const { return rejectPath_; }

    // ---- Table layouts: what a value reader found beyond its status --------------------------
    // The message of the last field read (0: none) with its parameters: %1 the column's name,
    // %2 and %3 as the message wants them, in UTF-8. With status 101 it is the field's error;
    // with status 0 a note (a rounded amount).
    struct FieldReport {
        std::uint16_t message = 0;
        std::string column, p2, p3;
    };
    const FieldReport& LastFieldReport() const { return report_; }
    // The last field read had a value (a table layout's cell that was not empty).
    bool LastFieldGaveValue() const { return fieldLength_ > 0; }
    // The record could not be read at all: a CSV quote still open at the end of the file, a
    // damaged DIF tuple. The message says which (kCsvUnclosedQuote, kRowUnreadable with why).
    bool RecordUnclosed() const;
    bool HoldsNul() const;
    // The first control character of a text in the code page, as \xNN; empty when none.
    std::string ControlCharacterOf(std::string_view text) const;
    // A CSV record that ends the file without a line end and with fewer values than there are
    // columns: the file was most likely cut in the middle of it.
    bool RecordCutShort() const;
    int UnreadableMessage() const;
    std::string UnreadableReason() const;
    // The messages of a rejected entry, for the Errors column of a workbook's rejected rows:
    // given before CopyRejectedEntry.
    void SetRejectedEntryErrors(std::vector<std::string> errors) {
        entryErrors_ = std::move(errors);
    }
    // The rejected entries file of a workbook or a DIF import is finished at CloseImport (the
    // workbook written, the DIF data ended): the failure of that step, 0 when it was whole.
    Status RejectsCloseStatus() const { return rejectsCloseStatus_; }
    // The values of the CSV record beyond its columns, joined for a message; empty when there
    // are none (empty ones do not count: a trailing delimiter loses nothing).
    std::string ExtraValues() const;
    // Header columns that name no item field, in UTF-8, in the header's order.
    const std::vector<std::string>& SkippedColumns() const { return skippedColumns_; }
    // The fields of a field description file that are skipped for their name (after
    // MatchFieldNames): each name that is no item field name, and each field name given more
    // than once, each name once, in the order of the file. Empty for a table layout with a header
    // row, whose columns the header names (SkippedColumns).
    struct SkippedFieldName {
        std::string given;                // as the file writes it, the first time
        std::vector<std::int32_t> lines;  // its lines in the description file
        std::string nearest;              // the known name nearest an unknown one; empty if none
        bool repeated = false;            // a known name given again (else an unknown name)
    };
    std::vector<SkippedFieldName> SkippedFieldNames() const;

    // ---- Steps, public so that they can be tested one by one -----------------------------------
    // Field description record into an entry; 101 when the record is not a valid one.
    struct FieldEntry {
        Text<32> name;  // upper case
        std::int16_t width;
        std::int16_t id;
        Text<32> given;         // the name as the description file writes it
        std::int32_t line = 0;  // the line of the description file (0: not from one)
    };
    void ParseFieldDescription(FieldEntry& entry, std::string_view record, Status& status);
    // The window of a bad description record; with the record's line of the description file
    // when line is not 0.
    void ShowBadDescription(std::string_view record, std::int32_t line = 0);
    // Text of a worksheet date: day number in the host's numbering, pattern as kept.
    std::string FormatSheetDate(std::int32_t day, std::string_view pattern) const;
    // Text of a worksheet value cell (data bytes 0 to 9); empty when it has none.
    std::size_t CellValueText(const std::uint8_t* data, char* out);

  private:
    struct Scratch;  // a small fixed text for number preparation

    void Reset();
    void BuildFT(std::string_view descriptionFileName, std::int16_t& fieldCount, Status& status);
    bool CheckRequest(std::string_view importFileName);

    // Field text of the current entry into fieldText_; moves the current field index on. bad is
    // set when the field cannot be read whatever its text (an unreadable row or cell); cut when
    // the text was longer than maxLength.
    void ReadFieldText(std::size_t maxLength, bool& bad, bool& cut);
    // The field at index was read from the current record, its text the record's bytes from
    // start, length of them (a table layout's is had from its cell).
    void NoteFieldRead(std::size_t index, std::size_t start, std::size_t length);
    void TakeFixed(std::size_t width, std::size_t maxLength, bool& cut);
    void TakeDelimited(std::size_t maxLength, bool& cut);

    bool CheckValueText(std::string_view text, int kind) const;
    // Prepares a number text; 101 when its exponent is not a number. exponent is set when one
    // was applied.
    Status NormaliseNumber(Scratch& text, bool& exponent);
    Status ApplyExponent(Scratch& text, std::size_t e);
    // The value text of a number or flag reader; false (status 101) when the field cannot be
    // read at all. cut: the text was longer than the scratch.
    bool TakeValueText(Status& status, std::string_view& text, bool& cut);
    // Both integer readers: kind of the character check, 32-bit or 16-bit range.
    void ReadWhole(std::int32_t& value, int kind, bool wide, Status& status);
    // A prepared whole number text converted in the 32-bit or 16-bit range; 101 beyond it.
    Status WholeFromText(std::string_view text, bool wide, std::int32_t& value);

    // The rest of a line longer than the record buffer is read past; lineTotal_ gets its length.
    void SkipRestOfLine(Status& status);
    // A line longer than the record buffer goes to the rejected entries file whole, copied from
    // the import file.
    void CopyWholeLine(Status& status);

    // Table layouts: the source of rows for the layout; the field table from the header row and
    // the description file (either may be absent, not both); the field text of a cell converted
    // into the company's code page; the rejected entries file with the header row first.
    bool OpenTableRows(std::string_view importFileName, Status& status);
    void BuildCsvTable(std::string_view importFileName, std::string_view descriptionFileName,
                       std::int16_t& fieldCount, Status& status);
    void NextCsvRecord(Status& status);
    void TakeCsv(std::size_t maxLength, bool& bad, bool& cut);
    void CopyCsvRecord(Status& status);
    void CopyWorkbookRow(Status& status);
    // The DIF rejected entries file's closing items.
    void CloseDifRejects(Status& status);
    // A DIF rejected entries file an earlier run left, length bytes of it kept: where its count
    // of tuples stands and how many it holds. False, with why, when it is not that run's.
    bool GoOnWithDifRejects(std::int64_t length, std::string& why);
    // A source that cannot be read (a damaged workbook): the message naming the import and why.
    void ShowTableError(std::string_view importFileName, Status status);
    void ShowRefusal(std::string_view importFileName, std::string_view why);
    // A cell's text in UTF-8 as the rejected rows and the messages show it.
    std::string CellText(const TableCell& cell) const;
    // The text a cell gives a field: a number as the shortest decimal that reads back as the
    // same value, a date with the description's pattern (else YYYY-MM-DD).
    std::string FieldTextOfCell(const TableCell& cell) const;
    // The current CSV field's value as the file holds it, in UTF-8, for messages.
    std::string CsvValueText() const;
    // The name messages give the current field: the header's column, else the description's.
    std::string ColumnName(std::size_t index) const;
    void Report(std::uint16_t message, std::string p2 = {}, std::string p3 = {});
    // The CSV value readers: numbers as written (no implied decimals), flags, and texts checked
    // against their field's capacity.
    void ReadCsvAmount(Decimal& value, int decimals, Status& status);
    void ReadCsvWhole(std::int32_t& value, int kind, bool wide, Status& status);
    void ReadCsvYesNo(std::uint8_t& flag, Status& status);
    // The text of a CSV number field as the value readers take it (a decimal comma turned into
    // a point); false (status 101, the error reported) when the field cannot be a number.
    // Empty text: true, and nothing to read. amount: a currency sign and an accounting negative
    // are read (layouts/value_forms.h).
    bool TakeCsvNumber(Status& status, std::string& text, bool amount);
    // The text value just taken is a number whose digits were lost before it reached the file.
    bool LostDigitsInText() const;

    void CheckSheetHeader(Status& status);
    void ReadCellRecord(CellRecord& record, Status& status);
    void BuildRowLine(Status& status);
    void AppendCell(const CellRecord& record, int& currentColumn, bool& first);
    static void FormatDate(const char* digits, char* out, std::size_t length);

    Host& host_;
    InputFile importFile_;
    FileHandle rejectFile_ = kNoFile;
    TextFileWriter* writer_ = &SystemWriter();
    std::uint8_t layout_ = kLayoutNone;
    Text<80> rejectBase_{};
    std::string rejectPath_;
    std::int64_t recordStart_ = 0;
    std::int64_t previousRecordStart_ = 0;
    std::int32_t recordLine_ = 0;
    std::int32_t nulLine_ = 0;    // NulLine
    Status readAgain_ = st::kOk;  // ReadAgainStatus
    void NoteReadAgain(Status status) {
        if (status != st::kOk && readAgain_ == st::kOk) readAgain_ = status;
    }
    std::array<char, kRecordCapacity> record_{};
    int lineLength_ = 0;
    std::int64_t lineTotal_ = 0;  // characters of the whole line (SDF, DEL)
    int position_ = 0;            // 1-based index of the next character to read
    std::int32_t recordCounter_ = 0;
    std::int32_t rowLimit_ = 32767;
    std::vector<FieldEntry> fields_;
    int currentField_ = 0;
    bool tableBuilt_ = false;
    Text<20> datePattern_{};

    // Worksheet rows: a row that cannot be held whole, and the fields (by index) whose cell text
    // no enclosing can carry through the delimited line.
    bool rowUnreadable_ = false;
    bool endedInsideRecord_ = false;
    std::vector<std::uint8_t> badField_;
    std::vector<int> badFieldList_;
    CellRecord cell_{};

    // CSV: options, the records, the company's code page, the header's column names (UTF-8) and
    // where the header row stands, and what the last field read found.
    CsvOptions csvOptions_{};
    std::unique_ptr<TableRows> table_;  // the rows of a table layout; one of these is it:
    CsvRecords* csv_ = nullptr;
    DifRecords* dif_ = nullptr;
    WorkbookRows* book_ = nullptr;
    std::unique_ptr<XlsxRejects> bookRejects_;  // a workbook's rejected rows
    std::vector<std::string> entryErrors_;
    XlsxRejects::Row headerRow_;  // the header row's cells as read
    std::string tableError_;      // why the source failed
    bool tableEnded_ = false;     // the source was read to its end
    // DIF: the rejects file's count of tuples, where it stands, and the import's line end.
    std::int64_t difTuples_ = 0, difCountOffset_ = 0;
    std::string difLineEnd_ = "\r\n";
    bool headerEndsWithLineEnd_ = true;
    Status rejectsCloseStatus_ = st::kOk;
    bool patternGiven_ = false;  // the description gave a date pattern
    std::uint8_t cellKind_ = 0;  // TableCell::Kind of the last cell taken
    bool cellPercent_ = false;   // the last cell taken is a number shown as a percentage
    std::string fileCurrency_;   // the currency of the import's first amount that named one
    Charset codePage_ = Charset::kLatin1;
    std::vector<std::string> columnNames_;
    std::vector<std::string> skippedColumns_;
    std::int64_t headerStart_ = 0, headerEnd_ = 0;
    bool headerRead_ = false;
    bool csvHeaderWritten_ = false;         // the rejected entries file has its header row
    std::int32_t quoteCutLine_ = 0;         // the record whose quote the end of the file left open
    mutable std::int64_t importSize_ = -1;  // the import's size once asked for (Progress)
    mutable std::int64_t rowsHanded_ = 0;   // a workbook's rows read so far (Progress)
    mutable std::int64_t progressDone_ = 0, progressTotal_ = 0;  // as Progress last found them
    FieldReport report_;
    std::size_t csvIndex_ = 0;   // the column of the last CSV value taken
    std::size_t csvChars_ = 0;   // characters of the last CSV value, converted
    bool csvLineBreak_ = false;  // the last CSV value holds a line break
    std::string converted_;      // the last CSV value in the code page

    // Field text of the last field taken, and the value text handed to the converters.
    std::array<char, kStringCapacity + 1> fieldText_{};
    std::size_t fieldLength_ = 0;
    std::size_t fieldStart_ = 0;  // where in record_ the field text was taken from
    // Where the current record's fields stand in record_ by field table index, as read, and the
    // record each was read from (the table layouts' texts are had from their cells).
    struct ReadSpan {
        std::uint64_t record = 0;
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    std::uint64_t recordsRead_ = 0;
    std::vector<ReadSpan> readIn_;
};

}  // namespace itpost
