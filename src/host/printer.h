// Report printing to a text file on disk. A report is built line by line: texts are placed at
// 1-based columns of the current line (a later text overwrites what it covers), a line is ended,
// and every page-length lines a page ends with a form feed. Texts are UTF-8 and a column holds
// one character, whatever its bytes (a byte that begins no UTF-8 character counts as one), so
// that a report with accented texts keeps its columns. Lines end with "\n" and carry no
// trailing blanks; every page of a report, the last one too, ends with a form feed.
//
// Output is buffered (a report may have millions of lines); the first write failure is kept as
// the report's status and later writes are dropped, so a full disk is reported, not hidden.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "host/decimal.h"
#include "host/status.h"

namespace itpost {

// Value formats of the report services, fixed so that a column of them lines up.
std::string FormatReportNumber(std::int32_t value);  // "-1234"
// The amount with its own places and a leading "-": "1234.50", "-0.125", "12" (no places).
// With thousands set, the integer digits are grouped: "1,234.50".
std::string FormatReportDecimal(const Decimal& value, bool thousands = false);
std::string FormatReportYesNo(std::int16_t flag);  // "Y" for any non-zero flag, else "N"
// A 6-byte value: its unsigned 48-bit little-endian number.
std::string FormatReportBytes6(const std::uint8_t* value);

class ReportPrinter {
  public:
    // A line holds at most this many print positions (characters); anything beyond is dropped.
    static constexpr int kMaxColumns = 1024;

    ReportPrinter() = default;
    ~ReportPrinter();  // ends an open report
    ReportPrinter(const ReportPrinter&) = delete;
    ReportPrinter& operator=(const ReportPrinter&) = delete;

    // Creates (replacing) the report file at path; an open report is ended first. A page length
    // of 0 or less means one endless page. The status is 0 or the reason the file was not made.
    Status start(const std::string& path, int pageLength);
    // Where a report stands between two lines, to go on with it later exactly.
    struct Place {
        std::int64_t length = 0;  // bytes in the file
        int pageNumber = 1;
        int lineOnPage = 0;
        bool breakPending = false;
    };
    // The place of the open report, its writes flushed first (so the file holds length bytes);
    // the current line must be empty. The status is the report's.
    Status flush(Place& place);
    // Goes on with a report that an earlier run left at place: the file (which must hold at
    // least place.length bytes) is cut back to it and written on from there, page and line as
    // they were.
    Status resume(const std::string& path, int pageLength, const Place& place);
    bool isOpen() const { return fd_ >= 0; }

    // Placing text on the current line. Columns below 1 count as 1.
    void text(int column, std::string_view text);
    void centred(int column, std::string_view text);   // the text's middle character at column
    void right(int endColumn, std::string_view text);  // the text's last character at endColumn
    void endLine();
    // Ends the page: the current line if it has text, then a form feed, unless the page is
    // still empty (no blank pages).
    void newPage();
    // Ends the current line if it has text and the last page, flushes and closes the file.
    // Returns the report's status: 0, or the first write or close failure.
    Status end();

    // 0 while every write so far succeeded (and after a successful end); otherwise the first
    // failure. Kept after end() until the next start().
    Status status() const { return status_; }
    const std::string& path() const { return path_; }
    int pageLength() const { return pageLength_; }
    int pageNumber() const { return pageNumber_; }  // 1 on the first page
    int lineOnPage() const { return lineOnPage_; }  // lines ended on the current page
    std::int64_t linesWritten() const { return linesWritten_; }

  private:
    void place(long start, std::string_view text);
    void emit(std::string_view bytes);
    void flushBuffer();
    void breakIfPending();

    int fd_ = -1;
    std::string path_;
    std::string line_;
    bool lineAscii_ = true;  // the line holds no byte above 7Fh: each byte is one column
    std::string buffer_;     // our own output buffer, written in large blocks
    int pageLength_ = 0;
    int pageNumber_ = 0;
    int lineOnPage_ = 0;
    bool breakPending_ = false;  // the page is full: a form feed goes before the next line
    std::int64_t flushed_ = 0;   // bytes written to the file
    std::int64_t linesWritten_ = 0;
    Status status_ = 0;
};

}  // namespace itpost
