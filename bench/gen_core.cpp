#include "gen_core.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ic/itemid.h"

namespace itpost::bench {

namespace {

constexpr int kPrefixWidth = 3;  // the item ID prefix width of the generated company

const char* const kReasonNames[] = {
    "none",           "bad_department", "bad_buyer",
    "unit_mismatch",  "negative_cost",  "unreadable_number",
    "asterisk_in_id", "no_description", "bad_group_code",
};
static_assert(std::size(kReasonNames) == static_cast<std::size_t>(Reason::kCount));

// Field positions in kFields.
enum FieldIndex : std::size_t {
    fItemID,
    fDescription,
    fItemType,
    fUnitCost,
    fSuggestedRetail,
    fTaxable,
    fVendorID,
    fVendorPart,
    fManufacturer,
    fMfrPartNumber,
    fDepartmentID,
    fBarCode,
    fStockingUnit,
    fSellingMultiple,
    fSellingUnit,
    fPurchaseMultiple,
    fPurchaseUnit,
    fStockUnitPrice,
    fSellingUnitPrice,
    fBuyerID,
    fUserCategory,
    fUserClass,
    fUserGroup,
    fSpiffGroup,
    fSpiffAmount,
    fCommissionGroup,
    fRoyaltyGroup,
    fFloorGroup,
    fPhysicalCountGroup,
    fCoopGroup,
    fReceiveSerialNumbers,
    fNotes,
};

struct Department {
    std::int16_t number;
    const char* prefix;
    const char* group;
    const char* nouns[8];
};

const Department kDepartments[] = {
    {10,
     "HT",
     "TOOLS",
     {"Claw hammer", "Adjustable wrench", "Screwdriver set", "Hacksaw", "Wood chisel",
      "Tape measure", "Spirit level", "Combination pliers"}},
    {20,
     "PL",
     "PLUMB",
     {"Copper pipe", "Ball valve", "Compression elbow", "Sink trap", "Tap washers", "PTFE tape",
      "Pipe clips", "Radiator valve"}},
    {30,
     "GD",
     "GARDEN",
     {"Garden hose", "Pruning shears", "Watering can", "Leaf rake", "Hand trowel", "Seed tray",
      "Hose reel", "Border fork"}},
};

const char* const kSizes[] = {"10 inch",  "16 oz",   "15 mm", "22 mm",   "25 m",
                              "set of 6", "2 litre", "large", "compact", "heavy duty"};
const char* const kFinishes[] = {"chrome", "brass", "steel", "green", "black", "galvanised"};
const char* const kMakers[] = {"Stanwick", "Brayford", "Kellmoor", "Ostrava", "Tidewell"};
const char kBuyers[] = {'J', 'M', 'R'};
const char* const kClasses[] = {"ABC", "STD", "PRO"};

std::string Amount(std::int64_t cents) {
    char buf[32];
    const char* sign = cents < 0 ? "-" : "";
    const std::int64_t a = cents < 0 ? -cents : cents;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", sign, static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return buf;
}

void SetText(FieldValue& f, std::string text) {
    f.text = std::move(text);
    f.isNumber = false;
    f.value = 0;
}

void SetAmount(FieldValue& f, std::int64_t cents) {
    f.text = Amount(cents);
    f.isNumber = true;
    f.value = static_cast<double>(cents) / 100.0;
}

void SetInteger(FieldValue& f, std::int64_t v) {
    f.text = std::to_string(v);
    f.isNumber = true;
    f.value = static_cast<double>(v);
}

std::string Digits(std::uint64_t v, int n) {
    std::string s(static_cast<std::size_t>(n), '0');
    for (int i = n - 1; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return s;
}

void Put(std::FILE* f, std::string_view s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f) != s.size())
        throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
}

void Close(std::FILE*& f) {
    if (!f) return;
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) {
        f = nullptr;
        throw std::runtime_error("cannot complete an output file");
    }
    f = nullptr;
}

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

const std::array<FieldDef, kFieldCount> kFields = {{
    {"ItemID", 21, false},
    {"Description", 40, false},
    {"ItemType", 1, false},
    {"UnitCost", 10, true},
    {"SuggestedRetail", 10, true},
    {"Taxable", 1, false},
    {"VendorID", 6, true},
    {"VendorPart", 20, false},
    {"Manufacturer", 10, false},
    {"MfrPartNumber", 20, false},
    {"DepartmentID", 4, true},
    {"BarCode", 15, false},
    {"StockingUnit", 4, false},
    {"SellingMultiple", 6, true},
    {"SellingUnit", 4, false},
    {"PurchaseMultiple", 6, true},
    {"PurchaseUnit", 4, false},
    {"StockUnitPrice", 10, true},
    {"SellingUnitPrice", 10, true},
    {"BuyerID", 1, false},
    {"UserCategory", 1, false},
    {"UserClass", 3, false},
    {"UserGroup", 6, false},
    {"SpiffGroup", 1, false},
    {"SpiffAmount", 8, true},
    {"CommissionGroup", 1, false},
    {"RoyaltyGroup", 1, false},
    {"FloorGroup", 1, false},
    {"PhysicalCountGroup", 1, false},
    {"CoopGroup", 1, false},
    {"ReceiveSerialNumbers", 1, false},
    {"Notes", 24, false},
}};

std::string_view ReasonName(Reason r) {
    const auto i = static_cast<std::size_t>(r);
    return i < std::size(kReasonNames) ? kReasonNames[i] : "?";
}

// ---- Generator ----------------------------------------------------------------------------------

Generator::Generator(const GenOptions& options)
    : options_(options), state_(options.seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    if (options_.entries < 0) throw std::invalid_argument("entries must not be negative");
    if (options_.existingPercent < 0 || options_.rejectedPercent < 0 ||
        options_.existingPercent + options_.rejectedPercent > 100)
        throw std::invalid_argument("the shares must be 0 to 100 percent together");
}

// splitmix64: small, fast and the same everywhere.
std::uint64_t Generator::Draw() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool Generator::Next(Entry& e) {
    if (next_ >= options_.entries) return false;
    e.index = next_++;
    const auto share = static_cast<int>(Below(100));
    if (share < options_.rejectedPercent)
        e.kind = EntryKind::kRejected;
    else if (share < options_.rejectedPercent + options_.existingPercent)
        e.kind = EntryKind::kUpdate;
    else
        e.kind = EntryKind::kNew;
    e.reason = Reason::kNone;
    FillValid(e);
    if (e.kind == EntryKind::kRejected) Spoil(e);

    ++counts_.entries;
    switch (e.kind) {
        case EntryKind::kNew:
            ++counts_.created;
            break;
        case EntryKind::kUpdate:
            ++counts_.updated;
            break;
        case EntryKind::kRejected:
            ++counts_.rejected;
            ++counts_.byReason[static_cast<std::size_t>(e.reason)];
            break;
    }
    return true;
}

void Generator::FillValid(Entry& e) {
    const std::size_t drawn = Below(std::size(kDepartments));
    // GD, HT, PL: the departments in the order of their prefixes.
    static constexpr std::size_t kByPrefix[] = {2, 0, 1};
    const Department& d =
        options_.ids == IdOrder::kOrdered
            ? kDepartments[kByPrefix[static_cast<std::size_t>(e.index * 3 / options_.entries)]]
            : kDepartments[drawn];
    auto& f = e.fields;
    e.department = d.number;
    e.buyer = kBuyers[Below(std::size(kBuyers))];

    // IDs are unique over the import: the entry's number after the department's prefix.
    const std::string id =
        std::string(d.prefix) + " " + Digits(static_cast<std::uint64_t>(e.index) + 1, 8);
    SetText(f[fItemID], id);
    e.storedId = Text<21>::From(id);
    NormaliseItemID(e.storedId, kPrefixWidth);

    std::string description = d.nouns[Below(8)];
    description += Below(3) ? ", " : " ";
    description += kSizes[Below(std::size(kSizes))];
    description += " ";
    description += kFinishes[Below(std::size(kFinishes))];
    if (description.size() > 40) description.resize(40);
    SetText(f[fDescription], description);
    SetText(f[fItemType], "T");

    const std::int64_t cost = 50 + static_cast<std::int64_t>(Below(50000));
    const std::int64_t retail = cost * (140 + static_cast<std::int64_t>(Below(61))) / 100;
    SetAmount(f[fUnitCost], cost);
    SetAmount(f[fSuggestedRetail], retail);
    SetText(f[fTaxable], Below(10) ? "Y" : "N");
    SetInteger(f[fVendorID], 1000 + static_cast<std::int64_t>(Below(99000)));
    SetText(f[fVendorPart], "VP" + Digits(Below(100000), 5) + "-" +
                                std::string(1, static_cast<char>('A' + Below(26))));
    SetText(f[fManufacturer], kMakers[Below(std::size(kMakers))]);
    SetText(f[fMfrPartNumber], Digits(Below(100), 2) + "-" + Digits(Below(1000), 3));
    SetInteger(f[fDepartmentID], d.number);
    SetText(f[fBarCode], "50" + Digits(Draw() % 100000000000ull, 11));
    SetText(f[fStockingUnit], "each");
    SetInteger(f[fSellingMultiple], 1);
    SetText(f[fSellingUnit], "each");
    static const int kPacks[] = {6, 12, 24};
    if (Below(3)) {
        SetInteger(f[fPurchaseMultiple], kPacks[Below(3)]);
        SetText(f[fPurchaseUnit], "box");
    } else {
        SetInteger(f[fPurchaseMultiple], 1);
        SetText(f[fPurchaseUnit], "each");
    }
    SetAmount(f[fStockUnitPrice], retail);
    SetAmount(f[fSellingUnitPrice], retail);
    SetText(f[fBuyerID], std::string(1, e.buyer));
    SetText(f[fUserCategory], std::string(1, static_cast<char>('A' + Below(5))));
    SetText(f[fUserClass], kClasses[Below(std::size(kClasses))]);
    SetText(f[fUserGroup], d.group);
    const bool spiff = Below(4) == 0;
    SetText(f[fSpiffGroup], spiff ? "S" : "");
    if (spiff)
        SetAmount(f[fSpiffAmount], 50);
    else
        SetText(f[fSpiffAmount], "");
    SetText(f[fCommissionGroup], std::string(1, static_cast<char>('A' + Below(3))));
    SetText(f[fRoyaltyGroup], "");
    SetText(f[fFloorGroup], std::string(1, static_cast<char>('1' + Below(3))));
    SetText(f[fPhysicalCountGroup], "Q");
    SetText(f[fCoopGroup], Below(2) ? "C" : "");
    SetText(f[fReceiveSerialNumbers], "N");
    SetText(f[fNotes], "catalogue page " + std::to_string(1 + Below(900)));
}

void Generator::Spoil(Entry& e) {
    // The reasons in turn, so that every import of some size has each of them.
    const auto n = static_cast<std::int64_t>(Reason::kCount) - 1;
    e.reason = static_cast<Reason>(1 + rejectedSoFar_++ % n);
    auto& f = e.fields;
    switch (e.reason) {
        case Reason::kBadDepartment:
            e.department = 99;
            SetInteger(f[fDepartmentID], 99);
            break;
        case Reason::kBadBuyer:
            e.buyer = 'Q';
            SetText(f[fBuyerID], "Q");
            break;
        case Reason::kUnitMismatch:
            SetText(f[fSellingUnit], "box");
            break;
        case Reason::kNegativeCost:
            SetAmount(f[fUnitCost], -1249);
            break;
        case Reason::kUnreadableNumber:
            SetText(f[fUnitCost], "12.4x");
            break;
        case Reason::kAsteriskInId: {
            std::string id = f[fItemID].text;
            id[id.find(' ') + 1] = '*';
            SetText(f[fItemID], id);
            break;
        }
        case Reason::kNoDescription:
            SetText(f[fDescription], "");
            break;
        case Reason::kBadGroupCode:
            SetText(f[fFloorGroup], "#");
            break;
        default:
            break;
    }
}

// ---- Writers
// --------------------------------------------------------------------------------------

std::FILE* OpenOutput(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}

DelWriter::DelWriter(const std::string& path) : f_(OpenOutput(path)) {}

void DelWriter::Write(const Entry& e) {
    line_.clear();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i) line_.push_back(',');
        const FieldValue& v = e.fields[i];
        if (v.text.empty()) continue;
        // Texts in double quotes, as a spreadsheet exports them; numbers (and a number field's
        // text that is not a number) as they stand.
        if (kFields[i].number) {
            line_ += v.text;
        } else {
            line_.push_back('"');
            line_ += v.text;
            line_.push_back('"');
        }
    }
    line_ += "\r\n";
    Put(f_, line_);
}

void DelWriter::Finish() {
    Close(f_);
}

SdfWriter::SdfWriter(const std::string& path) : f_(OpenOutput(path)) {}

void SdfWriter::Write(const Entry& e) {
    line_.clear();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const auto width = static_cast<std::size_t>(kFields[i].width);
        std::string_view t = e.fields[i].text;
        if (t.size() > width) t = t.substr(0, width);
        // Numbers right-aligned, texts left-aligned; the reader trims both.
        if (kFields[i].number) line_.append(width - t.size(), ' ');
        line_ += t;
        if (!kFields[i].number) line_.append(width - t.size(), ' ');
    }
    line_ += "\r\n";
    Put(f_, line_);
}

void SdfWriter::Finish() {
    Close(f_);
}

TbxWriter::TbxWriter(const std::string& path) : f_(OpenOutput(path)) {
    // The header: signature, row limit at 132, version 4 at 545, the offset w of the cell
    // records at 1408 (they start at 1408 + w).
    std::string header(1410, '\0');
    std::memcpy(header.data(), "Tabulorex ver.  ", 16);
    header[132] = static_cast<char>(0xFF);
    header[133] = static_cast<char>(0xFF);
    header[545] = 4;
    header[1408] = 2;
    header[1409] = 0;
    Put(f_, header);
}

void TbxWriter::Write(const Entry& e) {
    record_.clear();
    const int row = static_cast<int>(e.index % kRowCycle);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const FieldValue& v = e.fields[i];
        if (v.text.empty()) continue;  // an empty field has no cell
        std::string data;
        std::uint8_t kind = 0;
        if (v.isNumber) {
            kind = 1;
            std::uint64_t bits;
            std::memcpy(&bits, &v.value, sizeof bits);
            for (int b = 0; b < 8; ++b) data.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
            data.push_back('\0');
            data.push_back('\0');  // value kind 0: a number
        } else {
            data = v.text.substr(0, 236);
            data.push_back('\0');
        }
        const std::size_t k = data.size() <= 5 ? 0 : (data.size() - 5 + 7) / 8;
        data.resize(5 + 8 * k, '\0');
        record_.push_back(static_cast<char>(i));
        record_.push_back(static_cast<char>((row >> 8) & 0xFF));
        record_.push_back(static_cast<char>(row & 0xFF));
        record_.push_back(static_cast<char>(kind));
        record_.push_back('\0');
        record_.push_back(static_cast<char>(k));
        record_ += data;
    }
    Put(f_, record_);
}

void TbxWriter::Finish() {
    if (f_) Put(f_, std::string(6, '\x1A'));
    Close(f_);
}

CsvWriter::CsvWriter(const std::string& path) : DelWriter(path) {
    std::string header;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i) header.push_back(',');
        header += kFields[i].name;
    }
    Put(f_, header + "\r\n");
}

DifWriter::DifWriter(const std::string& path, std::int64_t entries) : f_(OpenOutput(path)) {
    std::string head = "TABLE\n0,1\n\"items\"\nVECTORS\n0," + std::to_string(kFieldCount) +
                       "\n\"\"\nTUPLES\n0," + std::to_string(entries + 1) +
                       "\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n";
    for (const FieldDef& f : kFields) head += std::string("1,0\n\"") + f.name + "\"\n";
    Put(f_, head);
}

void DifWriter::Write(const Entry& entry) {
    tuple_ = "-1,0\nBOT\n";
    for (const FieldValue& f : entry.fields) {
        if (f.isNumber) {
            tuple_ += "0," + f.text + "\nV\n";
        } else {
            tuple_ += "1,0\n\"";
            for (char c : f.text) {
                if (c == '"') tuple_.push_back('"');
                tuple_.push_back(c);
            }
            tuple_ += "\"\n";
        }
    }
    Put(f_, tuple_);
}

void DifWriter::Finish() {
    Put(f_, "-1,0\nEOD\n");
    Close(f_);
}

struct XlsxWriter::Book {
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
};

XlsxWriter::XlsxWriter(const std::string& path) : book_(new Book) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_->workbook = workbook_new_opt(path.c_str(), &options);
    if (!book_->workbook) throw std::runtime_error("cannot start " + path);
    book_->sheet = workbook_add_worksheet(book_->workbook, "Items");
    for (std::size_t i = 0; i < kFieldCount; ++i)
        worksheet_write_string(book_->sheet, 0, static_cast<lxw_col_t>(i), kFields[i].name,
                               nullptr);
}

XlsxWriter::~XlsxWriter() {
    if (book_->workbook) workbook_close(book_->workbook);
    delete book_;
}

void XlsxWriter::Write(const Entry& e) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const FieldValue& v = e.fields[i];
        if (v.text.empty()) continue;
        const auto col = static_cast<lxw_col_t>(i);
        if (v.isNumber)
            worksheet_write_number(book_->sheet, row_, col, v.value, nullptr);
        else
            worksheet_write_string(book_->sheet, row_, col, v.text.c_str(), nullptr);
    }
    ++row_;
}

void XlsxWriter::Finish() {
    const lxw_error e = workbook_close(book_->workbook);
    book_->workbook = nullptr;
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("xlsx: ") + lxw_strerror(e));
}

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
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
            default:
                out += c;
        }
    }
}

}  // namespace

OdsWriter::OdsWriter(const std::string& path)
    : path_(path), content_(path + ".content.xml"), f_(OpenOutput(content_)) {
    Put(f_,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
        "office:version=\"1.3\"><office:body><office:spreadsheet><table:table "
        "table:name=\"Items\"><table:table-column table:number-columns-repeated=\"" +
            std::to_string(kFieldCount) + "\"/>");
    std::vector<FieldValue> names(kFieldCount);
    std::vector<const FieldValue*> cells;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        names[i].text = kFields[i].name;
        cells.push_back(&names[i]);
    }
    Row(cells);
}

void OdsWriter::Row(const std::vector<const FieldValue*>& cells) {
    row_ = "<table:table-row>";
    std::size_t empty = 0;
    const auto flush = [&] {
        if (empty == 1) row_ += "<table:table-cell/>";
        if (empty > 1)
            row_ += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(empty) +
                    "\"/>";
        empty = 0;
    };
    for (const FieldValue* v : cells) {
        if (v->text.empty()) {
            ++empty;
            continue;
        }
        flush();
        if (v->isNumber) {
            row_ += "<table:table-cell office:value-type=\"float\" office:value=\"" + v->text +
                    "\" calcext:value-type=\"float\"><text:p>" + v->text + "</text:p>";
        } else {
            row_ +=
                "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\">"
                "<text:p>";
            AppendEscaped(row_, v->text);
            row_ += "</text:p>";
        }
        row_ += "</table:table-cell>";
    }
    row_ += "</table:table-row>";
    Put(f_, row_);
}

void OdsWriter::Write(const Entry& e) {
    std::vector<const FieldValue*> cells;
    for (std::size_t i = 0; i < kFieldCount; ++i) cells.push_back(&e.fields[i]);
    // Trailing empty cells are not written, as a spreadsheet leaves them out.
    while (!cells.empty() && cells.back()->text.empty()) cells.pop_back();
    Row(cells);
}

void OdsWriter::Finish() {
    Put(f_, "</table:table></office:spreadsheet></office:body></office:document-content>");
    Close(f_);
    int code = 0;
    zip_t* z = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (z == nullptr) throw std::runtime_error("cannot start " + path_);
    static const char kMime[] = "application/vnd.oasis.opendocument.spreadsheet";
    zip_source_t* mime = zip_source_buffer(z, kMime, sizeof kMime - 1, 0);
    zip_source_t* content = zip_source_file(z, content_.c_str(), 0, -1);
    zip_int64_t m = -1;
    if (mime == nullptr || content == nullptr || (m = zip_file_add(z, "mimetype", mime, 0)) < 0 ||
        zip_set_file_compression(z, static_cast<zip_uint64_t>(m), ZIP_CM_STORE, 0) != 0 ||
        zip_file_add(z, "content.xml", content, 0) < 0 || zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("ods: cannot write " + path_);
    }
    std::remove(content_.c_str());
}

void WriteFieldDescription(const std::string& path) {
    std::FILE* f = OpenOutput(path);
    Put(f,
        "; Generated import: one line per field, NAME,WIDTH (the width is read for SDF only)\r\n");
    for (const FieldDef& d : kFields)
        Put(f, std::string(d.name) + "," + std::to_string(d.width) + "\r\n");
    Close(f);
}

// ---- Company
// --------------------------------------------------------------------------------------

CompanyWriter::CompanyWriter(const std::string& path) : f_(OpenOutput(path)) {
    Put(f_, R"({
  "glStatus": {"companyName": "Benchmark Hardware Ltd", "reportText": "Benchmark Hardware",
               "ready": true},
  "fiscalCalendar": {
    "firstYearStart": "2025-01-01", "periodsPerYear": 12, "lastPeriod": 2, "state": 1,
    "periodStates": {"1": 2, "2": 2, "3": 2, "4": 2, "5": 2, "6": 2, "7": 2, "8": 2, "9": 2,
                     "10": 2, "11": 2, "12": 2, "13": 2, "14": 2, "33": 3},
    "numbering": "sequential"
  },
  "icStatus": {"itemIdPrefixWidth": 3, "safetyFactorA": "1.65", "safetyFactorB": "1.28",
               "defaultDepartment": 10, "periodEndDate": "2026-03-31", "periodNumber": 15,
               "setupStage": 4, "numberOfLocations": 3},
  "departments": [
    {"number": 10, "name": "Hand Tools", "basicStockTime": 30, "leadTime": 14,
     "salesProjectionCategory": "Straight Line", "surplusStockAllocationCategory": "All Locations",
     "overstockAllocationCategory": "Same as Surplus", "location": "A", "value": 1},
    {"number": 20, "name": "Plumbing", "basicStockTime": 45, "leadTime": 21,
     "salesProjectionCategory": "Use Last Year",
     "surplusStockAllocationCategory": "Store Locations only",
     "overstockAllocationCategory": "Use Location", "location": "W", "value": 2},
    {"number": 30, "name": "Garden", "basicStockTime": 60, "leadTime": 28,
     "salesProjectionCategory": "Normal Curve", "surplusStockAllocationCategory": "None",
     "overstockAllocationCategory": "Same as Surplus", "location": "B", "value": 3},
    {"number": 40, "name": "Services", "basicStockTime": 0, "leadTime": 0,
     "salesProjectionCategory": "None", "surplusStockAllocationCategory": "None",
     "overstockAllocationCategory": "Same as Surplus", "location": "", "value": 9}
  ],
  "buyers": [{"id": "J", "name": "Jane Okafor"}, {"id": "M", "name": "Marcus Bell"},
             {"id": "R", "name": "Rosa Lindqvist"}],
  "locations": [{"code": "A", "name": "Main Street Store"}, {"code": "B", "name": "Riverside Store"},
                {"code": "W", "name": "Central Warehouse"}],
  "items": [)");
}

void CompanyWriter::AddItem(const Entry& e) {
    // The item as it stood before the import: an older description and cost, one each, with its
    // auxiliary record and a quantity record at every location.
    std::string s = first_ ? "\n" : ",\n";
    first_ = false;
    s += "    {\"ItemID\": " + JsonString(e.storedId.view()) +
         ", \"ItemType\": 0, \"Description\": " +
         JsonString("Old " + e.fields[fDescription].text.substr(0, 36)) +
         ", \"DepartmentID\": " + std::to_string(e.department) +
         ", \"StockingUnit\": \"each\", \"SellingMultiple\": 1, \"SellingUnit\": \"each\", "
         "\"UnitCost\": \"1.00\",\n     \"aux\": {\"BuyerID\": \"" +
         std::string(1, e.buyer) +
         "\", \"Location\": \"A\", \"PurchaseMultiple\": 1, \"PurchaseUnit\": \"each\"}, "
         "\"quantities\": [\"A\", \"B\", \"W\"]}";
    Put(f_, s);
}

void CompanyWriter::Finish() {
    if (f_) Put(f_, "\n  ]\n}\n");
    Close(f_);
}

}  // namespace itpost::bench
