// The field table: built from the field description file, matched against the known item field
// names, and stepped through as the fields of a record are read.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "import/item_fields.h"
#include "import/reader.h"

namespace itpost {

namespace {

constexpr std::string_view kFieldNameList =
    "ItemID,Description,ItemType,UnitCost,SuggestedRetail,Taxable,VendorID,VendorPart,"
    "Manufacturer,MfrPartNumber,DepartmentID,BarCode,StockingUnit,SellingMultiple,SellingUnit,"
    "PurchaseMultiple,PurchaseUnit,StockUnitPrice,SellingUnitPrice,BuyerID,UserCategory,"
    "UserClass,UserGroup,SpiffGroup,SpiffAmount,CommissionGroup,RoyaltyGroup,FloorGroup,"
    "PhysicalCountGroup,CoopGroup,ReceiveSerialNumbers";

// The names in this order are the field ids of kItemFields.
constexpr bool NamesAreTheFieldList(std::string_view names) {
    for (int id = 1; id <= kItemFieldCount; ++id) {
        const std::string_view name = kItemFields[static_cast<std::size_t>(id)].name;
        if (!names.starts_with(name)) return false;
        names.remove_prefix(name.size());
        if (id < kItemFieldCount) {
            if (!names.starts_with(',')) return false;
            names.remove_prefix(1);
        }
    }
    return names.empty();
}
static_assert(NamesAreTheFieldList(kFieldNameList) && kFieldNameList.size() == 385);

}  // namespace

const std::string_view kItemFieldNames = kFieldNameList;

namespace {

constexpr std::string_view kBuildLabel = "BuildFT";
constexpr std::size_t kMaxRecord = 81;  // characters of a record before its comment
constexpr std::size_t kMaxName = 32;
constexpr std::size_t kMaxPattern = 20;
constexpr std::size_t kLinePiece = 4096;  // read size for description lines
constexpr std::size_t kKeptLine = 4096;   // characters of a description line kept
constexpr std::int16_t kMaxFields = 32767;

// Reads one whole line of the description file, however long (a comment may be of any length):
// the pieces ReadLine gives for a long line are joined again, the first kKeptLine characters
// kept. ended is set once the file has ended inside a line, so the next call reports the end.
void ReadDescriptionLine(FileHandle fd, std::string& line, bool& ended, Status& status) {
    line.clear();
    if (ended) {
        status = st::kNotFound;
        return;
    }
    char piece[kLinePiece];
    std::size_t length = 0;
    ReadLine(fd, sizeof piece, piece, length, status);
    if (status != st::kOk) return;
    line.append(piece, length);
    while (length == sizeof piece) {  // no line end in the piece: the line goes on
        Status more;
        ReadLine(fd, sizeof piece, piece, length, more);
        if (more == st::kNotFound) {
            ended = true;
            break;
        }
        if (more != st::kOk) {
            status = more;
            return;
        }
        if (line.size() < kKeptLine) line.append(piece, std::min(length, kKeptLine - line.size()));
    }
}

bool IsComment(const std::string& line) {
    return line.empty() || line[0] == ';';
}

std::string_view TrimView(std::string_view s) {
    std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

// The line of the file at each of the ascending positions, counted from 1 as an editor counts
// them (CR LF, LF and CR each end a line): the line reader takes two line ends in a row for one,
// so it cannot count them. 0 for a position the file could not be read to.
std::vector<std::int32_t> EditorLines(FileHandle fd, const std::vector<FilePosition>& at) {
    std::vector<std::int32_t> lines(at.size(), 0);
    Status status = st::kOk;
    RewindFile(fd, status);
    std::int32_t line = 1;
    FilePosition position = 0;
    std::size_t k = 0;
    bool afterCR = false;
    char block[8192];
    while (status == st::kOk && k < at.size()) {
        std::size_t n = sizeof block;
        ReadBlock(fd, block, n, status);
        for (std::size_t i = 0; status == st::kOk && i < n; ++i, ++position) {
            while (k < at.size() && at[k] <= position) lines[k++] = line;
            const char c = block[i];
            if (c == '\n' && !afterCR) ++line;
            if (c == '\r') ++line;
            afterCR = c == '\r';
        }
    }
    while (status == st::kNotFound && k < at.size()) lines[k++] = line;
    return lines;
}

}  // namespace

void ImportReader::BuildFT(std::string_view descriptionFileName, std::int16_t& fieldCount,
                           Status& status) {
    status = st::kOk;
    fieldCount = 0;
    FileHandle fd = kNoFile;
    OpenTextFile(std::string(descriptionFileName), kOpenRead, fd, status);
    if (status != st::kOk) return;

    // Counting pass. A read error ends it with that error rather than reading on for ever.
    std::string line;
    bool ended = false;
    std::int32_t count = 0;
    while (true) {
        ReadDescriptionLine(fd, line, ended, status);
        if (status == st::kNotFound) break;
        if (status != st::kOk) break;
        if (!IsComment(line) && ++count > kMaxFields) {
            status = st::kNoMemory;  // no table of that size
            break;
        }
    }
    fieldCount = static_cast<std::int16_t>(std::min<std::int32_t>(count, kMaxFields));
    if (status == st::kNotFound) RewindFile(fd, status);
    Status own;
    if (status != st::kOk) {
        CloseTextFile(fd, own);
        return;
    }

    if (count == 0) {
        // A table of no entries obtains no memory.
        MessageParams params{};
        host_.showMessage(13, 0, params, kBuildLabel);
        status = 1;
        CloseTextFile(fd, own);
        return;
    }
    fields_.assign(static_cast<std::size_t>(count), FieldEntry{});
    tableBuilt_ = true;

    ended = false;
    std::vector<FilePosition> starts;  // where each record read begins
    bool bad = false;
    for (FieldEntry& entry : fields_) {
        FilePosition start = 0;
        do {
            Status told;
            TellPosition(fd, start, told);
            ReadDescriptionLine(fd, line, ended, status);
        } while (status == st::kOk && IsComment(line));
        // A read error, or a file that lost records since it was counted, ends the build.
        if (status != st::kOk) break;
        starts.push_back(start);
        ParseFieldDescription(entry, line, status);
        if (status != st::kOk) {
            bad = true;
            break;
        }
    }
    const std::vector<std::int32_t> lines = EditorLines(fd, starts);
    for (std::size_t i = 0; i < lines.size() && i < fields_.size(); ++i) fields_[i].line = lines[i];
    if (bad) ShowBadDescription(line, lines.back());

    if (datePattern_.empty()) datePattern_.assign("MM/DD/YY");
    datePattern_.upper();
    CloseTextFile(fd, own);  // its status must not hide a failure of the build
}

void ImportReader::ParseFieldDescription(FieldEntry& entry, std::string_view record,
                                         Status& status) {
    status = st::kOk;
    entry.name.clear();
    entry.given.clear();
    entry.width = 0;

    std::size_t semicolon = record.find(';');
    if (semicolon != std::string_view::npos) record = record.substr(0, semicolon);
    if (record.size() > kMaxRecord) {
        status = st::kNotFound;
        return;
    }

    std::array<std::string_view, 3> tokens{};
    std::string_view rest = record;
    for (std::string_view& token : tokens) {
        std::size_t comma = rest.find(',');
        token = TrimView(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    std::string_view name = tokens[0], width = tokens[1], pattern = tokens[2];

    // A table layout's header names its columns: a name alone says which one to read.
    const bool nameAlone = width.empty() && pattern.empty() && IsTableLayout(layout_);
    if (name.empty() || name.size() > kMaxName || (width.empty() && !nameAlone)) {
        status = st::kNotFound;
        return;
    }
    for (char c : width) {
        if (c < '0' || c > '9') {
            status = st::kNotFound;
            return;
        }
    }
    if (!pattern.empty()) {
        int m = 0, d = 0, y = 0;
        for (char c : pattern) {
            char u = AsciiUpper(c);
            m += u == 'M';
            d += u == 'D';
            y += u == 'Y';
        }
        if (m != 2 || d != 2 || (y != 2 && y != 4) || pattern.size() > kMaxPattern) {
            status = st::kNotFound;
            return;
        }
    }
    std::int16_t value = 0;
    if (!nameAlone && host_.textToInt16(width, value) != st::kOk) {  // a width beyond 32767
        status = st::kNotFound;
        return;
    }

    entry.name.assign(name);
    entry.given = entry.name;
    entry.name.upper();
    entry.width = value;
    if (!pattern.empty()) {
        datePattern_.assign(pattern);
        patternGiven_ = true;
    }
}

void ImportReader::ShowBadDescription(std::string_view record, std::int32_t line) {
    host_.openWindow(2, 6, 79, 12);
    host_.writeTextAt(1, 2, "Bad field table description record");
    host_.writeTextAt(1, 3, "\x19 \x19 \x19");
    // Beside the arrows that point at the record: where it stands in the file.
    if (line > 0)
        host_.writeTextAt(8, 3, "line " + std::to_string(line) + " of the field description file");
    host_.writeTextAt(
        1, 5, record.empty() ? std::string_view("<Empty Input Record>") : record.substr(0, 60));
    host_.showText("Import request will be aborted");
    host_.closeWindow();
}

void ImportReader::MatchFieldNames(std::string_view names) {
    int k = 0;
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t comma = names.find(',', start);
        std::size_t end = comma == std::string_view::npos ? names.size() : comma;
        ++k;
        Text<40> name = Text<40>::From(names.substr(start, end - start));
        name.upper();
        for (FieldEntry& entry : fields_) {
            if (entry.name.view() == name.view()) {
                entry.id = static_cast<std::int16_t>(k);
                break;
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

namespace {

// A name as the nearest field name compares it: upper case, without blanks, '_' and '-'.
std::string NameKey(std::string_view name) {
    std::string key;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '-') key.push_back(AsciiUpper(c));
    return key;
}

}  // namespace

std::size_t Slips(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

std::string_view NearestFieldName(std::string_view name) {
    const std::string key = NameKey(name);
    if (key.empty()) return {};
    // One slip for a short name, one more for every four letters, three at most: "Taxble" is
    // Taxable, "Price" is no field's.
    const std::size_t allowed = std::clamp<std::size_t>(key.size() / 4, 1, 3);
    std::string_view best;
    std::size_t bestSlips = allowed + 1;
    std::string_view names = kItemFieldNames;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view known = names.substr(0, comma);
        const std::size_t slips = Slips(key, NameKey(known));
        if (slips < bestSlips) {
            best = known;
            bestSlips = slips;
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return best;
}

std::vector<ImportReader::SkippedFieldName> ImportReader::SkippedFieldNames() const {
    std::vector<SkippedFieldName> out;
    if (IsTableLayout(layout_) && csvOptions_.header) return out;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The note of each name, kept at the name's first entry.
    std::vector<std::size_t> noteOf(fields_.size(), kNone);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldEntry& entry = fields_[i];
        std::size_t first = 0;
        while (first < i && fields_[first].name.view() != entry.name.view()) ++first;
        if (first < i) {
            // A name given again: a field name read at its first entry gets its note now, an
            // unknown name's note takes one more line.
            std::size_t& note = noteOf[first];
            if (note == kNone) {
                SkippedFieldName s;
                s.given = fields_[first].given.str();
                s.lines.push_back(fields_[first].line);
                s.repeated = true;
                out.push_back(std::move(s));
                note = out.size() - 1;
            }
            out[note].lines.push_back(entry.line);
            continue;
        }
        if (entry.id != 0) continue;
        SkippedFieldName s;
        s.given = entry.given.str();
        s.lines.push_back(entry.line);
        s.nearest = std::string(NearestFieldName(s.given));
        // A field the file names already is not what was meant.
        for (const FieldEntry& other : fields_)
            if (other.id != 0 && NameKey(other.name.view()) == NameKey(s.nearest))
                s.nearest.clear();
        out.push_back(std::move(s));
        noteOf[i] = out.size() - 1;
    }
    return out;
}

int ImportReader::CurrentFieldId() const {
    if (static_cast<std::size_t>(currentField_) >= fields_.size()) return 0;
    return fields_[static_cast<std::size_t>(currentField_)].id;
}

void ImportReader::SkipField() {
    bool bad, cut;
    ReadFieldText(kScratchCapacity, bad, cut);
}

std::string ImportReader::GivenFieldName(int id) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // A CSV header's column is named whole, as the header spells it.
        if (fields_[i].id == id)
            return i < columnNames_.size() ? ColumnName(i) : fields_[i].given.str();
    }
    return {};
}

std::vector<ImportReader::ImportColumn> ImportReader::ImportColumns() const {
    std::vector<ImportColumn> columns;
    columns.reserve(fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        ImportColumn c;
        c.name = i < columnNames_.size() ? ColumnName(i) : fields_[i].given.str();
        c.id = fields_[i].id;
        c.width = layout_ == kLayoutSDF ? fields_[i].width : 0;
        columns.push_back(std::move(c));
    }
    return columns;
}

std::string ImportReader::FieldNameOf(int id) {
    for (const FieldEntry& entry : fields_) {
        if (entry.id == id) return entry.name.str();
    }
    return host_.numberText(id);
}

}  // namespace itpost
