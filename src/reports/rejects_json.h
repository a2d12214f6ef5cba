// The rejects file: every error of every rejected entry of a run as data, for scripts, beside the
// exception report under the exceptions name (NAME.ERR.jsonl). JSON Lines: the first line is a
// header naming the run, then one object per error, in the order in which the report prints
// them, each saying where its entry stands in the import and what its raw line was.
//
//   {"type":"header","import":"items.del","layout":"DEL","fields":"items.fld",
//    "runDate":"2026-03-15","trial":false}
//   {"type":"error","entry":3,"line":3,"offset":118,"field":"DepartmentID","errorField":5,
//    "group":3,"number":31,"message":"There is no department with this department ID.",
//    "raw":"\"HT 2003\",...","itemId":"HT 2003","value":"99"}
//
// The header also names the import's columns in their order ("columns": each its "name" as the
// description file or the header row gives it, the item "field" it is read into when it is one,
// and for SDF its "width"), and for a table layout how it was read ("reading": "delimiter",
// "header", "decimalComma", "encoding", "cutLongTexts", "sheet"), so that a corrected file can be
// written and posted as the import was. A run that reached the end of its import closes the
// file with its counts:
//
//   {"type":"end","read":9,"posted":4,"created":3,"updated":1,"rejected":5,"noted":0}
//
// An error gains "hint" where more can be said of what would be right: the departments or
// buyers nearest to the one given, the item ID format in words, the capacity of a text.
// An error of a field has the field's text as the entry read it ("value"; none when the import
// gave the field no text, such as a field the description does not name), and every error line
// the entry's item ID as read ("itemId"; none when the entry gave none).
// A worksheet entry has "row" (the sheet's row, counted from 1) in place of "line" and "offset".
// A raw line longer than kRejectsRawMax is given by its start, and "rawLength" says how long it
// is.
// Texts stand as they are when they are UTF-8; any other is read in the character set it is in
// (the import's for the raw line, the company's code page for the texts of records in messages;
// Latin-1 unless the file is told), so the file is always valid JSON, every byte of the raw line
// can be had back and a message keeps its own characters (such as the euro sign) as they are.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/codepage.h"
#include "host/host.h"
#include "import/textio.h"
#include "reports/errors.h"

namespace itpost {

inline constexpr std::string_view kRejectsJsonExtension = ".ERR.jsonl";
// The rejects file could not be written (group 8): %1 the file, %2 the status.
inline constexpr int kMsgRejectsJsonNotWritten = 85;

struct RejectsJsonHeader {
    std::string importFile;
    std::string layout;  // the layout keyword: SDF, DEL or TBX
    std::string descriptionFile;
    std::int32_t runDate = 0;  // a host date
    bool trial = false;
    struct Column {
        std::string name;   // as given (UTF-8 or the import's bytes)
        std::string field;  // the known item field read from it; empty when it is not read
        int width = 0;      // an SDF field's width; 0 for the other layouts
    };
    std::vector<Column> columns;
    std::optional<CsvOptions> reading;  // a table layout's reading options
};

// What a run that reached the end of its import counted.
struct RejectsJsonEnd {
    std::int32_t read = 0, posted = 0, created = 0, rejected = 0, noted = 0;
};

// Where a rejected entry stands in the import.
struct RejectedEntryPlace {
    std::int32_t entry = 0;             // its number, as the report prints it
    bool worksheet = false;             // a worksheet row: "row" in place of "line" and "offset"
    std::int32_t line = 0;              // 1-based line of the import file (a worksheet: the row)
    std::int64_t offset = 0;            // byte offset of that line
    std::string_view raw;               // the raw line (a worksheet: the row as a delimited line)
    std::int64_t rawLength = 0;         // the whole line's length, when raw holds only its start
    std::optional<std::string> itemId;  // the entry's item ID as read, when it gave one
};

// The most of a raw line a rejects line carries: a line of an import that is no text file can be
// of any length, and the rejected entries file has it whole anyway.
inline constexpr std::size_t kRejectsRawMax = std::size_t{1} << 20;

// A text cut short loses the start of a UTF-8 character left incomplete at its end, so that a
// UTF-8 line stays UTF-8.
void DropCutCharacter(std::string& text);

// Bytes as a JSON text can carry them: valid UTF-8 as it stands, anything else read in charset
// (ToUtf8: Latin-1 makes each byte the character of its code, 80h-FFh U+0080-U+00FF; UTF-8 as
// the set reads a text that is not UTF-8 as Latin-1).
std::string JsonText(std::string_view bytes, Charset charset = Charset::kLatin1);
// A message as a JSON text: the catalogue's UTF-8 with texts of records set in. Valid UTF-8 as
// it stands; otherwise every UTF-8 character stands as it is (the catalogue's euro sign stays
// one) and the bytes that begin none are read in charset.
std::string JsonMessageText(std::string_view bytes, Charset charset = Charset::kLatin1);

// "YYYY-MM-DD" of a host date.
std::string IsoDate(std::int32_t hostDate);

class RejectsJsonFile {
  public:
    // The description file's name of the field an error field number stands for.
    using FieldName = std::function<std::string(std::uint16_t errorField)>;
    // The text the entry gave the field an error field number stands for, as read; none when it
    // gave none. The bytes are the raw line's (read in its character set) unless they are UTF-8.
    using FieldValue = std::function<std::optional<std::string>(std::uint16_t errorField)>;
    // What more can be said of an error (UTF-8 or the company's code page); none when nothing.
    using Hint = std::function<std::optional<std::string>(const EntryError& error)>;

    RejectsJsonFile() = default;
    RejectsJsonFile(const RejectsJsonFile&) = delete;
    RejectsJsonFile& operator=(const RejectsJsonFile&) = delete;
    ~RejectsJsonFile();

    // The character sets of the bytes the file is given: raw, the import's lines ("raw"); texts,
    // the texts of records and what the messages quote of them ("message", "field"). Latin-1
    // both until told. Valid UTF-8 stands as it is in either. Set before the entries are
    // written.
    void SetCharsets(Charset raw, Charset texts) {
        rawCharset_ = raw;
        textCharset_ = texts;
    }
    Charset rawCharset() const { return rawCharset_; }
    Charset textCharset() const { return textCharset_; }

    // Creates the file (an older one of the name is emptied) and writes the header line.
    void Open(const std::string& path, const RejectsJsonHeader& header, Status& status);
    // Goes on with the file an earlier run left, cut back to its first length bytes (its header
    // line and the entries that run kept).
    void GoOn(const std::string& path, std::int64_t length, Status& status);
    // One line per error of the entry, all of them in one write: an entry is in the file whole
    // or not at all. A write that fails is taken back (the file ends after the last whole
    // entry) and its status returned.
    void WriteEntry(Host& host, const RejectedEntryPlace& place, const ErrorList& errors,
                    const FieldName& fieldName, Status& status,
                    const FieldValue& fieldValue = nullptr, const Hint& hint = nullptr);
    // The closing line of a run that read its import to the end.
    void WriteEnd(const RejectsJsonEnd& end, Status& status);
    void Close(Status& status);

    bool IsOpen() const { return fd_ != kNoFile; }
    const std::string& path() const { return path_; }
    // Bytes the file holds so far; -1 when it is not open.
    std::int64_t Length() const;
    // Where the writes go (tests pass a writer that fails on demand).
    void UseWriter(TextFileWriter& writer) { writer_ = &writer; }

  private:
    void Write(const std::string& lines, Status& status);

    FileHandle fd_ = kNoFile;
    std::string path_;
    TextFileWriter* writer_ = &SystemWriter();
    Charset rawCharset_ = Charset::kLatin1;
    Charset textCharset_ = Charset::kLatin1;
};

}  // namespace itpost
