// The tuples of a DIF file (Data Interchange Format) as spreadsheets export it, each a row of
// the table, and what the rejected entries file of a DIF import is made of.
//
// The file is a header of items, each three lines: its name (TABLE, VECTORS, TUPLES, DATA, or
// another that is passed over: LABEL, COMMENT, SIZE, ...), a pair of numbers "V,N", and a string
// line. TABLE comes first and DATA ends the header; the counts of VECTORS and TUPLES are not
// relied on. Then the data: each tuple begins with the lines -1,0 and BOT and holds one value per
// vector (column), each a pair of lines:
//
//   0,VALUE then V       a number, its text VALUE as written; a VALUE that does not look like a
//                        number (2026-03-01 where a number should stand) is that text, and an
//                        empty VALUE an empty cell
//   0,VALUE then TRUE    a boolean, text "TRUE" (FALSE: "FALSE")
//   0,VALUE then NA      an error value, text "#N/A" (not available)
//   0,VALUE then ERROR   an error value, text "#VALUE!" (DIF does not say which error it was)
//   1,0 then "TEXT"      a text
//
// The data ends with -1,0 then EOD, or with the end of the file when EOD is missing (a Ctrl-Z
// beginning a line ends it too). The number after -1 is not looked at. Item names, BOT, EOD and
// the indicators may be in any case and have blanks around them; the pair lines may have blanks
// around their numbers; lines end with CR LF, LF or CR; empty lines where a header item, a value
// or a tuple should begin are passed over.
//
// A text is the bytes between the first and the last double quote of its line, in the file's
// encoding. When every quote inside it is doubled ("" is one "), as some programs write them,
// each pair is read as one quote; otherwise (other programs write inner quotes as they are) the
// text is taken as it stands. A text line that does not begin with a quote (blanks before it
// aside) is taken whole. A text may span lines (a cell with line breaks; the line ends between
// its lines are a part of it): it ends at the last quote of the first line that has one and is
// followed, past empty lines, by a line that begins a value or a tuple (0,... 1,... -1,...) or by
// the end of the file. A text that meets a line beginning -1, or the end of the file before that
// is never closed.
//
// A tuple that is damaged (a pair of lines that is none of the above, a number without its
// indicator line, a text never closed, a -1 line followed by neither BOT nor EOD, more than
// kMaxCells values) is unreadable: it holds no cells and reason() says what was wrong, with the
// line of the file. Reading goes on at the next -1 line followed by BOT, where the damaged tuple
// ends. Lines before the first tuple's -1,0 BOT are read as a damaged tuple. A file that does not
// begin with a TABLE item or whose header has no DATA item is not DIF: the first Next fails with
// st::kUnreadable.
//
// The file is read through a buffer of fixed size, whatever its size; offsets are those of the
// file (a UTF-8 byte order mark at its start is passed over and counts in them).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/codepage.h"
#include "host/status.h"
#include "import/layouts/file_bytes.h"
#include "import/layouts/table_rows.h"
#include "import/textio.h"

namespace itpost {

class DifRecords : public TableRows {
  public:
    // More values in one tuple make it unreadable (more columns than any spreadsheet has).
    static constexpr std::size_t kMaxCells = 32768;

    DifRecords(InputFile& file, Charset encoding) : file_(file), encoding_(encoding) {}

    // Reads the header (on the first call) and the next tuple: 0, st::kNotFound past the last
    // tuple, st::kUnreadable when the file is not DIF, else the file's read error.
    void Next(Status& status) override;
    std::size_t size() const override { return cells_.size(); }
    TableCell cell(std::size_t column) const override;
    // The tuple's number: 1 for the first tuple after the header (normally the column names).
    std::int32_t line() const override { return tuple_; }
    Charset encoding() const override { return encoding_; }
    const std::string& error() const override { return error_; }

    // The tuple is damaged; reason() says how, with the line of the file where it was seen.
    bool unreadable() const { return unreadable_; }
    const std::string& reason() const { return reason_; }
    // The line of the file the tuple begins on (1-based).
    std::int32_t firstLine() const { return firstLine_; }
    // Where the tuple stands: the offset of its first byte (its -1,0 line) and the offset just
    // past its last byte (where the next tuple's -1,0 line, or the -1,0 of EOD, begins; or the
    // end of the file).
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    // The tuple's bytes end with a line end: false only for a tuple that the end of the file
    // cuts off inside its last line, after which a copy must add a line end.
    bool endsWithLineEnd() const { return endsWithLineEnd_; }
    // The header items: from the start of the file (its byte order mark included) to just past
    // the line end of the DATA item. Valid once the first Next has succeeded.
    std::int64_t headerStart() const { return 0; }
    std::int64_t headerEnd() const { return headerEnd_; }
    bool hadBom() const { return bom_; }
    // The line end of the file's first line ("\r\n", "\n" or "\r"; "\r\n" when it has none).
    std::string_view lineEnd() const { return lineEnd_; }

    // The file's bytes [from, to) handed to sink piece by piece, the read position kept: the raw
    // text of the header or of a tuple for the rejected entries, however long it is.
    template <typename Sink>
    void Bytes(std::int64_t from, std::int64_t to, Sink&& sink, Status& status);

  private:
    struct Cell {
        TableCell::Kind kind = TableCell::kEmpty;
        std::size_t start = 0;  // in values_
        std::size_t kept = 0;
        std::int64_t total = 0;
        bool lineBreak = false;
    };
    // One line of the file, for the lines that are not texts.
    struct Line {
        bool present = false;  // false at the end of the file (or at a Ctrl-Z beginning a line)
        std::int64_t start = 0;
        std::int32_t number = 0;
        std::string text;          // the first kLineKept bytes
        std::int64_t total = 0;    // bytes of the line, its line end not counted
        std::int64_t trimmed = 0;  // bytes up to and with its last one that is not a blank
    };
    static constexpr std::size_t kLineKept = kValueKept + 64;

    // The byte ahead bytes past the read position, or -1 past the end of the file (status holds
    // a read error). ahead stays small: the buffer is moved along, never grown.
    int PeekAt(std::size_t ahead, Status& status);
    int Peek(Status& status) { return PeekAt(0, status); }
    void Advance();
    // The bytes from the read position that are in the buffer up to the first that is CR, LF or
    // stop (the first byte counted whatever it is); AdvanceRun reads past n of them, none a line
    // end, as Advance reads each.
    std::string_view RunAhead(char stop) const;
    void AdvanceRun(std::size_t n);
    std::int64_t Offset() const { return bufferOffset_ + static_cast<std::int64_t>(next_); }
    void ReadLine(Line& line, Status& status);
    // What the lines ahead begin with, looked at without reading them.
    bool AtMinusOneLine(Status& status);
    bool AtValueOrEnd(Status& status);

    void ReadHeader(Status& status);
    void Fail(Status& status, Status failure, std::string what);
    // The first tuple after the header: its -1,0 BOT read, or the tuple damaged and read whole.
    void FirstTuple(Status& status);
    void ReadTuple(Status& status);
    // Reads on to the next tuple boundary (a -1,0 line followed by BOT or EOD, or the end of
    // the file), which is where the tuple ends; pending is a line already read, or null.
    void SkipToBoundary(Line* pending, Status& status);
    // Line l is a -1,0 line: reads the line after it. True when it was a boundary (BOT or EOD,
    // or the end of the file); else after holds that line.
    bool AtBoundary(const Line& l, Line& after, Status& status);
    void EndAtFileEnd();
    void Damage(const std::string& what, std::int32_t atLine);
    bool ReadNumber(const Line& pair, Status& status);
    bool ReadText(Status& status);
    void AddCell(TableCell::Kind kind, std::string_view text, std::int64_t total,
                 bool lineBreak = false);

    InputFile& file_;
    Charset encoding_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    std::size_t have_ = 0;           // bytes in buffer_
    std::size_t next_ = 0;           // index of the next byte in buffer_
    std::int64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    bool eof_ = false;
    std::int32_t nextLine_ = 1;  // the line the next byte stands on
    bool lastWasCR_ = false;
    int lastByte_ = -1;  // the byte read last
    std::string lineEnd_ = "\r\n";
    bool lineEndSeen_ = false;

    bool started_ = false;
    Status failed_ = st::kOk;  // the failure that every later Next repeats
    bool ended_ = false;
    bool bom_ = false;
    std::int64_t headerEnd_ = 0;
    // A -1,0 BOT read at the end of the tuple before: where the next tuple begins.
    bool nextReady_ = false;
    std::int64_t nextStart_ = 0;
    std::int32_t nextFirstLine_ = 0;

    std::vector<Cell> cells_;
    std::string values_;
    std::string raw_, halved_;  // a text as it stands and with its doubled quotes halved
    std::string tail_;          // bytes after the last quote of a text's line
    std::int32_t tuple_ = 0;
    std::int32_t firstLine_ = 0;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    bool endsWithLineEnd_ = true;
    bool unreadable_ = false;
    std::string reason_;
    std::string error_;
};

template <typename Sink>
void DifRecords::Bytes(std::int64_t from, std::int64_t to, Sink&& sink, Status& status) {
    FileBytes(file_, buffer_, bufferOffset_, have_, from, to, sink, status);
}

// The rejected entries file of a DIF import is a DIF file of its own, which spreadsheets open
// and itpost imports again: the import's header items, the rejected tuples copied byte for byte
// (each followed by lineEnd when endsWithLineEnd() is false), and DifRejectsEnd. The header's
// TUPLES count is a field of kDifCountWidth bytes, 0 at first; the writer may set it to the
// number of tuples written by writing DifCountField over it at countOffset (spreadsheets read the
// file alike with the right count, with 0 and with any other).
inline constexpr std::size_t kDifCountWidth = 10;

struct DifRejectsHeader {
    std::string bytes;            // the header items to write first
    std::size_t countOffset = 0;  // where the TUPLES count field stands in bytes
    std::string lineEnd;          // the import's line end, for the lines the writer adds
};
// importHeader: the bytes [headerStart(), headerEnd()) of the import. A TUPLES item is added
// before DATA when the import has none.
DifRejectsHeader DifHeaderFor(std::string_view importHeader);
// The count, left-aligned and padded with blanks to kDifCountWidth bytes.
std::string DifCountField(std::int64_t tuples);
// The lines that end the data: -1,0 and EOD.
std::string DifRejectsEnd(std::string_view lineEnd);

}  // namespace itpost
