/*
 * Turns a posting run's rejected rows and its printed exception report into a CSV list or one
 * self-contained HTML page where entries are filtered, sorted, opened and, when edit data is
 * given, corrected. ExceptionReportReader walks the report block by block with one line of
 * lookahead. WriteRejectsPage reads the rows for its totals, for the screen lines entries share,
 * for the JSON data and for the table, so the feed must give the same rows in the same order on
 * each reading. An entry's index in that order ties its data to its table rows. The page goes out
 * as it is built, so a late read failure leaves part of a page behind.
 */
#include "reports/rejects_page.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "host/catalogue.h"
#include "host/codepage.h"
#include "reports/markers.h"
#include "reports/screens.h"

namespace itpost {

namespace {

using Json = nlohmann::ordered_json;

// Compared with whole lines of the report, so it must equal the rule under the report's title dash
// for dash. With a different length the header would go unrecognised, and its lines would be taken
// for ordinary report text.
constexpr std::string_view kHeaderRule =
    "------------------------------------------------------------------------------";
// Ends a block. The reader stops collecting screen lines here if no errors section came first, and
// steps past this line before it looks for the next block.
constexpr std::string_view kClosingRule =
    "================================================================================";
// Confirms the errors heading: that heading ends the screen images only when this rule is the line
// straight after it.
constexpr std::string_view kErrorsRule = "---------------------";
// Splits the dated header line: what stands before this title is taken as the date the report was
// printed.
constexpr std::string_view kTitle = "I/C Inventory Item Exception Report";
constexpr std::string_view kHeading = "Edit Inventory Items";
// Serves twice: a report line equal to it opens a block without screen images, and the page gives
// the same words as the reason why an entry shows none.
constexpr std::string_view kUnreadable = "This entry could not be read properly";
constexpr std::string_view kErrorsHeading = "Errors for this entry";
// A prefix, as more text may follow it on the line. Blocks that open with it are counted and
// skipped, not handed to the caller.
constexpr std::string_view kPostedHeading = "Posted with a note: entry";
// A prefix too; the whole line that begins with it becomes the report's closing note, wherever it
// stands between blocks or ahead of the first one.
constexpr std::string_view kInterrupted = "The run was interrupted after";
// The two screen headings tell DrawnScreen which screen definition the markers below them refer
// to.
constexpr std::string_view kScreenOne = "Screen 1 of";
constexpr std::string_view kScreenTwo = "Screen 2 of";

// Strips blanks only, not tabs or line ends. The result is a view into the argument, so it must
// not outlive the text it was given; a text of blanks alone gives an empty view.
std::string_view Trimmed(std::string_view s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// substr shortens the length to what is there, so a text shorter than the prefix compares as
// unequal instead of being read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A report's line as it is read: a page break stands before the first line of its page, and a
// line may end with CR LF.
void Tidy(std::string& line) {
    // Form feeds are taken out wherever they stand in the line, not just at its front, because the
    // reader compares whole lines with its rules and headings.
    line.erase(std::remove(line.begin(), line.end(), '\f'), line.end());
    // Drops a single CR, and only as the last character. Left in place it would make the
    // comparisons with the rules fail for a report with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The lines of a text held in memory.
class TextLines final : public LineSource {
  public:
    // Keeps a view, not a copy: the text must stay alive and unchanged for as long as lines are
    // read from it.
    explicit TextLines(std::string_view text) : text_(text) {}
    // Gives the lines without their newline. A newline at the very end adds no empty line:
    // "a\nb\n" gives "a" and "b", while "a\n\nb" gives an empty line between the two.
    bool next(std::string& line) override {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        line.assign(text_.substr(at_, end - at_));
        // May step one past the size after a last line without a newline; the test at the top uses
        // >= so that this still counts as the end.
        at_ = end + 1;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The edit heading may be indented, so it is compared trimmed. The unreadable text must be the
// whole line as it stands, and the posted heading just its beginning.
bool StartsBlock(const std::string& line) {
    return Trimmed(line) == kHeading || line == kUnreadable || StartsWith(line, kPostedHeading);
}

// The characters of a UTF-8 line, each as its bytes: report columns are characters.
std::vector<std::string_view> Characters(std::string_view line) {
    // The views point into the line passed in, so that line must outlive the list. Element n is
    // the character at 0-based column n, which lets marker and field columns serve as indexes.
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < line.size();) {
        // At least one byte is taken each round. A reported length of 0 would otherwise leave i
        // where it is and the loop would not end; the byte then counts as a character of its own.
        const std::size_t n = std::max<std::size_t>(1, Utf8CharacterLength(line, i));
        chars.push_back(line.substr(i, n));
        i += n;
    }
    return chars;
}

// A marker of a marker line: where it stands (0-based column) and the number it shows.
struct Marker {
    // A byte offset in the marker line. Such a line holds only carets, digits and blanks, one byte
    // each, so the offset is also the character column in the line above.
    std::size_t column = 0;
    // Counts the caret as well as the digits: 2 for "^3", 3 for "^17".
    std::size_t length = 0;
    // One more than the 0-based error field it stands for, so "^3" refers to error field 2.
    int number = 0;
};

// The markers of a line made of markers ("^3", "^17") and blanks only; empty for any other line.
std::vector<Marker> MarkersOf(std::string_view line) {
    // For "  ^3   ^17" the result is column 2, length 2, number 3 and column 7, length 3, number
    // 17. The scan runs left to right, so the markers come out in column order.
    std::vector<Marker> markers;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        // One character that is neither a blank nor a caret with a digit after it makes this an
        // ordinary line. Markers already found are then dropped, so screen text that happens to
        // contain a caret is not half treated as markers.
        if (line[i] != '^' || i + 1 >= line.size() || line[i + 1] < '0' || line[i + 1] > '9')
            return {};
        Marker m;
        m.column = i;
        std::size_t j = i + 1;
        // Takes at most five digits, which keeps the number far inside an int. A sixth digit is
        // left standing, and the blank test below then rejects the whole line.
        while (j < line.size() && line[j] >= '0' && line[j] <= '9' && j - i < 6) {
            m.number = m.number * 10 + (line[j] - '0');
            ++j;
        }
        // A marker must end at a blank or at the end of the line, so neither "^3x" nor "^3^4" is
        // read as markers.
        if (j < line.size() && line[j] != ' ') return {};
        m.length = j - i;
        markers.push_back(m);
        i = j;
    }
    return markers;
}

// The columns (0-based, end excluded) of the field a marker stands under on a screen; the
// marker's own columns when no field of the screen carries it there.
std::pair<std::size_t, std::size_t> MarkedColumns(int screen, const Marker& m) {
    // The fallback for every case below where no field can be tied to the marker: the characters
    // straight above the marker are highlighted instead.
    const std::pair<std::size_t, std::size_t> own{m.column, m.column + m.length};
    // Number 0 has no error field; subtracting 1 from it would give a negative one.
    if (m.number < 1) return own;
    // Printed markers count from 1, error fields from 0.
    const int errorField = m.number - 1;
    const ScreenDefinition& definition =
        screen == 2 ? ScreenTwoDefinition() : ScreenOneDefinition();
    // Stays -1 until a field of this screen is found for the error field; the range check after
    // the search turns that into the fallback.
    int position = -1;
    if (screen == 2) {
        // Screen two has its own field order, so the position is found by asking for the error
        // field of each position in turn. There is no early exit: if several positions gave the
        // same error field, the last would count. The bound of 256 keeps the cast to eight bits
        // exact.
        for (std::size_t p = 0; p < definition.fields.size() && p < 256; ++p)
            if (ErrorFieldOnScreenTwo(static_cast<std::uint8_t>(p)) == errorField)
                position = static_cast<int>(p);
    } else if (!IsSecondScreenNumber(static_cast<std::uint16_t>(errorField))) {
        // On screen one the error field is itself the position, provided its number does not
        // belong to the second screen. Without that test a second-screen number could highlight an
        // unrelated field here.
        position = errorField;
    }
    // Covers both a field that was not found and a number beyond the end of the definition, before
    // it is used as an index.
    if (position < 0 || static_cast<std::size_t>(position) >= definition.fields.size()) return own;
    const FormField& field = definition.fields[static_cast<std::size_t>(position)];
    // Definitions count columns from 1, the drawn line from 0. A field at column 21 with width 8
    // covers 20 up to but not including 28; a "^17" belongs to it when it starts at 20, or at 25
    // so that it ends at 28.
    const std::size_t start = field.column - 1u;
    const std::size_t end = start + field.width;
    // The marker stands at the field's column, or ends at its right end.
    if (m.column != start && m.column + m.length != end) return own;
    return {start, end};
}

// A line of a screen image as the page draws it: a plain text, or parts - texts, and marked
// texts [text, marker number] (a marker itself: [text, number, 1]).
Json LineParts(const std::vector<std::string_view>& chars,
               const std::vector<std::pair<std::pair<std::size_t, std::size_t>, Json>>& marks) {
    // With "Item: ABC x" and a mark on columns 6 to 9 with the tail [3], the result is ["Item: ",
    // ["ABC", 3], " x"]. The script tells plain text from a marked one by whether a part is a
    // string or an array.
    Json parts = Json::array();
    // The first column not yet written. It only moves forward, so the marks must come sorted by
    // their start.
    std::size_t at = 0;
    std::string plain;
    auto text = [&](std::size_t from, std::size_t to) {
        std::string s;
        // The second test lets a range reach past the end of a short line; what is not there is
        // left out instead of padded.
        for (std::size_t k = from; k < to && k < chars.size(); ++k) s += chars[k];
        return s;
    };
    for (const auto& [columns, tail] : marks) {
        // Where two marks overlap, the later one begins where the earlier one ended, so no
        // character is written twice. Two markers on one field thus leave the field marked once,
        // for the first.
        const std::size_t from = std::max(columns.first, at);
        const std::size_t to = std::min(columns.second, chars.size());
        // Nothing is left of a mark that lies beyond the end of the line or wholly under an
        // earlier one, and an empty part would be drawn as an empty highlight.
        if (from >= to) continue;
        if (from > at) parts.push_back(text(at, from));
        Json part = Json::array({text(from, to)});
        // The tail is [number] for a field and [number, 1] for a marker; the extra 1 makes the
        // script style it as a marker and write the messages beside it.
        for (const Json& t : tail) part.push_back(t);
        parts.push_back(std::move(part));
        at = to;
    }
    // The text after the last mark, or the whole line when no mark fell inside it.
    if (at < chars.size()) parts.push_back(text(at, chars.size()));
    return parts;
}

// The screen lines of a block with the fields its markers stand under marked.
std::vector<Json> DrawnScreen(const std::vector<std::string>& screen) {
    // One result for each input line, at the same index, so that a marker line can go back and
    // replace the line above it.
    std::vector<Json> drawn(screen.size());
    // Starts at screen one and changes only at a heading, so lines ahead of the first heading are
    // matched against screen one.
    int current = 1;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const std::string& line = screen[i];
        if (StartsWith(Trimmed(line), kScreenTwo))
            current = 2;
        else if (StartsWith(Trimmed(line), kScreenOne))
            current = 1;
        // Markers refer to the line above them. The first line has none above, so it is kept as
        // text even if it looks like a marker line, and i - 1 below cannot wrap.
        const std::vector<Marker> markers = i > 0 ? MarkersOf(line) : std::vector<Marker>{};
        if (markers.empty()) {
            if (drawn[i].is_null()) drawn[i] = line;
            continue;
        }
        // The same markers are used twice: fields highlights the line above, in the columns of the
        // marked field, and tokens highlights the markers themselves in their own line.
        std::vector<std::pair<std::pair<std::size_t, std::size_t>, Json>> fields, tokens;
        for (const Marker& m : markers) {
            fields.push_back({MarkedColumns(current, m), Json::array({m.number})});
            tokens.push_back({{m.column, m.column + m.length}, Json::array({m.number, 1})});
        }
        // The markers are in column order, but their fields need not be: a marker that stands at
        // the right end of a wide field moves its range back to that field's start. LineParts
        // needs ranges in order, so they are sorted again.
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Replaces the plain text stored for the line above in the previous round, now that its
        // marks are known.
        drawn[i - 1] = LineParts(Characters(screen[i - 1]), fields);
        drawn[i] = LineParts(Characters(line), tokens);
    }
    return drawn;
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

std::string FieldCell(const RejectsRow& r) {
    return r.field;
}

// The screen lines that entries share, each named by its place in the page's list of lines, up
// to a number of bytes of them (a line's bytes and what holding it costs).
class ScreenLineIndex {
  public:
    // The bound limits the memory the index may take, not how many lines it holds: a line of 80
    // bytes counts as 176 with the fixed cost added.
    explicit ScreenLineIndex(std::size_t bound) : bound_(bound) {}
    // The place of a line new to the index; none when the index is full.
    std::optional<std::size_t> add(const std::string& line) {
        const std::size_t cost = line.size() + kCostOfALine;
        // Tested before the lookup, so a nearly full index may refuse a line it already holds. The
        // caller therefore asks find first, and takes a refusal to mean that the line must be
        // written out in full where it is used.
        if (bytes_ + cost > bound_) return std::nullopt;
        // A new line gets the number of lines held before it: 0, then 1, then 2. That equals its
        // position in the page's "lines" array only if the caller writes out each added line, in
        // the order of adding.
        const auto [it, added] = places_.try_emplace(line, places_.size());
        if (added) bytes_ += cost;
        return it->second;
    }
    // Looks up without adding. The key is the line's JSON text, so a line with marks and the same
    // words without marks are two different lines.
    std::optional<std::size_t> find(const std::string& line) const {
        const auto it = places_.find(line);
        if (it == places_.end()) return std::nullopt;
        return it->second;
    }

  private:
    // A node of the map, its hash and bucket, and the allocation of a line's bytes.
    static constexpr std::size_t kCostOfALine = 96;
    std::unordered_map<std::string, std::size_t> places_;
    std::size_t bound_;
    // Grows only when a line is new, and by the same cost that was tested, so it does not pass
    // bound_.
    std::size_t bytes_ = 0;
};

// A screen line as the page's data holds it.
std::string LineJson(const Json& line) {
    // Bytes that are not valid UTF-8 become the replacement character; the library's default would
    // throw in the middle of the page. The text is also the key of ScreenLineIndex, so both
    // readings of the report must build it here or the lookups would miss.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives each entry's errors (those of a row of errors with its number) to entry, with the
// entry's index, in order.
bool ForEachEntry(const RejectsPageFeed& feed,
                  const std::function<void(std::size_t, const std::vector<RejectsRow>&)>& entry,
                  std::string& error) {
    // Holds the rows of one entry at a time, so memory depends on the largest entry and not on the
    // size of the rejects file.
    std::vector<RejectsRow> rows;
    // Counts entries from 0 in reading order. Each pass over the feed numbers them alike, and that
    // is how a table row finds its entry in the page's data.
    std::size_t k = 0;
    const bool read = feed.rows(
        [&](const RejectsRow& r) {
            // A change of entry number closes the group, so the rows of an entry must stand
            // together. A number that came back later would be given as a new entry with a new
            // index.
            if (!rows.empty() && rows.front().entry != r.entry) {
                entry(k++, rows);
                rows.clear();
            }
            rows.push_back(r);
        },
        error);
    // No later row closes the last group, so it is given here, but not after a failed read, when
    // its rows may be incomplete. Groups given before the failure are not taken back, and callers
    // must check the result.
    if (read && !rows.empty()) entry(k, rows);
    return read;
}

std::string MessageKey(const RejectsRow& r) {
    // Gives keys such as "8.107". The table's data-m attribute and the values of the message
    // filter both come from here, and the script compares the two as plain strings.
    return std::to_string(r.group) + "." + std::to_string(r.number);
}

// A message as the filter names it: the catalogue's text with what differs from entry to entry
// left out; the first message of its kind when the catalogue does not know it.
std::string MessageKind(const RejectsRow& r) {
    const auto pattern = CatalogueLookup(r.group, r.number);
    // Without a pattern the text stays as it was written for this one row, so the filter may show
    // a value that belongs to a single entry.
    if (!pattern) return r.message;
    std::string text(*pattern);
    // A pattern such as "%1 is not in %2" becomes one text for its whole kind, with an ellipsis in
    // both places. The search goes on from the replacement, which holds no percent sign, so it
    // cannot find its own output again.
    for (const char* mark : {"%1", "%2", "%3"}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, 2, "\xE2\x80\xA6");  // an ellipsis
    }
    return text;
}

void CsvField(std::ostream& out, std::string_view value) {
    // Printed where a terminal may show it: a control character goes as \xNN (line breaks
    // inside a quoted value are the value's own).
    const std::string shown = PrintableText(value, "\r\n");
    // A view of the local copy above. The tests and the output below work on the printable text,
    // not on the original value, so what is judged is what is written.
    const std::string_view text = shown;
    // A list of rejected values is opened in a spreadsheet, and a value is the import's: one
    // that would start a formula (=HYPERLINK(...), =cmd|..., +, -, @, a tab, a carriage return)
    // is made text. A signed number (-1, +2.50) is a number to the spreadsheet, never a formula,
    // and stays as it is.
    const bool number = text.size() > 1 && (text.front() == '-' || text.front() == '+') &&
                        text.find_first_not_of("0123456789.,", 1) == std::string_view::npos &&
                        text.find_first_of("0123456789") != std::string_view::npos;
    const bool formula = !text.empty() && !number &&
                         std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    // Quotes are needed only for a comma, a quote or a line break. Without one of those the value
    // goes out bare, with the apostrophe in front if it would start a formula.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula) out << '\'';
        out << text;
        return;
    }
    out << '"';
    // The apostrophe goes inside the quotes, where it is the first character of the value: =A1,B1
    // is written as "'=A1,B1". Ahead of the quote it would break the quoting of the field.
    if (formula) out << '\'';
    for (char c : text) {
        // A quote inside a quoted value is doubled, as CSV asks: 5" bolt becomes "5"" bolt".
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

// Goes out unchanged between the style tags, and the page's policy admits it by its hash, so style
// attributes in the markup would be refused. The table's body stays hidden while the root
// element's data-state is "loading", which spares laying it out before it is filtered; the end of
// the script sets "ready". Rules with nth-child depend on the table's column order, and the fixed
// width of .t lines up the notes beside a screen image.
constexpr std::string_view kStyle = R"CSS(
:root{color-scheme:light;font:14px/1.4 system-ui,sans-serif;color:#1a1a1a;background:#fff}
body{margin:0 1.5rem 2rem}
h1{font-size:1.4rem;margin:1rem 0 .25rem}
h2{font-size:1.1rem;margin:0 0 .25rem}
h3{font-size:.95rem;margin:.8rem 0 .25rem}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.1rem 1rem;margin:.5rem 0}
dl.facts dt{color:#555}
dl.facts dd{margin:0;overflow-wrap:anywhere}
ul.counts{display:flex;flex-wrap:wrap;gap:2rem;margin:.5rem 0 1rem;padding:0;list-style:none}
ul.counts b{font-size:1.25rem;display:block}
.notes p{margin:.2rem 0;color:#7a4a00}
.controls{display:flex;flex-wrap:wrap;gap:1rem;align-items:flex-end;position:sticky;top:0;
background:#fff;padding:.5rem 0;border-bottom:1px solid #bbb;z-index:1}
.controls label{display:flex;flex-direction:column;font-size:.85rem;color:#444}
select,input{font:inherit;max-width:34rem}
#shown{color:#444;padding-bottom:.2rem}
table{border-collapse:collapse;width:100%;table-layout:fixed}
col.c-entry,col.c-line{width:5.5rem}col.c-item{width:10rem}col.c-field{width:10rem}
col.c-value{width:13rem}
th,td{border-bottom:1px solid #e2e2e2;padding:.2rem .4rem;text-align:left;vertical-align:top;
overflow-wrap:anywhere}
th{cursor:pointer;user-select:none;background:#f0f0f0}
th[aria-sort=ascending]::after{content:" \25B2"}
th[aria-sort=descending]::after{content:" \25BC"}
html[data-state=loading] #rows{display:none}
#rows>tr:not(.detail){cursor:pointer}
#rows>tr:not(.detail):hover{background:#f3f3fb}
#rows>tr[aria-expanded=true]{background:#dcdcf4}
#rows>tr:not(.detail)>td:first-child{color:#1a4fa0;text-decoration:underline;
font-variant-numeric:tabular-nums}
#rows>tr:not(.detail)>td:nth-child(2){font-variant-numeric:tabular-nums}
#rows>tr:not(.detail)>td:nth-child(5){font-family:ui-monospace,monospace;white-space:pre-wrap}
#rows>tr>td.absent{color:#888;font-style:italic;font-family:inherit}
tr.detail>td{background:#f7f7f2;padding:.8rem 1rem 1rem}
.place{margin:0 0 .5rem;color:#444}
.screen{font-family:ui-monospace,monospace;font-size:13px;line-height:1.3;background:#fff;
border:1px solid #bbb;padding:.5rem;overflow-x:auto}
.l{display:flex;white-space:pre;min-height:1.3em}
.t{flex:0 0 82ch}
mark.f{background:#ffd54f;color:#000;outline:1px solid #d09a00}
mark.mk,.errs .mk{background:none;color:#c00;font-weight:bold}
.note{color:#c00;white-space:pre-wrap;font-family:system-ui,sans-serif;font-size:12px}
ul.errs{margin:.2rem 0;padding-left:1.2rem}
pre.raw{white-space:pre-wrap;overflow-wrap:anywhere;background:#fff;border:1px solid #bbb;
padding:.5rem;margin:0}
.why{color:#666;font-style:italic}
#run{border:1px solid #bbb;background:#fafaf5;padding:.5rem .8rem;margin:.5rem 0 1rem}
#run p{margin:.3rem 0}
#run pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#fff;border:1px solid #ccc;
padding:.4rem;margin:.2rem 0}
.tools{display:flex;flex-wrap:wrap;gap:1rem;align-items:center;margin:.4rem 0}
.tools button{font:inherit;padding:.2rem .8rem}
#download{font-weight:bold}
#edit-status,#download-said{color:#444}
.howto{color:#555;font-size:.9rem}
#rows>tr[data-edited]>td:first-child::after{content:" \270E";color:#2a7a2a}
section.editor{background:#fff;border:1px solid #9ab;padding:.5rem .8rem;margin:.3rem 0 .8rem}
.fields{display:grid;grid-template-columns:minmax(9rem,max-content) minmax(12rem,26rem) 1fr;
gap:.25rem .8rem;align-items:start}
.fields label{padding-top:.25rem;color:#333}
.fields input,.fields textarea{font:inherit;font-family:ui-monospace,monospace}
.fields [aria-invalid=true]{outline:2px solid #c00;background:#fff4f4}
.said p{margin:.15rem 0}
.said .error-text{color:#c00}
.said .note-text{color:#7a4a00}
.said .hint{color:#444;font-size:.85rem}
label.whole{display:block;margin:.3rem 0}
)CSS";

// First of three pieces that make one script: it opens the function that kScriptEnd closes, so
// they share variables and must be joined in order. It parses the JSON data, takes hold of the
// table's rows, and defines the filter and the drawing of an entry. apply hides rows by data-m,
// data-f and a lower-case text search, caching each row's text the first time it is needed. In
// e.scr a number is a place in data.lines and anything else is the line itself. Values enter the
// page as text nodes, so markup in them is shown, not run.
constexpr std::string_view kScriptStart = R"JS(
(function () {
  "use strict";
  var root = document.documentElement;
  var data = JSON.parse(document.getElementById("entries").textContent);
  var lines = data.lines, entries = data.entries;
  var byNumber = {};
  entries.forEach(function (e, i) { byNumber[e.n] = i; });
  var tbody = document.getElementById("rows");
  var rows = Array.prototype.slice.call(tbody.rows);
  var texts = new Array(rows.length);
  var message = document.getElementById("message");
  var field = document.getElementById("field");
  var search = document.getElementById("search");
  var shown = document.getElementById("shown");
  var heads = Array.prototype.slice.call(document.querySelectorAll("#errors thead th"));
  var detail = null, openIndex = -1, sortColumn = -1, sortDescending = false, searchTimer = 0;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function apply() {
    var m = message.value, f = field.value, q = search.value.trim().toLowerCase(), n = 0;
    for (var i = 0; i < rows.length; ++i) {
      var r = rows[i];
      var ok = (m === "" || r.getAttribute("data-m") === m) &&
               (f === "" || r.getAttribute("data-f") === f);
      if (ok && q !== "") {
        if (texts[i] === undefined) texts[i] = r.textContent.toLowerCase();
        ok = texts[i].indexOf(q) >= 0;
      }
      if (r.hidden === ok) r.hidden = !ok;
      if (ok) ++n;
    }
    shown.textContent = n === rows.length ? "All " + n + " errors shown"
                                          : n + " of " + rows.length + " errors shown";
    root.setAttribute("data-shown", String(n));
  }

  function messagesOf(e, number) {
    var said = [];
    e.err.forEach(function (x) { if (x[0] === number) said.push(x[1]); });
    return said;
  }

  function drawLine(line, e) {
    var d = el("div", "l"), t = el("span", "t"), notes = [];
    if (typeof line === "string") {
      t.textContent = line;
    } else {
      line.forEach(function (p) {
        if (typeof p === "string") { t.appendChild(document.createTextNode(p)); return; }
        var said = messagesOf(e, p[1]);
        var m = el("mark", p[2] ? "mk" : "f", p[0]);
        m.setAttribute("data-marker", String(p[1]));
        m.title = said.join("\n");
        t.appendChild(m);
        if (p[2]) notes.push("^" + p[1] + " " + said.join(" / "));
      });
    }
    d.appendChild(t);
    if (notes.length) d.appendChild(el("span", "note", notes.join("   ")));
    return d;
  }

  function drawEntry(e, td) {
    td.appendChild(el("h2", null, "Entry " + e.n + (e.item !== null ? " \u2013 item ID " + e.item : "")));
    td.appendChild(el("p", "place", e.at));
    if (edit) drawEditor(e, td);
    if (e.scr) {
      var box = el("div", "screen");
      e.scr.forEach(function (k) { box.appendChild(drawLine(typeof k === "number" ? lines[k] : k, e)); });
      td.appendChild(box);
    } else {
      td.appendChild(el("p", "why", e.why));
    }
    td.appendChild(el("h3", null, "Errors for this entry"));
    var ul = el("ul", "errs");
    e.err.forEach(function (x) {
      var li = el("li");
      if (x[0]) { li.appendChild(el("span", "mk", "^" + x[0])); li.appendChild(document.createTextNode(" ")); }
      li.appendChild(document.createTextNode(x[1]));
      ul.appendChild(li);
    });
    td.appendChild(ul);
    td.appendChild(el("h3", null, data.rawHeading));
    td.appendChild(el("pre", "raw", e.raw));
    if (e.cut) td.appendChild(el("p", "why", "The line is " + e.cut + " characters long; its start is shown."));
  }

)JS";

// Corrects entries in the browser; without edit data its start-up block does nothing. Edits are
// kept by entry number and column in localStorage under the run's key, and typing the original
// value back removes the edit. Records are strings with one character per byte. recordBytes
// returns an unedited record as it was and otherwise copies the original slice of each untouched
// field. The checks depend on the layout: outside the table layouts an amount without point or
// exponent has its last two digits as cents, so "1234" reads as 12.34. A half cent rounds away
// from zero, 1.005 to 1.01.
constexpr std::string_view kEditScript = R"JS(
  // ---- Correcting an entry ------------------------------------------------------------------
  // Each rejected entry opens to its values as a form, one input per column of the import, each
  // checked as it is typed the way the posting run checks a value on its own, against the
  // company as it was when the page was made. The page never posts: it writes the corrected
  // entries as a file in the import's own layout, and itpost post posts that file.
  var edit = data.edit || null;
  var edits = {};  // entry number -> {column index: text}
  var storeKey = edit ? "itpost-edits:" + edit.run : "";

  function fill(pattern, p) {
    return pattern.replace(/%([123])/g, function (m, k) { return p[Number(k) - 1] || ""; });
  }

  // A message as the run writes it: its parameters go through a block of 40 bytes, so a long
  // column name or value is cut there, as it is in the run.
  function runMessage(key, p1, p2, p3) {
    var pattern = edit.messages[key];
    if (pattern === undefined) return key;
    var bytes = [], marks = [];
    [p1, p2, p3].forEach(function (p, i) {
      if (p === undefined || p === "") return;
      bytes.push(i + 1);
      marks.push(bytes.length - 1);
      utf8(p).forEach(function (b) { bytes.push(b); });
    });
    bytes = bytes.slice(0, 40);
    var parts = ["", "", ""], at = -1, run = [];
    function flush() { if (at >= 0) parts[at] = decodeUtf8(run); run = []; }
    bytes.forEach(function (b) {
      if (b >= 1 && b <= 3) { flush(); at = b - 1; } else run.push(b);
    });
    flush();
    return fill(pattern, parts);
  }

  function utf8(text) {
    return Array.prototype.slice.call(new TextEncoder().encode(text));
  }
  function decodeUtf8(bytes) {
    return new TextDecoder("utf-8").decode(new Uint8Array(bytes));
  }

  // Bytes (a string of char codes 0-255) as text, and text as bytes, in a character set: UTF-8,
  // or a table of the 256 characters of a code page.
  function decode(bytes, table) {
    if (!table) {
      var a = new Uint8Array(bytes.length);
      for (var i = 0; i < bytes.length; ++i) a[i] = bytes.charCodeAt(i);
      return new TextDecoder("utf-8").decode(a);
    }
    var s = "";
    for (var j = 0; j < bytes.length; ++j) s += String.fromCharCode(table[bytes.charCodeAt(j)]);
    return s;
  }
  var reverse = {};
  function encode(text, table) {  // null when a character has no byte in the set
    if (!table) return String.fromCharCode.apply(null, utf8(text));
    var key = table === edit.codePage ? "c" : "f";
    if (!reverse[key]) {
      reverse[key] = {};
      table.forEach(function (code, b) { if (reverse[key][code] === undefined) reverse[key][code] = b; });
    }
    var out = "";
    for (var i = 0; i < text.length; ++i) {
      var b = reverse[key][text.charCodeAt(i)];
      if (b === undefined) return null;
      out += String.fromCharCode(b);
    }
    return out;
  }
  function firstNotIn(text, table) {
    for (var i = 0; i < text.length; ++i) {
      if (encode(text.charAt(i), table) === null) return text.charAt(i);
    }
    return null;
  }

  // ---- The records: split into their fields, each field's bytes kept ------------------------
  // A field: its text, and where its bytes stand in the record [from, to), quotes included.
  function splitRecord(bytes) {
    var kind = edit.kind, fields = [];
    if (kind === "sdf") {
      var at = 0;
      edit.columns.forEach(function (c) {
        var w = c.width || 0, from = Math.min(at, bytes.length), to = Math.min(at + w, bytes.length);
        fields.push({ from: from, to: to, text: decode(bytes.slice(from, to), edit.fileTable).replace(/^ +| +$/g, ""), quote: "" });
        at += w;
      });
      fields.rest = bytes.slice(Math.min(at, bytes.length));
      return fields;
    }
    var delimiter = kind === "del" ? "," : edit.delimiter;
    var i = 0, n = bytes.length;
    while (true) {
      var from = i, text = "", quote = "";
      if (kind === "del") {
        while (i < n && bytes[i] === " " && false) ++i;
        var c = bytes[i];
        if (c === "\"" || c === "'") {
          quote = c;
          var close = bytes.indexOf(c, i + 1);
          if (close < 0) close = n;
          text = bytes.slice(i + 1, close);
          i = close;
          while (i < n && bytes[i] !== ",") ++i;
        } else {
          var comma = bytes.indexOf(",", i);
          if (comma < 0) comma = n;
          text = bytes.slice(i, comma);
          i = comma;
        }
        text = text.replace(/^ +| +$/g, "");
      } else {
        while (i < n && bytes[i] === " " && delimiter !== " ") ++i;
        if (bytes[i] === "\"") {
          quote = "\"";
          ++i;
          while (i < n) {
            if (bytes[i] === "\"") {
              if (bytes[i + 1] === "\"") { text += "\""; i += 2; continue; }
              ++i;
              break;
            }
            text += bytes[i++];
          }
          var after = "";
          while (i < n && bytes[i] !== delimiter) after += bytes[i++];
          text += after.replace(/ +$/, "");
        } else {
          var start = i;
          while (i < n && bytes[i] !== delimiter) ++i;
          text = bytes.slice(start, i).replace(/ +$/, "");
        }
      }
      fields.push({ from: from, to: i, text: decode(text, edit.fileTable), quote: quote });
      if (i >= n) break;
      ++i;  // the delimiter
    }
    return fields;
  }

  // The text an edited field is written with, in the record's own form.
  function fieldBytes(f, text) {
    var kind = edit.kind;
    var bytes = encode(text, edit.fileTable);
    if (bytes === null) return null;
    if (kind === "sdf") {
      while (bytes.length < f.width) bytes += " ";
      return bytes;
    }
    if (kind === "del") {
      var q = f.quote;
      if (!q && /[,"']/.test(bytes)) q = bytes.indexOf("\"") < 0 ? "\"" : "'";
      if (q && bytes.indexOf(q) >= 0) q = q === "\"" ? "'" : "\"";
      return q ? q + bytes + q : bytes;
    }
    var d = kind === "book" ? "," : edit.delimiter;
    if (f.quote || bytes.indexOf(d) >= 0 || /["\r\n]/.test(bytes) || /^ | $/.test(bytes))
      return "\"" + bytes.replace(/"/g, "\"\"") + "\"";
    return bytes;
  }

  // ---- The checks: the run's, value by value -------------------------------------------------
  var table = edit && (edit.kind === "csv" || edit.kind === "book");
  function isDigit(c) { return c >= "0" && c <= "9"; }
  function valueTextOk(t, kind) {
    t = t.replace(/^ +| +$/g, "");
    if (t === "") return true;
    if (kind === "yesno") {
      var c = t.charAt(0);
      return " 01FNTYfnty".indexOf(c) >= 0 || (c === "?" && edit.layout === "DEL");
    }
    for (var i = 0; i < t.length; ++i) {
      var ch = t.charAt(i);
      if (!isDigit(ch) && "$%+,-.Ee".indexOf(ch) < 0) return false;
    }
    return true;
  }
  function wholeText(text, bits) {  // the host's conversion of a whole number; null if none
    var t = text;
    if (t.charAt(0) === "E" || t.charAt(0) === "e") t = t.slice(1);
    var negative = false;
    if (t.charAt(0) === "+" || t.charAt(0) === "-") { negative = t.charAt(0) === "-"; t = t.slice(1); }
    else if (t.slice(-1) === "-") { negative = true; t = t.slice(0, -1); }
    if (t === "" || /[^0-9]/.test(t)) return null;
    var v = BigInt(t);
    if (negative) v = -v;
    var max = bits === 16 ? 32767n : 2147483647n;
    if (v > max || v < -max - 1n) return null;
    return Number(v);
  }
  // Upper case; blanks, $, % and , dropped; the exponent applied. null when it does not read.
  function normalise(text) {
    var s = "";
    for (var i = 0; i < text.length; ++i) {
      var c = text.charAt(i).toUpperCase();
      if (c === " " || c === "$" || c === "%" || c === ",") continue;
      s += c;
    }
    var e = s.lastIndexOf("E");
    if (e < 0) return { s: s, exponent: false };
    var x = wholeText(s.slice(e), 16);
    if (x === null) return null;
    s = s.slice(0, e);
    var lead = "", trailing = false;
    if (s.charAt(0) === "-" || s.charAt(0) === "+") { lead = s.charAt(0); s = s.slice(1); }
    else if (s.slice(-1) === "-") { trailing = true; s = s.slice(0, -1); }
    if (!/[0-9]/.test(s)) return null;
    if (x !== 0) {
      var d = s.indexOf(".");
      if (d < 0) { s += "."; d = s.length - 1; }
      var a = s.split("");
      if (x > 0) {
        while (x > 0 && d + 1 < a.length) { a[d] = a[d + 1]; a[d + 1] = "."; ++d; --x; }
        if (a[a.length - 1] === ".") a.pop();
        if (x > 0) for (var k = 0; k < Math.min(x, 40); ++k) a.push("0");
      } else {
        while (x < 0 && d > 0) { a[d] = a[d - 1]; a[d - 1] = "."; --d; ++x; }
        if (x < 0) a.splice.apply(a, [1, 0].concat(new Array(Math.min(-x, 40)).fill("0")));
      }
      s = a.join("");
    }
    return { s: lead + s + (trailing ? "-" : ""), exponent: true };
  }
  function integerForm(t) {
    if (t.charAt(0) === "-" || t.charAt(0) === "+") t = t.slice(1);
    else if (t.slice(-1) === "-") t = t.slice(0, -1);
    return /^[0-9]*\.?[0-9]*$/.test(t) && /[0-9]/.test(t);
  }
  var kMaxMantissa = 9223372036854775807n;
  function decimalFits(t) {  // the host's decimal conversion of a prepared text
    if (t.slice(-1) === "-") t = t.slice(0, -1);
    var digits = t.replace(".", "");
    if (t.split(".").length > 2 || !/^[0-9]+$/.test(digits)) return false;
    var places = t.indexOf(".") < 0 ? 0 : t.length - t.indexOf(".") - 1;
    if (places > 18) return false;
    return BigInt(digits) <= kMaxMantissa;
  }

  // A value read: {value, error: [key, p2, p3] or null, note}; value is what the field holds.
  // ---- Values as a spreadsheet's user writes them (the table layouts) ----
  var kCurrencyCodes = "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN BWP " +
    "BYN BZD CAD CDF CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP " +
    "GEL GHS GIP GMD GNF GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR " +
    "KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK " +
    "MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR " +
    "SBD SCR SDG SEK SGD SHP SLE SLL SOS SRD SSP STN SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD " +
    "TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XOF XPF YER ZAR ZMW ZWL";
  var kCurrencySymbols = [0x24, 0xA2, 0xA3, 0xA4, 0xA5, 0x58F, 0x60B, 0x7FE, 0x7FF, 0x9F2, 0x9F3, 0x9FB,
    0xAF1, 0xBF9, 0xE3F, 0x17DB, 0xA838, 0xFDFC, 0xFE69, 0xFF04, 0xFFE0, 0xFFE1, 0xFFE5, 0xFFE6];
  function isCurrencySymbol(c) {
    return kCurrencySymbols.indexOf(c) >= 0 || (c >= 0x20A0 && c <= 0x20C0);
  }
  function isCode(t) { return /^[A-Z]{3}$/.test(t) && kCurrencyCodes.indexOf(t) % 4 === 0; }
  function currencyAtStart(t) {
    if (t.length >= 3 && isCode(t.slice(0, 3)) && (t.length === 3 || !/[A-Za-z]/.test(t.charAt(3)))) return 3;
    var c = t.codePointAt(0);
    return c !== undefined && isCurrencySymbol(c) ? (c > 0xFFFF ? 2 : 1) : 0;
  }
  function currencyAtEnd(t) {
    var n = t.length;
    if (n >= 3 && isCode(t.slice(n - 3)) && (n === 3 || !/[A-Za-z]/.test(t.charAt(n - 4)))) return 3;
    var c = t.charCodeAt(n - 1);
    return n > 0 && isCurrencySymbol(c) ? 1 : 0;
  }
  var kBlanks = " \t\u00a0\u202f\u2009\u2007";
  function trimForm(t) {
    var b = 0, e = t.length;
    while (b < e && kBlanks.indexOf(t.charAt(b)) >= 0) ++b;
    while (e > b && kBlanks.indexOf(t.charAt(e - 1)) >= 0) --e;
    return t.slice(b, e);
  }
  function readBody(body, point, group) {
    var exponent = null, e = body.search(/[Ee]/);
    if (e >= 0) {
      exponent = body.slice(e + 1);
      body = body.slice(0, e);
      var digits = exponent.replace(/^[+-]/, "");
      if (!/^[0-9]+$/.test(digits)) return null;
    }
    var p = body.indexOf(point);
    var whole = p < 0 ? body : body.slice(0, p), fraction = p < 0 ? "" : body.slice(p + 1);
    if (!/^[0-9]*$/.test(fraction)) return null;
    var out = "";
    if (whole.indexOf(group) >= 0) {
      if (e >= 0) return null;
      var parts = whole.split(group);
      for (var i = 0; i < parts.length; ++i) {
        if (!parts[i] || parts[i].length > 3 || (i > 0 && parts[i].length !== 3) || !/^[0-9]+$/.test(parts[i])) return null;
        out += parts[i];
      }
    } else {
      if (!/^[0-9]*$/.test(whole)) return null;
      out = whole;
    }
    if (out === "" && fraction === "") return null;
    if (fraction !== "") out += "." + fraction;
    if (e >= 0) out += "E" + exponent;
    return out;
  }
  function readNumberForm(text, decimalComma, amount) {
    var form = { outcome: "not", text: "", hint: false };
    var t = trimForm(text), parentheses = false, percent = false, sign = "", currency = "";
    if (amount && t.length >= 2 && t.charAt(0) === "(" && t.slice(-1) === ")") {
      parentheses = true;
      t = trimForm(t.slice(1, -1));
    }
    for (var i = 0; i < 2 && t; ++i) {
      if (!sign && (t.charAt(0) === "-" || t.charAt(0) === "+")) { sign = t.charAt(0); t = trimForm(t.slice(1)); }
      else if (amount && !currency) { var n = currencyAtStart(t); if (n) { currency = t.slice(0, n); t = trimForm(t.slice(n)); } }
    }
    for (var j = 0; j < 3 && t; ++j) {
      if (!percent && t.slice(-1) === "%") { percent = true; t = trimForm(t.slice(0, -1)); }
      else if (!sign && t.slice(-1) === "-") { sign = "-"; t = trimForm(t.slice(0, -1)); }
      else if (amount && !currency) { var m = currencyAtEnd(t); if (m) { currency = t.slice(t.length - m); t = trimForm(t.slice(0, t.length - m)); } }
    }
    if (parentheses && sign) return form;
    var point = decimalComma ? "," : ".", group = decimalComma ? "." : ",";
    var body = readBody(t, point, group);
    if (body === null) {
      if (readBody(t, group, point) !== null) form.hint = true;
      return form;
    }
    form.text = (parentheses || sign === "-" ? "-" : "") + body;
    form.outcome = percent ? "percent" : "number";
    return form;
  }
  function looksScientific(t) {
    var m = /^[+-]?([0-9][0-9]*\.?[0-9]*)[Ee][+-][0-9]+$/.exec(t);
    return !!m;
  }
  var kItemTypes = ["TANGIBLE", "FIXED DUMMY COST", "VARIABLE DUMMY COST", "OTHER INTANGIBLE"];
  function itemTypeOf(text) {
    var t = text.replace(/^ +| +$/g, "");
    if (t.length === 1) {
      if (t >= "0" && t <= "3") return Number(t);
      var at = "TFVI".indexOf(t.replace(/[a-z]/, function (c) { return c.toUpperCase(); }));
      return at >= 0 ? at : null;
    }
    var up = t.replace(/[a-z]/g, function (c) { return c.toUpperCase(); });
    var k = kItemTypes.indexOf(up);
    return k >= 0 ? k : null;
  }
  // A value's text in a message: its start when it is long, as the run shows it.
  function valueShown(text) {
    var bytes = utf8(text);
    if (bytes.length <= 20) return text;
    var cut = bytes.slice(0, 20);
    while (cut.length && (cut[cut.length - 1] & 0xC0) === 0x80) cut.pop();
    if (cut.length && cut[cut.length - 1] >= 0xC0) cut.pop();
    return decodeUtf8(cut) + "...";
  }

  function readValue(col, text) {
    var f = edit.fields[col.field], name = col.name;
    var bad = function (key, p2, p3) { return { error: runMessage(key, name, p2 === undefined ? p2 : valueShown(p2), p3) }; };
    var unreadable = function () {
      return { error: runMessage("8.10", String(currentEntry.n), name.replace(/[a-z]/g, function (c) { return c.toUpperCase(); })) };
    };
    if (table) return readTableValue(f, text, bad);
    switch (f.reader) {
      case "text":
      case "itemtype": {
        // The older layouts cut a text to its field.
        var kept = text.slice(0, f.reader === "itemtype" ? 1 : f.cap);
        if (f.reader === "itemtype") return { value: /^[FfVvIi]/.test(kept) ? kept : "T" };
        return { value: kept };
      }
      case "yesno": {
        if (text === "") return { value: 0 };
        if (!valueTextOk(text, "yesno")) return unreadable();
        return { value: " 0FNfn".indexOf(text.charAt(0)) >= 0 ? 0 : 1 };
      }
      default: {
        var t = text;
        if (t === "") return { value: f.reader === "amount" ? 0n : 0 };
        if (t.length > (edit.kind === "del" ? 79 : 80)) return unreadable();
        if (!valueTextOk(t, f.reader)) return unreadable();
        var n = normalise(t.replace(/^ +| +$/g, ""));
        if (n === null || !integerForm(n.s)) return unreadable();
        if (f.reader === "amount") return readAmount(n.s, n.exponent, text, bad, unreadable);
        return readWhole(n.s, f, text, bad, unreadable);
      }
    }
  }
  function readWhole(s, f, text, bad, unreadable) {
    var point = s.indexOf(".");
    if (point >= 0) {
      var trailing = s.slice(-1) === "-", end = trailing ? s.length - 1 : s.length;
      if (table && /[1-9]/.test(s.slice(point + 1, end))) return bad("8.109", text);
      s = s.slice(0, point);
      if (!/[0-9]/.test(s)) s += "0";
      if (trailing) s += "-";
    }
    var v = wholeText(s, f.reader === "int16" ? 16 : 32);
    if (v === null) return table ? bad("8.107", text) : unreadable();
    return { value: v };
  }
  function readTableValue(f, text, bad) {
    var lineBreak = /[\r\n]/.test(text);
    var outside = text !== "" ? firstNotIn(text, edit.codePage) : null;
    switch (f.reader) {
      case "text": {
        if (outside !== null && !edit.reading.transliterate) return bad("8.103", outside, edit.codePageName);
        if (lineBreak && edit.reading.lineBreaks !== "space") return bad("8.105");
        if (looksScientific(text)) return bad("8.143", text);
        if (text.length > f.cap && !edit.reading.cutLongTexts)
          return bad("8.102", String(text.length), String(f.cap));
        return { value: text.slice(0, f.cap) };
      }
      case "itemtype": {
        if (outside !== null && !edit.reading.transliterate) return bad("8.103", outside, edit.codePageName);
        if (text.replace(/ /g, "") === "") return { value: "T" };
        var type = itemTypeOf(text);
        if (type === null || lineBreak || text.length > 80) return bad("8.144", text);
        return { value: "TFVI".charAt(type) };
      }
      case "yesno": {
        if (outside !== null) return bad("8.103", outside, edit.codePageName);
        if (text === "") return { value: 0 };
        if (lineBreak || !valueTextOk(text, "yesno")) return bad("8.110", text);
        return { value: " 0FNfn".indexOf(text.charAt(0)) >= 0 ? 0 : 1 };
      }
      default: {
        if (text === "") return { value: f.reader === "amount" ? 0n : 0 };
        if (lineBreak || text.length > 80) return bad("8.108", text);
        if (/^[ \t]*$/.test(text)) return { value: f.reader === "amount" ? 0n : 0 };
        var form = readNumberForm(text, !!edit.reading.decimalComma, f.reader === "amount");
        if (form.outcome === "percent") return bad("8.141", text);
        if (form.outcome !== "number")
          return bad(form.hint ? (edit.reading.decimalComma ? "8.145" : "8.140") : "8.108", text);
        var t = form.text;
        if (!valueTextOk(t, f.reader)) return bad("8.108", text);
        var n = normalise(t);
        if (n === null || !integerForm(n.s)) return bad("8.108", text);
        if (f.reader === "amount") return readAmount(n.s, n.exponent, text, bad, null);
        return readWhole(n.s, f, text, bad, null);
      }
    }
  }
  function readAmount(s, exponent, text, bad, unreadable) {
    var negative = false;
    if (table) {
      if (s.charAt(0) === "-") { negative = true; s = s.slice(1); }
      else if (s.slice(-1) === "-") { negative = true; s = s.slice(0, -1); }
      else if (s.charAt(0) === "+") s = s.slice(1);
      var point = s.indexOf("."), note = null;
      if (point >= 0) {
        var have = s.length - point - 1;
        if (/[1-9]/.test(s.slice(point + 3))) note = runMessage("8.106", currentColumn.name, text, "2");
        var keep = have > 2 ? 3 : 2;
        if (have > keep) s = s.slice(0, point + 1 + keep);
        if (have < 2) s += "00".slice(0, 2 - have);
      } else {
        s += ".00";
      }
      if (!decimalFits(s)) return bad("8.107", text);
      var value = toCents(s);
      return { value: negative ? -value : value, note: note };
    }
    var minus = s.indexOf("-");
    if (minus >= 0) {
      if (minus !== 0 && minus !== s.length - 1) return unreadable();
      s = s.slice(0, minus) + s.slice(minus + 1);
      negative = true;
    }
    var p = s.indexOf(".");
    if (p < 0 && !exponent) {
      while (s.length < 2) s = "0" + s;
      s = s.slice(0, s.length - 2) + "." + s.slice(s.length - 2);
      p = s.indexOf(".");
    }
    if (p >= 0) {
      var h = s.length - p - 1;
      if (h < 2) s += "00".slice(0, 2 - h);
      if (h > 18) s = s.slice(0, p + 19);
    } else {
      s += ".00";
    }
    if (!decimalFits(s)) return unreadable();
    var v = toCents(s);
    return { value: negative ? -v : v };
  }
  function toCents(s) {  // a prepared text as hundredths, rounded half away from zero
    var p = s.indexOf("."), whole = s.slice(0, p) || "0", frac = (s.slice(p + 1) + "000").slice(0, 3);
    var cents = BigInt(whole) * 100n + BigInt(frac.slice(0, 2));
    if (frac.charAt(2) >= "5") cents += 1n;
    return cents;
  }

  var currentEntry = null, currentColumn = null;

  // Every check of an entry's values: {column index: [messages]} and the notes.
  function checkEntry(e, texts) {
    var out = {}, read = {}, col = {};
    var say = function (i, text) { (out[i] = out[i] || []).push(text); };
    currentEntry = e;
    edit.columns.forEach(function (c, i) {
      if (!c.field) return;
      currentColumn = c;
      var text = texts[i];
      var r = readValue(c, text);
      if (r.error) say(i, r.error);
      if (r.note) say(i, r.note);
      if (r.sdfTooWide) say(i, r.sdfTooWide);
      if (read[c.field] === undefined) { read[c.field] = r; col[c.field] = i; }
    });
    if (edit.kind === "sdf") {
      edit.columns.forEach(function (c, i) {
        var bytes = encode(texts[i], edit.fileTable);
        if (bytes !== null && bytes.length > (c.width || 0) && texts[i] !== (e.fields ? e.fields[i].text : ""))
          say(i, "The value is " + bytes.length + " characters long; the field is " + c.width + " characters wide in the field description.");
      });
    }
    var value = function (field, dflt) {
      var r = read[field];
      return r && !r.error && r.value !== undefined ? r.value : dflt;
    };
    var has = function (field) { return read[field] !== undefined; };
    var v = function (field, number) {
      if (col[field] !== undefined) say(col[field], runMessage(number));
    };
    var ok = function (field) { return !read[field] || !read[field].error; };
    var type = value("ItemType", "");
    var tangible = !/^[FfVvIi]/.test(type);
    // The item ID: there, without "*", and in the company's format.
    if (ok("ItemID")) {
      var id = String(value("ItemID", "")).toUpperCase();
      if (!itemIdFits(id)) v("ItemID", "3.12");
    }
    if (ok("Description") && has("Description") && String(value("Description", "")).replace(/^ +| +$/g, "") === "" && !table)
      v("Description", "3.51");
    if (ok("Description") && has("Description") && table && String(value("Description", "")) === "")
      v("Description", "3.51");
    if (ok("DepartmentID")) {
      var dept = value("DepartmentID", 0);
      if (dept === 0) dept = edit.company.defaultDepartment;
      if (!edit.company.departments.some(function (d) { return d[0] === String(dept); })) v("DepartmentID", "3.31");
    }
    if (ok("BuyerID") && tangible) {
      var buyer = String(value("BuyerID", ""));
      if (buyer !== "" && !edit.company.buyers.some(function (b) { return b[0] === buyer; })) v("BuyerID", "3.34");
    }
    var upper = function (t) { return String(t).replace(/[a-z]/g, function (c) { return c.toUpperCase(); }); };
    var stocking = upper(value("StockingUnit", "")) || "EACH";
    var selling = upper(value("SellingUnit", "")) || stocking;
    var sellingMultiple = value("SellingMultiple", 0) || 1;
    if (ok("SellingUnit") && ok("SellingMultiple") && ok("StockingUnit")) {
      if (selling === stocking && sellingMultiple !== 1) v("SellingUnit", "3.107");
      if (selling !== stocking && sellingMultiple === 1) v("SellingUnit", "3.108");
    }
    if (tangible && ok("PurchaseUnit") && ok("PurchaseMultiple") && ok("StockingUnit")) {
      var purchase = upper(value("PurchaseUnit", "")) || stocking;
      var purchaseMultiple = value("PurchaseMultiple", 0) || 1;
      if (purchase === stocking && purchaseMultiple !== 1) v("PurchaseUnit", "3.61");
      if (purchase !== stocking && purchaseMultiple === 1) v("PurchaseUnit", "3.106");
    }
    ["RoyaltyGroup", "CommissionGroup", "SpiffGroup"].concat(tangible ? ["PhysicalCountGroup", "CoopGroup", "FloorGroup"] : []).forEach(function (g) {
      if (!ok(g)) return;
      var code = upper(value(g, ""));
      if (code !== "" && !/^[0-9A-Z]/.test(code)) v(g, "3.58");
    });
    ["UnitCost", "SuggestedRetail", "StockUnitPrice", "SellingUnitPrice", "SpiffAmount"].forEach(function (a) {
      if (ok(a) && value(a, 0n) < 0n) v(a, "3.118");
    });
    if (ok("SellingMultiple") && value("SellingMultiple", 0) > 99) {
      if (col.SellingMultiple !== undefined) say(col.SellingMultiple, runMessage("8.75"));
    }
    return out;
  }

  function itemIdFits(id) {
    var w = edit.company.itemIdWidth;
    var s = id.replace(/^ +| +$/g, "");
    if (s === "" || s.indexOf("*") >= 0) return false;
    var a = s.indexOf(" ") + 1;  // 1-based, 0 when there is none
    if (a > w + 1) return false;
    if (a === 0 && w < 20) return false;
    return true;
  }

  // ---- The form ------------------------------------------------------------------------------
  function originalFields(e) {
    if (e.fields) return e.fields;
    e.fields = e.b !== undefined ? splitRecord(e.b) : [];
    return e.fields;
  }
  function textsOf(e) {
    var f = originalFields(e), mine = edits[e.n] || {};
    return edit.columns.map(function (c, i) {
      return mine[i] !== undefined ? mine[i] : (f[i] ? f[i].text : "");
    });
  }
  function isNote(text) { return /^Note: |^note:/.test(text); }
  function errorsOf(e) {
    var found = checkEntry(e, textsOf(e)), n = 0;
    Object.keys(found).forEach(function (k) { found[k].forEach(function (t) { if (!isNote(t)) ++n; }); });
    // What the page cannot check of the entry as a whole stays in error.
    e.err.forEach(function (x) { if (x[0] === 0 && !(edits[e.n] && edits[e.n].whole)) ++n; });
    return n;
  }

  function nearestOf(list, typed, numeric) {
    var up = function (c) { return c.toUpperCase(); };
    var dist = function (a, b) {
      var row = [];
      for (var j = 0; j <= b.length; ++j) row[j] = j;
      for (var i = 1; i <= a.length; ++i) {
        var diag = row[0];
        row[0] = i;
        for (var k = 1; k <= b.length; ++k) {
          var above = row[k];
          row[k] = Math.min(row[k] + 1, row[k - 1] + 1, diag + (up(a[i - 1]) === up(b[k - 1]) ? 0 : 1));
          diag = above;
        }
      }
      return row[b.length];
    };
    var near = function (a, b) {
      if (numeric) return Math.abs((parseInt(a, 10) || 0) - (parseInt(b, 10) || 0));
      return a && b ? Math.abs(up(a).charCodeAt(0) - up(b).charCodeAt(0)) : 0;
    };
    return list.map(function (x, i) { return [dist(typed, x[0]), near(typed, x[0]), i]; })
      .sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2]; })
      .slice(0, 3).map(function (r) { return list[r[2]]; });
  }
  function hintOf(field, text) {
    var c = edit.company;
    if (field === "ItemID") return c.itemIdWords;
    var list = field === "DepartmentID" ? c.departments : field === "BuyerID" ? c.buyers : null;
    if (!list) return "";
    var what = field === "DepartmentID" ? "department" : "buyer";
    if (!list.length) return "The company has no " + what + "s.";
    var typed = text.replace(/^ +| +$/g, "");
    if (field === "DepartmentID" && typed === "") typed = String(c.defaultDepartment);
    return "The " + what + "s nearest " + typed + ": " + nearestOf(list, typed, field === "DepartmentID")
      .map(function (x) { return x[0] + (x[1] ? " " + x[1] : ""); }).join(", ") +
      " (the company has " + list.length + " " + what + (list.length === 1 ? "" : "s") + ").";
  }

  function load() {
    try { edits = JSON.parse(localStorage.getItem(storeKey) || "{}") || {}; } catch (x) { edits = {}; }
    if (typeof edits !== "object" || Array.isArray(edits)) edits = {};
  }
  function save() {
    try {
      if (Object.keys(edits).length) localStorage.setItem(storeKey, JSON.stringify(edits));
      else localStorage.removeItem(storeKey);
    } catch (x) {}
    status();
  }

  function status() {
    var edited = 0, left = 0;
    entries.forEach(function (e) {
      if (edits[e.n]) { ++edited; if (errorsOf(e) > 0) ++left; }
    });
    var s = document.getElementById("edit-status");
    if (s) s.textContent = edited === 0 ? "No entry edited yet."
      : edited + (edited === 1 ? " entry" : " entries") + " edited" +
        (left ? ", " + left + " of them still with errors." : ", none with errors left.");
    root.setAttribute("data-edited", String(edited));
    // Only the rows whose mark changes are touched: a page of many entries stays quick.
    var marked = {};
    Object.keys(edits).forEach(function (n) { if (byNumber[n] !== undefined) marked[byNumber[n]] = true; });
    for (var i = 0; i < rows.length; ++i) {
      var r = rows[i], want = marked[r.getAttribute("data-e")] === true;
      if (want !== r.hasAttribute("data-edited")) {
        if (want) r.setAttribute("data-edited", ""); else r.removeAttribute("data-edited");
      }
    }
  }

  function drawEditor(e, td) {
    var started = performance.now();
    var box = el("section", "editor");
    box.appendChild(el("h3", null, "Correct this entry"));
    var f = originalFields(e);
    if (e.b === undefined && e.fields.length === 0) {
      box.appendChild(el("p", "why", edit.noRecord));
      td.appendChild(box);
      return;
    }
    var grid = el("div", "fields");
    var inputs = [], says = [];
    var first = -1;
    var wrong = {};
    e.err.forEach(function (x) { if (x[0]) wrong[x[0] - 1] = true; });
    edit.columns.forEach(function (c, i) {
      var label = el("label", "field");
      label.setAttribute("for", "edit-" + i);
      label.textContent = c.name + (c.width ? " (" + c.width + " wide)" : "") + (c.field ? "" : " (not read)");
      // A value with a line break is shown whole: an input would drop the break.
      var input = el(/[\r\n]/.test(textsOf(e)[i]) ? "textarea" : "input");
      if (input.tagName === "TEXTAREA") input.rows = 2;
      input.id = "edit-" + i;
      input.setAttribute("data-col", String(i));
      input.value = textsOf(e)[i];
      input.spellcheck = false;
      input.autocomplete = "off";
      if (c.field === "DepartmentID") input.setAttribute("list", "list-departments");
      if (c.field === "BuyerID") input.setAttribute("list", "list-buyers");
      var said = el("div", "said");
      said.id = "said-" + i;
      said.setAttribute("aria-live", "polite");
      input.setAttribute("aria-describedby", said.id);
      grid.appendChild(label);
      grid.appendChild(input);
      grid.appendChild(said);
      inputs.push(input);
      says.push(said);
      if (first < 0 && c.field && wrong[edit.fields[c.field].ef]) first = i;
    });
    if (f.length > edit.columns.length) {
      var extra = f.slice(edit.columns.length).map(function (x) { return x.text; }).filter(function (t) { return t !== ""; });
      if (extra.length) {
        var drop = el("label", "whole");
        var tick = el("input");
        tick.type = "checkbox";
        tick.id = "drop-extra";
        tick.checked = !!(edits[e.n] && edits[e.n].whole);
        drop.appendChild(tick);
        drop.appendChild(document.createTextNode(" leave out the values beyond the last column: " + extra.join(", ")));
        box.appendChild(drop);
        tick.addEventListener("change", function () {
          var mine = edits[e.n] || (edits[e.n] = {});
          if (tick.checked) mine.whole = true; else delete mine.whole;
          if (!Object.keys(mine).length) delete edits[e.n];
          save();
        });
      }
    }
    box.appendChild(grid);
    function show() {
      var texts = inputs.map(function (x) { return x.value; });
      var found = checkEntry(e, texts);
      says.forEach(function (s, i) {
        s.textContent = "";
        var list = found[i] || [];
        s.className = "said" + (list.some(function (t) { return !isNote(t); }) ? " bad" : list.length ? " note" : "");
        list.forEach(function (t) {
          var p = el("p", isNote(t) ? "note-text" : "error-text", t.replace(/^note:/, ""));
          s.appendChild(p);
        });
        var c = edit.columns[i];
        if (list.some(function (t) { return !isNote(t); }) && c.field) {
          var hint = hintOf(c.field, texts[i]);
          if (hint) s.appendChild(el("p", "hint", hint));
        }
        inputs[i].setAttribute("aria-invalid", list.some(function (t) { return !isNote(t); }) ? "true" : "false");
      });
    }
    inputs.forEach(function (input, i) {
      input.addEventListener("input", function () {
        var orig = f[i] ? f[i].text : "";
        var mine = edits[e.n] || (edits[e.n] = {});
        if (input.value === orig) delete mine[i]; else mine[i] = input.value;
        if (!Object.keys(mine).length) delete edits[e.n];
        show();
        save();
      });
    });
    show();
    td.appendChild(box);
    if (first < 0) first = 0;
    td.focusFirst = inputs[first];
    root.setAttribute("data-edit-ms", String(Math.round(performance.now() - started)));
  }

  // ---- The file ------------------------------------------------------------------------------
  function recordBytes(e) {
    var f = originalFields(e), mine = edits[e.n];
    if (!mine && e.b !== undefined) return e.b;
    var texts = textsOf(e);
    if (edit.kind === "sdf") {
      var line = "";
      for (var i = 0; i < edit.columns.length; ++i) {
        var c = edit.columns[i];
        if (mine && mine[i] !== undefined) {
          var b = fieldBytes({ width: c.width || 0 }, texts[i]);
          if (b === null) return null;
          line += b;
        } else {
          var o = f[i];
          var w = c.width || 0;
          var orig = o ? e.b.slice(o.from, o.to) : "";
          while (orig.length < w && i < edit.columns.length - 1) orig += " ";
          line += orig;
        }
      }
      return line + (f.rest || "");
    }
    var d = edit.kind === "del" || edit.kind === "book" ? "," : edit.delimiter;
    var source = e.b !== undefined ? e.b : "";
    var parts = [];
    var count = mine && mine.whole ? edit.columns.length : Math.max(f.length, edit.columns.length);
    for (var k = 0; k < count; ++k) {
      if (mine && mine[k] !== undefined) {
        var nb = fieldBytes(f[k] || { quote: "" }, texts[k]);
        if (nb === null) return null;
        parts.push(nb);
      } else if (f[k]) {
        parts.push(source.slice(f[k].from, f[k].to));
      } else {
        parts.push("");
      }
    }
    return parts.join(d);
  }

  function download() {
    var include = document.getElementById("include-errors").checked;
    var out = [edit.head || ""], taken = 0, left = 0, unwritable = [];
    entries.forEach(function (e) {
      if (errorsOf(e) > 0) { ++left; if (!include) return; }
      var bytes = recordBytes(e);
      if (bytes === null) { unwritable.push(e.n); return; }
      out.push(bytes + "\r\n");
      ++taken;
    });
    var said = document.getElementById("download-said");
    if (unwritable.length) {
      said.textContent = "Not written: entries " + unwritable.join(", ") + " hold a character the file's character set (" + edit.fileCharset + ") has not.";
      return;
    }
    if (taken === 0) {
      said.textContent = "No entry to write: every entry still has errors (tick \u201cinclude entries that still have errors\u201d to write them all the same).";
      return;
    }
    if (edit.kind === "del" || edit.kind === "sdf") out.push("\x1a");
    var s = out.join(""), bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
    var url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    var a = document.createElement("a");
    a.href = url;
    a.download = edit.file;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
    said.textContent = taken + (taken === 1 ? " entry" : " entries") + " written to " + edit.file +
      (left && !include ? "; " + left + " left out, still with errors." : ".");
    root.setAttribute("data-downloaded", String(taken));
  }

  if (edit) {
    load();
    var dl = document.getElementById("download");
    if (dl) dl.addEventListener("click", download);
    var discard = document.getElementById("discard");
    if (discard) discard.addEventListener("click", function () {
      edits = {};
      save();
      if (openIndex >= 0) { var i = openIndex; closeEntry(); openEntry(i); }
    });
    window.addEventListener("storage", function (ev) { if (ev.key === storeKey) { load(); status(); } });
  }
)JS";

// Opens and closes entries, sorts, and keeps the view in the address's hash, so a reload or a
// shared hash restores it. The detail row is not among the sorted rows, so sortBy closes it before
// moving them; ties keep the rows' first order, also when descending. The field filter's "f:"
// prefix is cut off in the hash and put back on reading. fromHash runs after the datalists are
// made and the edit marks are set, and data-state becomes "ready" after that, so the table first
// appears already filtered.
constexpr std::string_view kScriptEnd = R"JS(
  function closeEntry() {
    if (!detail) return;
    var row = detail.previousElementSibling;
    if (row) row.removeAttribute("aria-expanded");
    detail.remove();
    detail = null;
    openIndex = -1;
    root.removeAttribute("data-open");
  }

  function openEntry(index, row) {
    closeEntry();
    if (!row) {
      for (var i = 0; i < rows.length && !row; ++i)
        if (Number(rows[i].getAttribute("data-e")) === index && !rows[i].hidden) row = rows[i];
      for (i = 0; i < rows.length && !row; ++i)
        if (Number(rows[i].getAttribute("data-e")) === index) row = rows[i];
    }
    if (!row) return;
    var e = entries[index];
    detail = el("tr", "detail");
    var td = el("td");
    td.colSpan = heads.length;
    detail.appendChild(td);
    var started = performance.now();
    drawEntry(e, td);
    row.parentNode.insertBefore(detail, row.nextSibling);
    row.setAttribute("aria-expanded", "true");
    openIndex = index;
    // The field in error first, once the entry stands in the page.
    if (td.focusFirst) td.focusFirst.focus({ preventScroll: true });
    void detail.offsetHeight;
    root.setAttribute("data-open", String(e.n));
    root.setAttribute("data-open-ms", String(Math.round(performance.now() - started)));
  }

  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function sortBy(column, descending) {
    closeEntry();
    var numeric = heads[column].hasAttribute("data-numeric");
    var keyed = rows.map(function (r, i) {
      var text = r.cells[column].textContent;
      return { r: r, i: i, k: numeric ? (parseInt(text, 10) || 0) : text };
    });
    keyed.sort(function (a, b) {
      var c = numeric ? a.k - b.k : collator.compare(a.k, b.k);
      if (descending) c = -c;
      return c !== 0 ? c : a.i - b.i;
    });
    var frag = document.createDocumentFragment();
    keyed.forEach(function (x) { frag.appendChild(x.r); });
    tbody.appendChild(frag);
    heads.forEach(function (h, i) {
      if (i === column) h.setAttribute("aria-sort", descending ? "descending" : "ascending");
      else h.removeAttribute("aria-sort");
    });
    sortColumn = column;
    sortDescending = descending;
  }

  function readHash() {
    var s = {};
    location.hash.replace(/^#/, "").split("&").forEach(function (kv) {
      if (!kv) return;
      var at = kv.indexOf("=");
      var k = at < 0 ? kv : kv.slice(0, at), v = at < 0 ? "" : kv.slice(at + 1);
      try { s[decodeURIComponent(k)] = decodeURIComponent(v.replace(/\+/g, " ")); } catch (x) {}
    });
    return s;
  }

  function writeHash() {
    var parts = [];
    if (message.value) parts.push("message=" + encodeURIComponent(message.value));
    if (field.value) parts.push("field=" + encodeURIComponent(field.value.slice(2)));
    if (search.value) parts.push("q=" + encodeURIComponent(search.value));
    if (sortColumn >= 0)
      parts.push("sort=" + heads[sortColumn].getAttribute("data-key") + (sortDescending ? "-" : ""));
    if (openIndex >= 0) parts.push("open=" + entries[openIndex].n);
    try {
      history.replaceState(null, "", parts.length ? "#" + parts.join("&") : location.pathname + location.search);
    } catch (x) {}
  }

  function choose(select, value) {
    select.value = value;
    if (select.value !== value) select.value = "";
  }

  function fromHash() {
    var s = readHash();
    choose(message, s.message || "");
    choose(field, s.field !== undefined ? "f:" + s.field : "");
    search.value = s.q || "";
    var started = performance.now();
    apply();
    root.setAttribute("data-filter-ms", String(Math.round(performance.now() - started)));
    if (s.sort) {
      var down = s.sort.slice(-1) === "-", key = down ? s.sort.slice(0, -1) : s.sort;
      heads.forEach(function (h, i) { if (h.getAttribute("data-key") === key) sortBy(i, down); });
    }
    if (s.open !== undefined && byNumber[s.open] !== undefined) openEntry(byNumber[s.open]);
    else closeEntry();
  }

  message.addEventListener("change", function () { apply(); writeHash(); });
  field.addEventListener("change", function () { apply(); writeHash(); });
  search.addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { apply(); writeHash(); }, 150);
  });
  heads.forEach(function (h, i) {
    h.addEventListener("click", function () {
      sortBy(i, sortColumn === i ? !sortDescending : false);
      writeHash();
    });
  });
  tbody.addEventListener("click", function (event) {
    var row = event.target.closest("tr");
    if (!row || row.parentNode !== tbody || row === detail) return;
    var index = Number(row.getAttribute("data-e"));
    if (openIndex === index && detail && detail.previousElementSibling === row) closeEntry();
    else openEntry(index, row);
    writeHash();
  });
  window.addEventListener("hashchange", fromHash);

  if (edit) {
    var editStarted = performance.now();
    // The valid departments and buyers, offered as an input is typed.
    [["list-departments", edit.company.departments], ["list-buyers", edit.company.buyers]].forEach(function (l) {
      var list = el("datalist");
      list.id = l[0];
      l[1].forEach(function (x) {
        var o = el("option");
        o.value = x[0];
        o.label = x[1];
        list.appendChild(o);
      });
      document.body.appendChild(list);
    });
    status();
    root.setAttribute("data-edit-start-ms", String(Math.round(performance.now() - editStarted)));
  }
  fromHash();
  // The table is laid out once, now that its rows are filtered, and only then is it ready.
  root.setAttribute("data-state", "ready");
  void document.getElementById("errors").offsetHeight;
  root.setAttribute("data-ready-ms", String(Math.round(performance.now())));
})();
)JS";

// Escapes both the name and the value, so callers pass plain text; text that is already escaped
// would show its entities.
void Fact(std::ostream& out, std::string_view name, std::string_view value) {
    out << "<dt>" << HtmlEscaped(name) << "</dt><dd>" << HtmlEscaped(value) << "</dd>\n";
}

// The run's counts, where its rejected entries are, how to post them again once corrected, and
// the tools that correct them in the page.
void WhatTheRunDid(std::ostream& out, const RejectsPageSource& source) {
    out << "<section id=\"run\">\n<h2>What the run did</h2>\n";
    // The counts are optional: when the source has none, the page says why they may be missing
    // instead of showing zeros.
    if (source.counts) {
        const RejectsPageSource::Counts& c = *source.counts;
        out << "<p id=\"run-counts\">" << c.read << (c.read == 1 ? " entry" : " entries")
            << " read: " << c.posted << " posted (" << c.created << " created, " << c.updated
            << " updated), " << c.rejected << " rejected, " << c.noted
            << " posted with a note.</p>\n";
    } else {
        out << "<p id=\"run-counts\">The rejects file does not say how many entries were read "
               "and posted: the run did not read its import to the end (see the report's "
               "closing note), or an earlier version wrote it.</p>\n";
    }
    if (!source.rejectedEntriesFile.empty())
        out << "<p>The rejected entries file: <code id=\"rejected-file\">"
            << HtmlEscaped(source.rejectedEntriesFile) << "</code></p>\n";
    // The same condition decides in WriteRejectsPage whether the data gets its "edit" member. The
    // ids written here are the ones the script looks up, so renaming one means changing the script
    // as well.
    if (!source.editJson.empty()) {
        out << "<div class=\"tools\">\n<button type=\"button\" id=\"download\">Download corrected "
               "file</button>\n<label><input type=\"checkbox\" id=\"include-errors\"> include "
               "entries that still have errors</label>\n<button type=\"button\" id=\"discard\">"
               "Discard edits</button>\n<span id=\"edit-status\" aria-live=\"polite\"></span>\n"
               "<span id=\"download-said\" aria-live=\"polite\"></span>\n</div>\n"
            << "<p class=\"howto\">Open an entry to correct it: each value is checked as you type "
               "against the company as it was when this page was made. Whether an entry creates "
               "or updates an item needs the stored items and is not checked here; the posting "
               "checks everything again. The edits are kept in this browser until they are "
               "discarded.</p>\n";
        // The command is written only beside the tools, since it posts the file that the download
        // button makes.
        if (!source.postCommand.empty())
            out << "<p>Then post the downloaded file, from the folder the browser saved it "
                   "in:</p>\n"
                // A page is UTF-8: a path that is not (bytes of another code page) is shown
                // with those bytes read as Latin-1.
                << "<pre id=\"post-command\">"
                << HtmlEscaped(Utf8WithBytesOf(Charset::kLatin1, source.postCommand)) << "</pre>\n";
    } else if (!source.editNote.empty()) {
        // Shown in place of the tools when there is no edit data. If there is no note either, the
        // section ends without a word on correcting.
        out << "<p class=\"why\" id=\"edit-note\">" << HtmlEscaped(source.editNote) << "</p>\n";
    }
    out << "</section>\n";
}

}  // namespace

// Escapes both kinds of quote as well, so the result fits in element text and in attribute values.
// It works byte by byte, which leaves UTF-8 intact, since the five characters are ASCII and do not
// occur inside a longer sequence.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    // Room for some growth to save reallocations; a text with many special characters still grows
    // as needed.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ScriptSafeJson(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            // The three bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older JavaScript
            // takes for line ends inside a string.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the second and third byte of the sequence; the loop's own step takes care of
            // the first.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The browser hashes exactly what stands between the tags, so the text given here must be what is
// written there byte for byte. One newline added around it on output would make the browser refuse
// the script or style.
std::string CspHashSource(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return "'none'";  // no hash: the page's script is refused rather than any script allowed
    // Base64 makes four characters of every three bytes begun, and EVP_EncodeBlock adds a NUL. For
    // the 32 bytes of SHA-256 that is 4 * 11 + 1 = 45.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                  static_cast<int>(length));
    // The count returned leaves out the NUL, so the string is cut to 44 characters; the NUL would
    // otherwise end up inside the policy.
    base64.resize(static_cast<std::size_t>(std::max(0, n)));
    return "'sha256-" + base64 + "'";
}

ExceptionReportReader::ExceptionReportReader(const OpenLines& open) : lines_(open()) {
    // The header: a note (or an empty line), the company, the date and the title, the rule.
    std::array<std::string, 3> before;  // the three lines before the one read, by count % 3
    // Counts the lines ahead of the rule. Taken modulo 3 it is the slot for the next line, so the
    // array keeps the last three however many came before.
    std::size_t count = 0;
    std::string line;
    bool ruled = false;
    // The source may be null, for a report that could not be opened; the reader then has no lines,
    // and next returns false at once.
    while (lines_ && lines_->next(line)) {
        Tidy(line);
        if (line == kHeaderRule) {
            ruled = true;
            break;
        }
        before[count % 3] = std::move(line);
        ++count;
    }
    if (ruled && count >= 3) {
        report_.headerNote = Trimmed(before[(count - 3) % 3]);
        report_.company = Trimmed(before[(count - 2) % 3]);
        const std::string& dated = before[(count - 1) % 3];
        // If the title is not in the line, find gives npos and the whole line is taken as the
        // date.
        report_.printedOn = Trimmed(std::string_view(dated).substr(0, dated.find(kTitle)));
    } else {
        // The search has used up lines, perhaps the whole report, so the source is opened afresh.
        // The opener must therefore give a new source from the beginning at each call.
        lines_ = open();  // no header: every line is read as the report's
    }
    // From here on line_ holds the next line not yet dealt with, and have_ says whether there is
    // one. Both this loop and next rely on that and leave it so.
    have_ = Line(line_);
    // Reads up to the first block, so company, date and header lines are known as soon as the
    // reader exists. The closing note and the count of noted entries may still change while blocks
    // are read.
    for (; have_ && !StartsBlock(line_); have_ = Line(line_)) {
        if (StartsWith(line_, kInterrupted))
            report_.closingNote = line_;
        else if (!Trimmed(line_).empty())
            report_.headerLines.push_back(line_);
    }
}

bool ExceptionReportReader::Line(std::string& line) {
    // A line that was read ahead and put back comes first. It came through this method, so it is
    // already tidied. There is room for one such line, which is as far as next looks ahead.
    if (pending_) {
        line = std::move(*pending_);
        pending_.reset();
        return true;
    }
    if (!lines_ || !lines_->next(line)) return false;
    Tidy(line);
    return true;
}

// Fills block with the next rejected entry, passing over entries posted with a note, and returns
// false once the report ends. The block is cleared for skipped entries too, so it holds nothing of
// use after false.
bool ExceptionReportReader::next(ReportEntryBlock& block) {
    while (have_) {
        // The interruption line may come after some blocks, so it is looked for here as well as in
        // the constructor.
        if (StartsWith(line_, kInterrupted)) report_.closingNote = line_;
        if (!StartsBlock(line_)) {
            have_ = Line(line_);
            continue;
        }
        const bool noted = StartsWith(line_, kPostedHeading);
        // Callers pass the same block again and again, and may have moved its contents away;
        // without this, screen lines or an entry number of the previous entry could remain.
        block = ReportEntryBlock{};
        block.unreadable = line_ == kUnreadable;
        // The screen images run from the heading to the errors section; the block to its
        // closing rule.
        if (!noted && !block.unreadable) {
            for (; have_; have_ = Line(line_)) {
                // A screen image may itself contain the words of the errors heading, so the
                // heading counts only with its rule on the next line. Otherwise it is kept as a
                // screen line.
                if (line_ == kErrorsHeading) {
                    std::string after;
                    if (Line(after)) {
                        const bool errors = after == kErrorsRule;
                        // The line read ahead is put back whether or not it is the rule; if it is
                        // not, it may be a screen line or the closing rule and has to be looked at
                        // in its turn.
                        pending_ = std::move(after);
                        if (errors) break;
                    }
                }
                if (line_ == kClosingRule) break;
                block.screen.push_back(line_);
                const std::string_view t = Trimmed(line_);
                // The first line that reads as a number wins: "Entry: 17" leaves " 17" after six
                // characters and gives 17. Later lines that begin the same way do not change it.
                if (!block.entry && StartsWith(t, "Entry:")) {
                    const std::string_view digits = Trimmed(t.substr(6));
                    std::int64_t n = 0;
                    const char* end = digits.data() + digits.size();
                    const auto read = std::from_chars(digits.data(), end, n);
                    // The digits must be the whole rest of the line and not negative, so "17a"
                    // leaves the entry without a number. Such a block is later matched to a
                    // rejected entry by its order alone.
                    if (!digits.empty() && read.ec == std::errc() && read.ptr == end && n >= 0)
                        block.entry = n;
                }
            }
            // Blank lines ahead of the errors section are not part of the image, and a block of
            // nothing but blank lines ends up with an empty screen.
            while (!block.screen.empty() && Trimmed(block.screen.back()).empty())
                block.screen.pop_back();
        }
        while (have_ && line_ != kClosingRule) have_ = Line(line_);
        // Steps over the closing rule so that line_ is again the next line to look at. If the
        // report breaks off inside a block, have_ becomes false here, yet the block collected so
        // far is still returned.
        have_ = have_ && Line(line_);
        if (!noted) return true;
        // A noted entry does not end the call: it is counted, and the loop goes on to look for a
        // rejected one.
        ++report_.notedEntries;
    }
    return false;
}

// Each call of the result starts again at the first line, which the reader needs when it finds no
// header, and WriteRejectsPage for its second reading. The view is captured, not the text, so the
// text must outlive the opener and what it opens.
OpenLines LinesOf(std::string_view text) {
    return [text] { return std::make_unique<TextLines>(text); };
}

ParsedReport ParseExceptionReport(std::string_view text) {
    ExceptionReportReader reader(LinesOf(text));
    std::vector<ReportEntryBlock> rejected;
    for (ReportEntryBlock block; reader.next(block);) rejected.push_back(std::move(block));
    // Taken after the loop on purpose: the closing note and the number of noted entries are
    // complete only when the blocks have been read to the end.
    ParsedReport report = reader.read();
    report.rejected = std::move(rejected);
    return report;
}

void WriteRejectsCsvHeading(std::ostream& out, bool lines, bool rows) {
    // The second column is named by what the import has: "Row" for worksheets alone, "Line or row"
    // for a mixture, and "Line" otherwise, also when there are no entries.
    const std::string_view place = rows && lines ? "Line or row" : rows ? "Row" : "Line";
    for (const std::string_view heading :
         {std::string_view("Entry"), place, std::string_view("Item ID"), std::string_view("Field"),
          std::string_view("Value"), std::string_view("Message")}) {
        if (heading != "Entry") out << ',';
        CsvField(out, heading);
    }
    out << "\r\n";
}

// The order of the cells must stay that of WriteRejectsCsvHeading. Numbers go out directly, as
// they need neither quotes nor an apostrophe, while texts go through CsvField.
void WriteRejectsCsvRow(std::ostream& out, const RejectsRow& r) {
    out << r.entry << ',';
    // A place that is not known, 0 or less, gives an empty cell, not a number that looks like a
    // line.
    if (r.line > 0) out << r.line;
    out << ',';
    CsvField(out, r.itemId.value_or(""));
    out << ',';
    CsvField(out, FieldCell(r));
    out << ',';
    // A value missing from the import and one that was empty both give an empty cell here; the
    // page tells them apart.
    CsvField(out, r.value.value_or(""));
    out << ',';
    CsvField(out, r.message);
    out << "\r\n";
}

void WriteRejectsCsv(std::ostream& out, const RejectsData& data) {
    bool lines = false, rows = false;
    // The rows are gone through once ahead of the heading, because its second column depends on
    // whether any of them come from a worksheet, a text file, or both.
    for (const RejectsRow& r : data.rows) (r.worksheet ? rows : lines) = true;
    WriteRejectsCsvHeading(out, lines, rows);
    for (const RejectsRow& r : data.rows) WriteRejectsCsvRow(out, r);
}

// Returns false as soon as a reading of the rows fails, with error as the feed left it. The first
// reading comes before any output, so a failure there writes nothing; after a later one the page
// is incomplete and the caller must discard it. The parts go out in a fixed order: shared lines,
// entries and edit data, then header, filters, table and, last, the script.
bool WriteRejectsPage(std::ostream& out, const RejectsPageFeed& feed,
                      const RejectsPageSource& source, std::string& error) {
    // What the whole rejects file says first: its entries and errors, what names their places,
    // and each kind of message and each field, with how many errors it has.
    std::int64_t entryCount = 0, errorCount = 0;
    // Empty until the first row, so that the first entry is counted whatever its number is.
    std::optional<std::int64_t> lastEntry;
    bool byLine = false, byRow = false;
    std::map<std::string, std::pair<std::string, std::size_t>> kinds;
    std::map<std::string, std::size_t> fields;
    if (!feed.rows(
            [&](const RejectsRow& r) {
                // Counts changes of the entry number, the same rule by which ForEachEntry forms
                // its groups, so the total shown agrees with the number of entries in the data.
                if (!lastEntry || *lastEntry != r.entry) ++entryCount;
                lastEntry = r.entry;
                ++errorCount;
                (r.worksheet ? byRow : byLine) = true;
                auto& kind = kinds[MessageKey(r)];
                // The catalogue is asked only for the first error with this key; later ones just
                // raise the count. If the catalogue lacks the message, the text of that first
                // error therefore names the whole kind.
                if (kind.second++ == 0) kind.first = MessageKind(r);
                // An entry rejected as a whole has an empty field name and is counted under that;
                // the filter gives it a name of its own.
                ++fields[r.field];
            },
            error))
        return false;
    // The same choice of words as the CSV heading, here for the title of the table's second
    // column.
    const std::string place = byRow && byLine ? "Line or row" : byRow ? "Row" : "Line";

    // The report is read twice beside the rejects file: for the screen lines that entries share,
    // which the page's data lists before its entries, then for the entries.
    std::unique_ptr<ExceptionReportReader> shared;
    if (feed.report) shared = std::make_unique<ExceptionReportReader>(feed.report);
    // Points into the reader, not to a copy. The company and header lines can be used at once, but
    // the closing note and noted count are filled in while the reader runs to the end, so they are
    // written after that.
    const ParsedReport* report = shared ? &shared->read() : nullptr;

    const std::string style(kStyle);
    // Joined once, so the text that is hashed for the policy and the text written at the end of
    // the page are the same string.
    const std::string script =
        std::string(kScriptStart) + std::string(kEditScript) + std::string(kScriptEnd);
    const std::string title = "Rejected entries of " + source.exceptionsName +
                              (report && !report->company.empty() ? " - " + report->company : "");
    // The policy stands in the head ahead of the style and the data. It refuses anything loaded
    // from elsewhere and admits one script and one style by their hashes, so event handler
    // attributes would not run. The entries element has the type application/json: the browser
    // does not execute it, so it needs no hash.
    out << "<!DOCTYPE html>\n<html lang=\"en\" data-state=\"loading\">\n<head>\n"
        << "<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        << "script-src " << CspHashSource(script) << "; style-src " << CspHashSource(style)
        << "; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << HtmlEscaped(title) << "</title>\n"
        << "<style>" << style
        << "</style>\n"
        // The data before the table: a long text after a long table is slow to take in.
        << "<script type=\"application/json\" id=\"entries\">{\"rawHeading\":"
        << ScriptSafeJson(LineJson(Json("Its line in the import"))) << ",\"lines\":[";

    // The entries with their screen images: the report's blocks of rejected entries stand in
    // the order of the rejects file's entries; a block that names another entry ends the match
    // (the report and the rejects file are not of the same run from there on).
    ScreenLineIndex index(feed.indexedLineBytes);
    if (shared) {
        // matching covers the pairing of blocks with entries and first the commas. Once matching
        // is false no more blocks are paired, since blocks shifted by one would show an entry the
        // screens of another.
        bool matching = true, first = true;
        if (!ForEachEntry(
                feed,
                [&](std::size_t, const std::vector<RejectsRow>& rows) {
                    ReportEntryBlock block;
                    // One block is taken for each entry. The order of the tests matters: after the
                    // match has ended, next is not called, and the remaining blocks are left for
                    // the loop that reads out the report.
                    if (!matching || !shared->next(block)) {
                        matching = false;
                        return;
                    }
                    // A block that names no entry is accepted by its position alone; only one with
                    // a different number ends the match.
                    if (block.entry && *block.entry != rows.front().entry) {
                        matching = false;
                        return;
                    }
                    // Leaves just this entry without lines. Its block has been used up, so the
                    // next entry still meets its own block.
                    if (block.unreadable || block.screen.empty()) return;
                    for (const Json& line : DrawnScreen(block.screen)) {
                        const std::string json = LineJson(line);
                        // Lines already held are skipped, so each shared line is written once. A
                        // line the full index refuses is not written either, which keeps the
                        // places given out equal to the positions in the array; the second reading
                        // puts such a line into its entry instead.
                        if (index.find(json) || !index.add(json)) continue;
                        // Written right after it was added. The comma goes ahead of all lines but
                        // the first, as it is not known here whether another will follow.
                        out << (first ? "" : ",") << ScriptSafeJson(json);
                        first = false;
                    }
                },
                error))
            return false;
        // The rest of the report, for its notes and the entries it posted with a note.
        for (ReportEntryBlock block; shared->next(block);) {
        }
    }
    out << "],\"entries\":[";

    std::unique_ptr<ExceptionReportReader> blocks;
    if (feed.report) blocks = std::make_unique<ExceptionReportReader>(feed.report);
    // Without a report there is nothing to pair; blocks is then null, and this flag keeps it from
    // being used below.
    bool matching = blocks != nullptr;
    if (!ForEachEntry(
            feed,
            [&](std::size_t k, const std::vector<RejectsRow>& rows) {
                const RejectsRow& first = rows.front();
                Json e;
                e["n"] = first.entry;
                // null says that the import gave no item ID, which differs from an empty one: the
                // script leaves the item out of the heading only for null.
                e["item"] = first.itemId ? Json(*first.itemId) : Json(nullptr);
                std::string at;
                if (first.line > 0)
                    at = (first.worksheet ? "Row " : "Line ") + Number(first.line) + " of " +
                         feed.importFile;
                else
                    at = "In " + feed.importFile;
                if (first.offset) at += " (byte offset " + Number(*first.offset) + ")";
                e["at"] = at;
                e["raw"] = first.raw;
                // Present only when the feed gives a length; the script then says how long the
                // line really is and that just its start is shown.
                if (first.rawLength) e["cut"] = *first.rawLength;
                Json errors = Json::array();
                for (const RejectsRow& r : rows) {
                    // An error gets a marker number only if it names a field and its error field
                    // lies in 0 to 254. Others get 0, which the script shows without a marker and
                    // counts as an error of the entry as a whole.
                    const bool marked = !r.field.empty() && r.errorField >= 0 && r.errorField < 255;
                    // Adds 1 so that the number is the one printed in the report: error field 2 is
                    // stored as 3 and finds the messages for "^3".
                    errors.push_back(Json::array({marked ? r.errorField + 1 : 0, r.message}));
                }
                e["err"] = std::move(errors);
                // An entry whose record cannot be had simply has no "b", and the script shows the
                // edit data's note in place of an empty form.
                if (source.record) {
                    // The bytes as the characters of their codes, so that every one comes back
                    // as it is.
                    if (const std::optional<std::string> bytes = source.record(k, first))
                        e["b"] = ToUtf8(Charset::kLatin1, *bytes);
                }
                ReportEntryBlock block;
                bool found = false;
                // Pairs blocks and entries by the same rules as the first reading. The two must be
                // changed together, or entries would be paired here whose lines were never offered
                // to the index.
                if (matching) {
                    found = blocks->next(block);
                    // The block belongs to another entry, so it must not be shown for this one;
                    // this entry and those after it get the reason text instead.
                    if (found && block.entry && *block.entry != first.entry) {
                        matching = false;
                        found = false;
                    }
                }
                if (found && !block.unreadable && !block.screen.empty()) {
                    // A line of the index by its place; one past it as it stands.
                    Json screen = Json::array();
                    // The screen is drawn afresh instead of being kept from the first reading, so
                    // the images of a long report are not all held in memory.
                    for (Json& line : DrawnScreen(block.screen)) {
                        // A drawn line is a text or an array, so a number in its place can only be
                        // a reference to the shared lines. Repeated frame lines thus cost a few
                        // digits in each entry.
                        if (const auto at = index.find(LineJson(line)))
                            screen.push_back(*at);
                        else
                            screen.push_back(std::move(line));
                    }
                    e["scr"] = std::move(screen);
                } else if (found) {
                    // The block was found and belongs to this entry, but it is unreadable or has
                    // an empty screen.
                    e["why"] =
                        std::string(kUnreadable) + ": the report shows no screen images of it.";
                } else {
                    // Two different reasons: the report was there but the match had ended or its
                    // blocks had run out, or there was no report at all, and the source's note
                    // says why.
                    e["why"] = blocks ? "The exception report holds no block of this entry."
                                      : "No screen images: " + source.reportNote;
                }
                // The index is 0 only for the first entry, so it also decides the comma. The order
                // written here is the order the table's data-e refers to.
                out << (k ? "," : "") << ScriptSafeJson(LineJson(e));
            },
            error))
        return false;
    out << "]";
    // The edit data must be valid JSON, as the parser throws on anything else. Writing it out
    // again after parsing gives it the same one-line form and escaping as the rest of the data.
    if (!source.editJson.empty())
        out << ",\"edit\":" << ScriptSafeJson(LineJson(Json::parse(source.editJson)));
    out << "}</script>\n</head>\n<body>\n<header>\n"
        << "<h1>Rejected entries of " << HtmlEscaped(source.exceptionsName) << "</h1>\n"
        << "<dl class=\"facts\">\n";
    if (report && !report->company.empty()) Fact(out, "Company", report->company);
    Fact(out, "Import", feed.importFile);
    Fact(out, "Layout", feed.layout);
    if (!feed.descriptionFile.empty()) Fact(out, "Field description", feed.descriptionFile);
    Fact(out, "Run date", feed.runDate + (feed.trial ? " (a trial run: nothing was posted)" : ""));
    Fact(out, "Rejects file", source.rejectsFile);
    // Stands in for the report's own facts when there was none, with the source's explanation.
    if (!report) Fact(out, "Exception report", source.reportNote);
    out << "</dl>\n<ul class=\"counts\">\n"
        << "<li><b id=\"count-entries\">" << entryCount << "</b>rejected entries</li>\n"
        << "<li><b id=\"count-errors\">" << errorCount << "</b>errors</li>\n";
    // Known by now because the first reader was run to the end of the report; earlier the count
    // would have been too low.
    if (report)
        out << "<li><b id=\"count-noted\">" << report->notedEntries
            << "</b>entries posted with a note (in the exception report)</li>\n";
    out << "</ul>\n";
    WhatTheRunDid(out, source);
    if (report && (!report->headerLines.empty() || !report->closingNote.empty())) {
        out << "<div class=\"notes\">\n";
        for (const std::string& line : report->headerLines)
            out << "<p>" << HtmlEscaped(Trimmed(line)) << "</p>\n";
        if (!report->closingNote.empty())
            out << "<p>" << HtmlEscaped(report->closingNote) << "</p>\n";
        out << "</div>\n";
    }
    out << "</header>\n";

    // The filters: each kind of message and each field, with how many errors it has.
    std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> kindList(kinds.begin(),
                                                                                      kinds.end());
    // The kinds arrive sorted by key and are put in order of their texts for the list. A stable
    // sort keeps different messages with the same text in key order, so the page comes out the
    // same each time.
    std::stable_sort(kindList.begin(), kindList.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    out << "<div class=\"controls\">\n<label>Message <select id=\"message\">"
        << "<option value=\"\">All messages</option>";
    // The option's value is the key that table rows carry in data-m. The number is that of errors,
    // so an entry with two errors of one kind counts twice.
    for (const auto& [key, kind] : kindList)
        out << "<option value=\"" << HtmlEscaped(key) << "\">" << HtmlEscaped(kind.first) << " ("
            << kind.second << ")</option>";
    out << "</select></label>\n<label>Field <select id=\"field\">"
        << "<option value=\"\">All fields</option>";
    // The "f:" in front keeps the filter for the entry as a whole, whose field name is empty,
    // apart from the empty value that means all fields. The rows' data-f has the same prefix, and
    // the script strips it for the address.
    for (const auto& [name, count] : fields)
        out << "<option value=\"f:" << HtmlEscaped(name) << "\">"
            << HtmlEscaped(name.empty() ? "(the entry as a whole)" : name) << " (" << count
            << ")</option>";
    out << "</select></label>\n<label>Search <input id=\"search\" type=\"search\" "
           "placeholder=\"item ID, value, text\"></label>\n"
        << "<span id=\"shown\" aria-live=\"polite\"></span>\n</div>\n";

    // The order of the columns is used elsewhere: the style picks cells by their number, sorting
    // reads the cell below the clicked heading, and data-key names the column in the address's
    // hash. data-numeric makes a column sort as numbers, so that 10 comes after 9.
    out << "<table id=\"errors\">\n<colgroup><col class=\"c-entry\"><col class=\"c-line\">"
           "<col class=\"c-item\"><col class=\"c-field\"><col class=\"c-value\">"
           "<col class=\"c-message\"></colgroup>\n"
        << "<thead><tr><th data-key=\"entry\" data-numeric>Entry</th><th data-key=\"line\" "
           "data-numeric>"
        << HtmlEscaped(place)
        << "</th><th data-key=\"item\">Item ID</th><th data-key=\"field\">Field</th>"
           "<th data-key=\"value\">Value read</th><th data-key=\"message\">Message</th></tr>"
           "</thead>\n<tbody id=\"rows\">\n";
    // The rows are read once more and not kept from before, so that the table of a long rejects
    // file need not fit in memory.
    if (!ForEachEntry(
            feed,
            [&](std::size_t k, const std::vector<RejectsRow>& rows) {
                for (const RejectsRow& r : rows) {
                    // data-e holds the index of the entry, not its number. Rows of the same entry
                    // share it, and a click on any of them opens that entry.
                    out << "<tr data-e=\"" << k << "\" data-m=\"" << MessageKey(r)
                        << "\" data-f=\"f:" << HtmlEscaped(r.field) << "\"><td>" << r.entry
                        << "</td><td>";
                    if (r.line > 0) out << r.line;
                    out << "</td><td>" << HtmlEscaped(r.itemId.value_or("")) << "</td><td>"
                        << HtmlEscaped(r.field) << "</td>";
                    // An empty value gives an empty cell; one missing from the import says so,
                    // provided the error names a field. An error of the entry as a whole has no
                    // value to speak of, and its cell stays blank.
                    if (r.value)
                        out << "<td>" << HtmlEscaped(*r.value) << "</td>";
                    else if (!r.field.empty())
                        out << "<td class=\"absent\">not in the import</td>";
                    else
                        out << "<td></td>";
                    out << "<td>" << HtmlEscaped(r.message) << "</td></tr>\n";
                }
            },
            error))
        return false;
    // The script comes after the table because it collects the rows as soon as it runs. Nothing
    // may be put between the tags and the text, not even a newline, as the hash covers just the
    // text.
    out << "</tbody>\n</table>\n<script>" << script << "</script>\n</body>\n</html>\n";
    return true;
}

// For rows already in memory: wraps them in a feed and uses the streaming version. The report is
// text here, and an empty one counts as none.
void WriteRejectsPage(std::ostream& out, const RejectsData& data, const RejectsPageSource& source,
                      std::string_view report) {
    RejectsPageFeed feed;
    feed.importFile = data.importFile;
    feed.layout = data.layout;
    feed.descriptionFile = data.descriptionFile;
    feed.runDate = data.runDate;
    feed.trial = data.trial;
    // Holds a reference to data, which is enough because the feed does not outlive this call. It
    // can be called again and again, as the page needs, and gives the same rows each time.
    feed.rows = [&data](const std::function<void(const RejectsRow&)>& visit, std::string&) {
        for (const RejectsRow& r : data.rows) visit(r);
        return true;
    };
    // With feed.report left unset, the page shows the source's note where screen images would be.
    if (!report.empty()) feed.report = LinesOf(report);
    // The rows above cannot fail to be read, so there is no message to pass on and the result is
    // not looked at.
    std::string ignored;
    WriteRejectsPage(out, feed, source, ignored);
}

}  // namespace itpost
