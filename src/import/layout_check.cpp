#include "import/layout_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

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
    bool quotes = false;  // it holds a double quote
};

std::vector<Record> Delimiters(std::string_view bytes, bool whole, char delimiter) {
    std::vector<Record> records;
    Record n;
    bool quoted = false, empty = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;
            n.quotes = true;
        }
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
    if (layout == "DEL" || layout == "CSV") {
        const char delimiter = layout == "DEL" ? ',' : check.delimiter;
        if (description.fields < 3) return {};
        // A record holding no delimiter, or (DEL, whose texts are quoted) a record without quotes
        // holding fewer than half the delimiters its fields need: a fixed-width line with a
        // comma or two in a description is not taken for a delimited one.
        const int fewest = layout == "DEL" ? std::max(1, (description.fields - 1) / 2) : 1;
        const std::vector<Record> records = Delimiters(head, whole, delimiter);
        const auto few = static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(), [fewest](const Record& r) {
                return r.delimiters == 0 || (!r.quotes && r.delimiters < fewest);
            }));
        if (!Most(few, records.size())) return {};
        const std::string name =
            delimiter == '|' ? std::string("'|' characters") : KindText(std::string(1, delimiter));
        return refused + "a delimited (" + layout +
               ") file: " + Percent(few, records.size(), "records") + " hold " +
               (fewest == 1 ? "no " + name
                            : "no quotes and fewer than " + std::to_string(fewest) + " " + name) +
               ", though the field description names " + std::to_string(description.fields) +
               " fields; this looks like a fixed-width file: try --layout SDF" +
               (layout == "CSV" ? " (or --delimiter for another delimiter)" : "") + force;
    }
    return {};
}

}  // namespace itpost
