#include "import/layout_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "host/codepage.h"
#include "import/reader.h"

namespace itpost {

namespace {

struct Description {
    int fields = 0;
    long width = 0;  // the widths summed: an SDF entry's characters
};

// The records of a field description file as the reader takes them: NAME,WIDTH[,PATTERN], ';'
// starting a comment. A record the reader would refuse is not counted; it refuses it itself.
Description ReadDescription(const std::string& path) {
    Description d;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find(';'));
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::size_t at = line.find_first_not_of(" \t", comma + 1);
        long width = 0;
        bool digits = false;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && width < 1000000) {
            width = width * 10 + (line[at++] - '0');
            digits = true;
        }
        if (!digits) continue;
        ++d.fields;
        d.width += width;
    }
    return d;
}

std::string Head(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kLayoutCheckBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The first lines, without their line ends; the last one only when the file ended there.
std::vector<std::string_view> Lines(std::string_view bytes, bool whole) {
    std::vector<std::string_view> lines;
    while (!bytes.empty() && lines.size() < static_cast<std::size_t>(kLayoutCheckRecords)) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos && !whole) break;
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\x1A'))
            line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The delimiters of each record outside double quotes, as a delimited file's fields are parted:
// a record goes on over a line end inside quotes. Empty records are not counted; the last one
// only when the file ended there.
struct Record {
    int delimiters = 0;
};

std::vector<Record> Delimiters(std::string_view bytes, bool whole, char delimiter) {
    std::vector<Record> records;
    Record n;
    bool quoted = false, empty = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted) {
            if (!empty) records.push_back(n);
            if (records.size() >= static_cast<std::size_t>(kLayoutCheckRecords)) return records;
            n = Record{};
            empty = true;
            continue;
        }
        if (c != '\r' && c != '\x1A') empty = false;
        n.delimiters += !quoted && c == delimiter;
    }
    if (whole && !empty) records.push_back(n);
    return records;
}

bool Most(std::size_t count, std::size_t of) {
    return of > 0 && count * 100 >= of * static_cast<std::size_t>(kLayoutCheckShare);
}

// The number of commas most records hold, when it is 2 or more and they are most of them; with
// how many hold it.
int CommonCommas(const std::vector<Record>& records, std::size_t& holding) {
    std::map<int, std::size_t> counts;
    for (const Record& r : records) ++counts[r.delimiters];
    for (const auto& [commas, count] : counts)
        if (commas >= 2 && Most(count, records.size())) {
            holding = count;
            return commas;
        }
    return 0;
}

// The line where the first record that goes on over a line end inside double quotes starts, as
// a CSV file's records do: a quote at the start of a field opens a value that runs up to the
// quote followed by a comma or a line end, "" inside it being one quote. A DEL record ends with
// its line, so such a record would be posted as two entries, each of them half of it. A value
// whose closing quote is followed by anything else is no CSV value, and DEL's own reading of it
// stands. 0 when none of the first records does so.
long QuotedOverLineEnd(std::string_view bytes, bool whole) {
    long line = 1, opened = 0;
    int records = 0;
    bool quoted = false, spans = false, fieldStart = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '\n') {
                ++line;
                spans = true;
            } else if (c == '"') {
                if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                    ++i;
                    continue;
                }
                const bool last = i + 1 == bytes.size();
                const char next = last ? '\n' : bytes[i + 1];
                quoted = false;
                if ((next == ',' || next == '\r' || next == '\n') && (!last || whole) && spans)
                    return opened;
                fieldStart = false;
            }
            continue;
        }
        if (c == '\n') {
            ++line;
            fieldStart = true;
            if (++records >= kLayoutCheckRecords) return 0;
            continue;
        }
        if (fieldStart && c == '"') {
            quoted = true;
            spans = false;
            opened = line;
        }
        fieldStart = c == ',';
    }
    return 0;
}

// Whether a line is laid out as a fixed-width one: fields padded with blanks to their widths
// leave runs of two blanks or more between texts, where a delimited line parts its values with
// commas (blanks beside a comma are only a value's own, and are trimmed). A quoted value of a
// DEL line (one opening a field with a double quote or an apostrophe) is passed over whole.
// Such a line holds two runs at least, and either is about as long as an entry of the field
// description (from half to twice its width, as SDF takes lines) or holds more runs than commas.
bool PaddedLikeFixedWidth(std::string_view line, long width) {
    int runs = 0, commas = 0;
    std::size_t blanks = 0;
    char before = 0;  // the character before the current blanks (0: the line's start)
    bool fieldStart = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            ++blanks;
            fieldStart = false;
            continue;
        }
        if (fieldStart && (c == '"' || c == '\'')) {
            const std::size_t close = line.find(c, i + 1);
            i = close == std::string_view::npos ? line.size() - 1 : close;
        }
        if (blanks >= 2 && before != 0 && before != ',' && c != ',') ++runs;
        blanks = 0;
        commas += c == ',';
        fieldStart = c == ',';
        before = c;
    }
    if (runs < 2) return false;
    const long n = static_cast<long>(line.size());
    return (width > 0 && n * 2 >= width && n <= width * 2) || runs > commas;
}

// What a file is, from its first bytes, when it is one of the kinds that are no text of lines.
std::string Kind(std::string_view bytes) {
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
        // The name of the archive's first part (a local file header: its length at 26, the
        // name at 30) tells the kind of workbook its makers write; another ZIP archive is left
        // to the workbook reader, which says what it is.
        if (bytes.size() < 30) return "ZIP";
        const std::size_t length = static_cast<unsigned char>(bytes[26]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(bytes[27]))
                                       << 8;
        const std::string_view name = bytes.substr(30, length);
        if (name == "mimetype")
            return bytes.substr(30 + length, 60)
                               .find("application/vnd.oasis.opendocument.spreadsheet") == 0
                       ? "ODS"
                       : "ZIP";
        for (std::string_view part : {"[Content_Types].xml", "_rels/", "xl/", "docProps/"})
            if (name.substr(0, part.size()) == part) return "XLSX";
        return "ZIP";
    }
    if (ImportReader::HasWorksheetSignature(bytes)) return "TBX";
    if (bytes.substr(0, 7) == "TABLE\r\n" || bytes.substr(0, 6) == "TABLE\n") return "DIF";
    if (bytes.find('\0') != std::string_view::npos) return "binary";
    return {};
}

std::string KindText(const std::string& kind) {
    if (kind == "ODS") return "an ODS workbook: try --layout ODS";
    if (kind == "XLSX") return "an XLSX workbook: try --layout XLSX";
    if (kind == "TBX") return "a worksheet file: try --layout TBX";
    if (kind == "DIF") return "a DIF file: try --layout DIF";
    if (kind == "ZIP") return "a ZIP archive";
    if (kind == "binary") return "no text file";
    if (kind == ",") return "commas";
    if (kind == ";") return "semicolons";
    if (kind == "\t") return "tabs";
    return kind;
}

std::string Percent(std::size_t count, std::size_t of, const char* what = "lines") {
    return std::to_string(count) + " of the first " + std::to_string(of) + " " + what;
}

}  // namespace

std::string CheckImportLayout(const LayoutCheck& check) {
    // A FIFO or a device is read once, by the run: looking at it first would take its records.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(check.importPath, ec)) return {};
    const std::string head = Head(check.importPath);
    if (head.empty()) return {};  // an empty import posts nothing
    const std::string kind = Kind(head);
    const std::string& layout = check.layout;
    const bool whole = head.size() < kLayoutCheckBytes;  // the whole file was read
    const std::string refused = "the import file " + check.importPath + " does not look like ";
    const std::string force = "; nothing was posted (--force posts it as " + layout + " anyway)";

    if (layout == "TBX" || layout == "XLSX" || layout == "ODS") {
        if (kind == layout || (kind == "ZIP" && layout != "TBX")) return {};
        const std::string what =
            layout == "TBX" ? "a worksheet file (TBX)" : std::string("an ") + layout + " workbook";
        std::string is;
        if (!kind.empty())
            is = KindText(kind);
        else if (std::size_t n = 0; CommonCommas(Delimiters(head, whole, ','), n) > 0)
            is = "a comma-delimited text file: try --layout CSV or DEL";
        else
            is = "a text file";
        return refused + what + ": it is " + is + force;
    }
    if (layout == "DIF") return {};  // the reader knows DIF's header best
    // Lines of text: a file of another kind says what it is.
    if (!kind.empty() && kind != "binary")
        return refused + "a text file of lines (" + layout + "): it is " + KindText(kind) + force;

    const std::vector<std::string_view> lines = Lines(head, whole);
    if (lines.empty()) return {};
    const Description description =
        check.fieldsPath.empty() ? Description{} : ReadDescription(check.fieldsPath);

    if (layout == "SDF") {
        const std::vector<Record> records = Delimiters(head, whole, ',');
        std::size_t holding = 0;
        if (const int commas = CommonCommas(records, holding))
            return refused +
                   "a fixed-width (SDF) file: " + Percent(holding, records.size(), "records") +
                   " hold " + std::to_string(commas) +
                   " commas each; this looks like a comma-delimited file: try --layout CSV or "
                   "DEL" +
                   force;
        if (description.width > 0) {
            const auto off = static_cast<std::size_t>(
                std::count_if(lines.begin(), lines.end(), [&](std::string_view l) {
                    const long n = static_cast<long>(l.size());
                    return n * 2 < description.width || n > description.width * 2;
                }));
            if (Most(off, lines.size()))
                return refused + "a fixed-width (SDF) file: " + Percent(off, lines.size()) +
                       " are shorter than half or longer than twice the " +
                       std::to_string(description.width) +
                       " characters the field description gives an entry; check the field "
                       "description or the layout" +
                       force;
        }
        return {};
    }
    if (layout == "DEL") {
        if (const long line = QuotedOverLineEnd(head, whole))
            return refused + "a delimited (DEL) file: the quoted value opened in line " +
                   std::to_string(line) +
                   " goes on over its line end, as values of a CSV file do; DEL reads each line "
                   "as an entry of its own (each half of that record would be posted as one): "
                   "try --layout CSV" +
                   force;
        const auto padded = static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(),
            [&](std::string_view l) { return PaddedLikeFixedWidth(l, description.width); }));
        if (!Most(padded, lines.size())) return {};
        return refused + "a delimited (DEL) file: " + Percent(padded, lines.size()) +
               " hold fields padded with runs of blanks between their texts, as fixed-width "
               "lines do; this looks like a fixed-width file: try --layout SDF" +
               force;
    }
    if (layout == "CSV") {
        if (description.fields < 3) return {};
        const std::vector<Record> records = Delimiters(head, whole, check.delimiter);
        const auto none = static_cast<std::size_t>(std::count_if(
            records.begin(), records.end(), [](const Record& r) { return r.delimiters == 0; }));
        if (!Most(none, records.size())) return {};
        const std::string name = check.delimiter == '|' ? std::string("'|' characters")
                                                        : KindText(std::string(1, check.delimiter));
        return refused + "a delimited (CSV) file: " + Percent(none, records.size(), "records") +
               " hold no " + name + ", though the field description names " +
               std::to_string(description.fields) +
               " fields; this looks like a fixed-width file: try --layout SDF (or --delimiter "
               "for another delimiter)" +
               force;
    }
    return {};
}

namespace {

constexpr std::string_view kDelimiters = ",;\t|";

// A column name as the table layouts compare it: without blanks, '_' and '-', in upper case.
std::string FieldKey(std::string_view name) {
    std::string key;
    for (char c : name) {
        if (c == ' ' || c == '_' || c == '-' || c == '"') continue;
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
    return key;
}

bool IsFieldName(std::string_view name) {
    const std::string key = FieldKey(name);
    if (key.empty()) return false;
    std::string_view names = kItemFieldNames;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        if (FieldKey(names.substr(0, comma)) == key) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

// The first line of a text file, without its line end and a byte order mark.
std::string_view FirstLine(std::string_view head) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    const std::size_t end = head.find_first_of("\r\n");
    return head.substr(0, end);
}

// How many of the parts of line, parted by delimiter, are field names.
int FieldNamesParted(std::string_view line, char delimiter) {
    int names = 0;
    while (true) {
        const std::size_t at = line.find(delimiter);
        std::string_view part = line.substr(0, at);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        names += IsFieldName(part);
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + 1);
    }
    return names;
}

std::string DelimiterOption(char delimiter) {
    if (delimiter == '\t') return "tab";
    // Built by appending: GCC 12's release build warns (wrongly) of an overlapping copy when a
    // literal is joined to a temporary string with operator+.
    std::string option(1, '\'');
    option += delimiter;
    option += '\'';
    return option;
}

}  // namespace

std::string CsvReadingHint(const LayoutCheck& check, const CsvReading& reading) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(check.importPath, ec)) return {};
    const std::string head = Head(check.importPath);
    if (head.empty() || !Kind(head).empty()) return {};
    const std::string file = "the import file " + check.importPath;
    const std::string_view line = FirstLine(head);
    if (reading.header && line.find(check.delimiter) == std::string_view::npos) {
        for (char other : kDelimiters)
            if (other != check.delimiter && FieldNamesParted(line, other) >= 2)
                return file + " holds no " + DelimiterOption(check.delimiter) +
                       " in its header line, but " + DelimiterOption(other) +
                       " parts it into field names: try --delimiter " + DelimiterOption(other) +
                       "; nothing was posted";
    }
    if (reading.utf8) {
        const bool whole = head.size() < kLayoutCheckBytes;
        const std::vector<std::string_view> lines = Lines(head, whole);
        const auto bad = static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](std::string_view l) { return !IsValidUtf8(l); }));
        if (bad * 2 > lines.size())
            return file + ": " + Percent(bad, lines.size()) +
                   " hold bytes that are not valid UTF-8, the encoding given: it is written in "
                   "another (a spreadsheet of Windows saves windows-1252): try --encoding "
                   "windows-1252; nothing was posted";
    }
    return {};
}

DetectedLayout DetectImportLayout(const std::string& importPath) {
    DetectedLayout found;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(importPath, ec)) return found;
    const std::string head = Head(importPath);
    const std::string kind = Kind(head);
    if (kind == "XLSX" || kind == "ODS" || kind == "TBX" || kind == "DIF") {
        found.layout = kind;
        return found;
    }
    if (!kind.empty()) return found;
    const std::string_view line = FirstLine(head);
    int most = 1;
    for (char delimiter : kDelimiters) {
        const int names = FieldNamesParted(line, delimiter);
        if (names > most) {
            most = names;
            found.layout = "CSV";
            found.delimiter = delimiter;
        }
    }
    return found;
}

}  // namespace itpost
