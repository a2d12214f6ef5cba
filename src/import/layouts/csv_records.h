// The records of a CSV file as databases, spreadsheets and scripts write them today: fields
// separated by a delimiter (comma, semicolon, tab or bar); a field in double quotes may hold the
// delimiter, line breaks and doubled quotes ("" is one "); an apostrophe is an ordinary
// character; blanks around an unquoted value are dropped, blanks inside quotes kept. CR LF, LF or
// CR end a record outside quotes, so a record may span lines; it is named by its first line.
//
// A quote still open at the end of the file would swallow every record after it: such a record
// is marked unclosed and ends at the end of its first line, and reading goes on after that line.
// A UTF-8 byte order mark at the start of the file is passed over (its bytes still count in the
// offsets, which are those of the file).
//
// Values are bytes as the file holds them (in its own encoding); the reader converts them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "import/layouts/file_bytes.h"
#include "import/layouts/table_rows.h"
#include "import/textio.h"

namespace itpost {

class CsvRecords : public TableRows {
  public:
    struct Field {
        std::size_t start = 0;   // in values()
        std::size_t kept = 0;    // bytes kept
        std::int64_t total = 0;  // bytes of the whole value
        bool quoted = false;
        bool lineBreak = false;  // a CR or LF inside quotes
    };

    explicit CsvRecords(InputFile& file, char delimiter, Charset encoding = Charset::kUtf8)
        : file_(file), delimiter_(delimiter), encoding_(encoding) {}

    // Reads the next record: 0, 101 at the end of the file, or the file's read error.
    void Next(Status& status) override;

    // The record as a row of cells: every value a text (an empty one an empty cell).
    std::size_t size() const override { return fields_.size(); }
    TableCell cell(std::size_t column) const override;
    std::int32_t line() const override { return line_; }
    Charset encoding() const override { return encoding_; }
    const std::string& error() const override { return error_; }

    const std::vector<Field>& fields() const { return fields_; }
    std::string_view value(const Field& f) const {
        return std::string_view(values_).substr(f.start, f.kept);
    }
    std::string_view value(std::size_t i) const {
        return i < fields_.size() ? value(fields_[i]) : std::string_view();
    }
    // Where the record stands: the offset of its first byte, the line it begins on (1-based),
    // and the offset just past its last byte (before the line end that closes it).
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    bool unclosed() const { return unclosed_; }
    // The record is the file's last and no line end closes it.
    bool endsWithoutLineEnd() const { return noLineEnd_; }
    // Every value of the record is empty (an empty line, or only delimiters).
    bool blank() const;
    // The file began with a UTF-8 byte order mark.
    bool hadBom() const { return bom_; }
    // More fields than kMaxFields: the rest of them were passed over.
    bool overflow() const { return overflow_; }
    static constexpr std::size_t kMaxFields = 32768;

    // The file's bytes [from, to) handed to sink piece by piece, the read position kept: the
    // raw text of a record for the rejected entries, however long it is.
    template <typename Sink>
    void Bytes(std::int64_t from, std::int64_t to, Sink&& sink, Status& status);

  private:
    // The byte at the read position, or -1 at the end of the file (status holds a read error).
    int Peek(Status& status);
    void Advance();
    // Moves the read position to an absolute offset of the file.
    void Restart(std::int64_t offset, std::int32_t line, Status& status);
    void AppendToValue(char c);
    // The n bytes at bytes, none of them a line end, as AppendToValue of each.
    void AppendRun(const char* bytes, std::size_t n);
    // The bytes from the read position that are in the buffer up to the first that is CR, LF,
    // a or b (the first byte taken whatever it is): appended to the value and read past, as
    // Advance reads a byte that is no line end.
    void TakeRun(char a, char b);
    void BeginField();

    InputFile& file_;
    char delimiter_;
    Charset encoding_;
    std::string error_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    std::size_t have_ = 0;           // bytes in buffer_
    std::size_t next_ = 0;           // index of the next byte in buffer_
    std::int64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    bool started_ = false;
    bool bom_ = false;
    std::int32_t nextLine_ = 1;  // the line the next byte stands on

    std::vector<Field> fields_;
    std::string values_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    std::int32_t line_ = 0;
    bool unclosed_ = false;
    bool noLineEnd_ = false;
    bool overflow_ = false;
    bool lastWasCR_ = false;
    std::size_t pendingBlanks_ = 0;  // blanks held back until a value goes on
};

template <typename Sink>
void CsvRecords::Bytes(std::int64_t from, std::int64_t to, Sink&& sink, Status& status) {
    FileBytes(file_, buffer_, bufferOffset_, have_, from, to, sink, status);
}

}  // namespace itpost
