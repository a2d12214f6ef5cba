// The rows of one sheet of a spreadsheet workbook: XLSX (Office Open XML) or ODS (OpenDocument).
// Both are ZIP archives of XML parts. The archive is read with libzip and the XML with expat, as
// streams (workbook_parts.*, shared by both kinds; each kind's own parts are read in xlsx_sheet.*
// and ods_content.*): the sheet's part is inflated in chunks and parsed piece by piece, so memory
// does not grow with the size of the sheet. An XLSX workbook's shared texts are held whole, each
// kept to TableRows::kValueKept bytes: in memory up to a bound, beyond it in a temporary file.
//
// Open() reads the sheet once, whole, before the first row is handed out: a damaged or cut
// archive, a ZIP bomb, XML that is not well formed, a DOCTYPE, a cell beyond column 16,384 or any
// other refusal is found there, so that a caller that opens a workbook has nothing posted from a
// file it would have stopped reading half-way. The rows that pass decodes are kept as they are in
// a compact spool (in memory up to kSpoolInMemory bytes, beyond it in a temporary file that
// nothing outlives), and are handed out from it: the XML is parsed once, and what is handed out
// is what was checked, whatever becomes of the file meanwhile.
//
// Cells are what the workbook means by them (TableCell's kinds):
// - XLSX: shared texts (rich text runs joined, phonetic runs left out), inline texts, booleans,
//   errors, a formula's text result, numbers with the text of <v> as written, dates from numbers
//   whose style's number format is a date one (built-in formats 14-17 and 22, or a format code
//   with a day, month or year part outside quotes and [brackets]; the time-of-day formats, built-in
//   18-21 and 45-47 and codes of hours, minutes and seconds only, stay numbers), ISO dates of
//   t="d", and a formula without a saved result (kNoValue). _xHHHH_ escapes in texts are decoded.
//   Serial days count from the workbook's date system: the 1900 system has serial 1 = 1900-01-01
//   and serial 60 its fictitious 29 February 1900, read as 1900-02-28; from serial 61 on a serial
//   is 1899-12-30 plus its days. The 1904 system is 1904-01-01 plus the serial. The fraction of a
//   day is dropped; a serial before the first day or after 9999-12-31 stays a number.
// - ODS: float, percentage and currency values (office:value as written), dates (a time of day
//   dropped), booleans, texts of the cell's paragraphs (joined by line feeds; notes and drawings
//   left out) or its office:string-value, error results, a formula without a value type
//   (kNoValue); a time is the text the cell shows. Repeated cells and rows are never spread out:
//   a repeated empty run only moves the position on.
// A text that is empty is an empty cell. A text holding CR or LF, or made of several paragraphs,
// is marked lineBreak. An error's text is ASCII (another character stands as "?").
//
// Rows are the sheet's rows that hold anything; rows without a value are passed over, but line()
// is always the row's number on the sheet (1 = the first), as the spreadsheet shows it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/layouts/table_rows.h"

namespace itpost {

enum class WorkbookKind : std::uint8_t { kXlsx, kOds };

namespace workbook_detail {
class Archive;
class SheetReader;
}  // namespace workbook_detail

class WorkbookRows : public TableRows {
  public:
    using WorkbookKind = itpost::WorkbookKind;

    // The most any one part of the archive may inflate to, and the most it may inflate per byte
    // of its compressed size (parts of a megabyte or more): beyond either the workbook is refused
    // as a ZIP bomb. Both are checked against the sizes the archive declares and against the
    // bytes actually inflated. A sheet's part may go past kMaxPartSize as far as it holds cells:
    // kMaxCellBytes for each cell it was read to hold (a sheet of a million rows of 32 columns
    // is some 3.3 GB of ODS XML).
    static constexpr std::int64_t kMaxPartSize = std::int64_t{3} << 30;
    static constexpr std::int64_t kMaxRatio = 1000;
    static constexpr std::int64_t kRatioFrom = std::int64_t{1} << 20;
    static constexpr std::int64_t kMaxCellBytes = 1024;
    // The columns and rows a sheet may have; a cell with a value beyond them is refused. An XLSX
    // sheet ends at its format's last row.
    static constexpr std::int64_t kMaxColumns = 16384;
    static constexpr std::int64_t kMaxRows = std::int64_t{1} << 24;
    static constexpr std::int64_t kMaxXlsxRows = std::int64_t{1} << 20;
    // The deepest the XML elements of a part may nest.
    static constexpr int kMaxDepth = 256;
    // The cells holding values that a workbook's sheets may expand to, every repeated row and
    // cell counted as spread out: kFreeCells, and one more for each byte of the sheets' XML. A
    // cell written out takes tens of bytes, so only repeats come near it; repeated rows and
    // cells without a value cost nothing.
    static constexpr std::int64_t kFreeCells = std::int64_t{1} << 16;
    // An XLSX workbook's shared texts (each kept to TableRows::kValueKept bytes) are held in
    // memory up to kSharedInMemory bytes with their index, beyond it in a temporary file; a
    // workbook whose kept shared texts pass kMaxSharedKept bytes or kMaxSharedTexts texts is
    // refused.
    static constexpr std::int64_t kSharedInMemory = std::int64_t{8} << 20;
    static constexpr std::int64_t kMaxSharedKept = std::int64_t{256} << 20;
    static constexpr std::int64_t kMaxSharedTexts = std::int64_t{1} << 22;
    // The rows read are kept in memory up to this many bytes of their spool, beyond it in a
    // temporary file.
    static constexpr std::int64_t kSpoolInMemory = std::int64_t{1} << 20;

    // Opens the workbook at path and checks the sheet: sheet empty is the first sheet, all digits
    // its 1-based number (a number beyond the sheets may still be a sheet's name), anything else
    // its name (exact, else the first one equal ignoring ASCII case). On failure returns null
    // with status the file's own (2 not found, 5 access denied, ...) when it cannot be read, else
    // 87 (refused), and error saying in plain words what is wrong.
    static std::unique_ptr<WorkbookRows> Open(WorkbookKind kind, const std::string& path,
                                              const std::string& sheet, Status& status,
                                              std::string& error);
    ~WorkbookRows() override;
    // The name of the sheet Open would read, without reading its rows where the kind allows (an
    // XLSX workbook lists its sheets in a part of their own). An ODS workbook's content is parsed
    // whole for its tables: the workbook is then opened as Open opens it, and kept for the next
    // Open of the same file and sheet in this process, which takes it as long as the file is
    // unchanged. False with error as Open would give it; noSuchSheet says that the workbook was
    // read and lacks the sheet (error then lists those it has).
    static bool ChosenSheetName(WorkbookKind kind, const std::string& path,
                                const std::string& sheet, std::string& name, std::string& error,
                                bool& noSuchSheet);

    // The names of the workbook's sheets in its order, and the one being read.
    const std::vector<std::string>& sheetNames() const { return sheetNames_; }
    const std::string& sheetName() const { return sheetNames_[sheetIndex_]; }
    // The rows of the sheet that hold anything, counted when it was opened.
    std::int32_t rowCount() const { return rowCount_; }

    void Next(Status& status) override;
    std::size_t size() const override;
    TableCell cell(std::size_t column) const override;
    std::int32_t line() const override { return line_; }
    Charset encoding() const override { return Charset::kUtf8; }
    const std::string& error() const override { return error_; }

    // One value of a row, standing for `count` equal cells from `column` on (ODS repeats cells).
    struct Run {
        std::uint32_t column = 0;
        std::uint32_t count = 1;
        TableCell::Kind kind = TableCell::kEmpty;
        bool lineBreak = false;
        bool shared = false;       // the text is a shared text's (XLSX), else the row's
        std::uint16_t format = 0;  // the number format, in the reader's formats() (0: general)
        std::uint32_t offset = 0;  // of the text, in the row's texts or in the shared texts
        std::uint32_t kept = 0;
        std::int64_t total = 0;
    };
    // A row as parsed: its runs in column order, the texts they point into, and how many equal
    // rows it stands for (ODS repeats rows).
    struct Row {
        std::int64_t line = 0;
        std::int64_t repeat = 1;
        std::vector<Run> runs;
        std::string texts;
    };

  private:
    WorkbookRows();
    // Open without the workbook ChosenSheetName kept; named (when given) is set on a failure
    // when the workbook's sheets were named and none was the one asked for.
    static std::unique_ptr<WorkbookRows> OpenSheet(WorkbookKind kind, const std::string& path,
                                                   const std::string& sheet, Status& status,
                                                   std::string& error, bool* named);

    std::unique_ptr<workbook_detail::Archive> archive_;
    std::unique_ptr<workbook_detail::SheetReader> reader_;
    std::string_view sharedPool_;  // the reader's shared texts: read only, once opened
    const std::vector<std::string>* formats_ = nullptr;  // the reader's number formats, likewise
    std::vector<std::string> sheetNames_;
    std::size_t sheetIndex_ = 0;
    std::int32_t rowCount_ = 0;
    std::int64_t table_ = 0;  // the one of the spooled tables that is the sheet's

    Row current_;
    bool haveCurrent_ = false;
    bool failed_ = false;
    std::int32_t line_ = 0;
    std::string error_;
};

}  // namespace itpost
