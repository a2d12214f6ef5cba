// The rejected entries of a run for the people who correct them: the errors of the rejects file
// (NAME.ERR.jsonl) as one table, a row per error - the entry, its line or row, its item ID, the
// field as the description file names it, the value read and the message - written as CSV for a
// spreadsheet, or as one self-contained HTML page. On the page the table sorts and filters by
// message and by field, and each entry opens to its screen images as the exception report
// prints them, the marked fields highlighted with their messages beside them, and to its raw
// import line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace itpost {

// One error line of a rejects file.
struct RejectsRow {
    std::int64_t entry = 0;
    bool worksheet = false;  // the entry is named by its row ("row" in place of "line")
    std::int64_t line = 0;   // the line (a worksheet or workbook: the row); 0 when not given
    std::optional<std::int64_t> offset;
    std::optional<std::string> itemId;
    std::string field;    // empty: an error of the entry as a whole
    int errorField = -1;  // the field's number on the report; -1 when not given
    std::optional<std::string> value;
    int group = 0;
    int number = 0;
    std::string message;
    std::string raw;
    std::optional<std::int64_t> rawLength;  // the whole line's length when raw is its start
};

// What a rejects file says of its run (its header line) and its errors, in the report's order.
struct RejectsData {
    std::string importFile;
    std::string layout;
    std::string descriptionFile;
    std::string runDate;  // YYYY-MM-DD
    bool trial = false;
    std::vector<RejectsRow> rows;
};

// The block of a rejected entry in the exception report.
struct ReportEntryBlock {
    std::optional<std::int64_t> entry;  // "Entry: N" of its heading; an unreadable one has none
    bool unreadable = false;            // "This entry could not be read properly"
    std::vector<std::string> screen;    // its heading and screen images, line by line
};

// An exception report read back: its header, the blocks of its rejected entries in order, how
// many posted entries it notes and how it closes.
struct ParsedReport {
    std::string company;
    std::string headerNote;                // a trial run's note
    std::string printedOn;                 // the header's left-hand text (the date printed)
    std::vector<std::string> headerLines;  // the lines below the header (columns not read)
    std::vector<ReportEntryBlock> rejected;
    int notedEntries = 0;     // blocks of entries posted with a note
    std::string closingNote;  // the note of a run that was interrupted
};

// Reads a report in UTF-8 as ExceptionReport prints it; page breaks are passed over.
ParsedReport ParseExceptionReport(std::string_view report);

// The lines of a text one at a time from its first, each without its '\n'.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // The next line; false at the end.
    virtual bool next(std::string& line) = 0;
};
using OpenLines = std::function<std::unique_ptr<LineSource>()>;

// A report read as ParseExceptionReport reads it, one block at a time, so that a report of any
// length is read in the memory of one block: its header when made, then each block of a
// rejected entry in turn. The lines below the header, the blocks of entries posted with a note
// and the closing note are taken on the way, as far as it has read.
class ExceptionReportReader {
  public:
    // open gives the report's lines from the first; it is called again only when the report
    // has no header where a report has it.
    explicit ExceptionReportReader(const OpenLines& open);
    // The block of the next rejected entry; false at the report's end.
    bool next(ReportEntryBlock& block);
    // The header, and what was passed so far (rejected stays empty).
    const ParsedReport& read() const { return report_; }

  private:
    bool Line(std::string& line);
    std::unique_ptr<LineSource> lines_;
    std::optional<std::string> pending_;
    std::string line_;
    bool have_ = false;
    bool blocks_ = false;  // the first block was met
    ParsedReport report_;
};

// The table as CSV (RFC 4180: CR LF line ends, a field quoted when it holds a comma, a quote or
// a line end; UTF-8), its header row first.
// A cell that a spreadsheet would take for a formula (one that begins with =, +, -, @, a tab or
// a carriage return) begins with an apostrophe, which the spreadsheet shows as text and hides.
void WriteRejectsCsv(std::ostream& out, const RejectsData& data);
// The same row by row, for a rejects file of any length: the header row (whether the errors
// name lines, rows or both), then each error's row.
void WriteRejectsCsvHeading(std::ostream& out, bool lines, bool rows);
void WriteRejectsCsvRow(std::ostream& out, const RejectsRow& row);

// The page. The run's exception report is the feed's (none when it cannot be read: the entries
// then open to their errors and raw lines only); reportNote says why there is none.
struct RejectsPageSource {
    std::string exceptionsName;
    std::string rejectsFile;  // the path of NAME.ERR.jsonl, as shown
    std::string reportNote;

    // What the run did, when its rejects file says (a run that read its import to the end).
    struct Counts {
        std::int64_t read = 0, posted = 0, created = 0, updated = 0, rejected = 0, noted = 0;
    };
    std::optional<Counts> counts;
    std::string rejectedEntriesFile;  // the run's rejected entries file, as shown; empty: none
    std::string postCommand;          // the command that posts the corrected file
    // The editing of the entries: what the page checks and writes them with, a JSON object
    // (the company, the fields, the messages, the import's columns and form); empty when the
    // entries cannot be edited, and editNote says why.
    std::string editJson;
    std::string editNote;
    // The record of the entry at an index (0 for the first; first is its first error) as the
    // rejected entries file holds it, its bytes; none when there is no such file or it holds no
    // such record. Asked for each entry once, in order.
    std::function<std::optional<std::string>(std::size_t, const RejectsRow& first)> record;
};

// How many bytes of screen lines a page names by their place (see RejectsPageFeed).
constexpr std::size_t kIndexedLineBytes = std::size_t{16} << 20;

// What the page is made of, read in passes so that only one entry is held at a time: each call
// of rows gives every error of the rejects file to visit in order (false, with why in error,
// when they cannot be read: the first call reads them all, so that a later one fails only when
// the file changed meanwhile); report opens the exception report's lines from the first (none:
// there is no report). The report's lines stored whole are one block of memory each; the page
// holds besides an index of the screen lines entries share, up to kIndexedLineBytes.
struct RejectsPageFeed {
    std::string importFile;
    std::string layout;
    std::string descriptionFile;
    std::string runDate;  // YYYY-MM-DD
    bool trial = false;
    std::function<bool(const std::function<void(const RejectsRow&)>& visit, std::string& error)>
        rows;
    OpenLines report;
    // A screen line that entries share is written once, and named by its place; the lines past
    // this many bytes (each line's bytes and what holding it costs) are written in every entry
    // that shows them.
    std::size_t indexedLineBytes = kIndexedLineBytes;
};
// False with why in error when the rows could not be read (what was written is then no page).
bool WriteRejectsPage(std::ostream& out, const RejectsPageFeed& feed,
                      const RejectsPageSource& source, std::string& error);
// The page of rows held in memory, and of a report's text (empty: none).
void WriteRejectsPage(std::ostream& out, const RejectsData& data, const RejectsPageSource& source,
                      std::string_view report);
// The lines of a text held in memory.
OpenLines LinesOf(std::string_view text);

// Text escaped for HTML content and attribute values (& < > " ').
std::string HtmlEscaped(std::string_view text);
// JSON text made safe inside a <script> element: <, >, &, U+2028 and U+2029 as \u escapes (they
// stand only inside JSON strings, where an escape reads the same).
std::string ScriptSafeJson(std::string_view json);
// The CSP source of an inline script or style: 'sha256-' and the base64 of its SHA-256.
std::string CspHashSource(std::string_view text);

}  // namespace itpost
