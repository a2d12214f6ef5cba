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

// The table as CSV (RFC 4180: CR LF line ends, a field quoted when it holds a comma, a quote or
// a line end; UTF-8), its header row first.
// A cell that a spreadsheet would take for a formula (one that begins with =, +, -, @, a tab or
// a carriage return) begins with an apostrophe, which the spreadsheet shows as text and hides.
void WriteRejectsCsv(std::ostream& out, const RejectsData& data);
// The same row by row, for a rejects file of any length: the header row (whether the errors
// name lines, rows or both), then each error's row.
void WriteRejectsCsvHeading(std::ostream& out, bool lines, bool rows);
void WriteRejectsCsvRow(std::ostream& out, const RejectsRow& row);

// The page. report is the run's exception report (nothing when it cannot be read: the entries
// then open to their errors and raw lines only); reportNote says why there is none.
struct RejectsPageSource {
    std::string exceptionsName;
    std::string rejectsFile;  // the path of NAME.ERR.jsonl, as shown
    const ParsedReport* report = nullptr;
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
    // The record of the entry at an index (0 for the first) as the rejected entries file holds
    // it, its bytes; none when there is no such file or it holds no such record.
    std::function<std::optional<std::string>(std::size_t)> record;
};
void WriteRejectsPage(std::ostream& out, const RejectsData& data, const RejectsPageSource& source);

// Text escaped for HTML content and attribute values (& < > " ').
std::string HtmlEscaped(std::string_view text);
// JSON text made safe inside a <script> element: <, >, &, U+2028 and U+2029 as \u escapes (they
// stand only inside JSON strings, where an escape reads the same).
std::string ScriptSafeJson(std::string_view json);
// The CSP source of an inline script or style: 'sha256-' and the base64 of its SHA-256.
std::string CspHashSource(std::string_view text);

}  // namespace itpost
