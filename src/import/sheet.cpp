// Worksheet files: the header check, and each row of cells rebuilt as one comma-delimited line
// that the delimited field step reads back.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "import/reader.h"

namespace itpost {

namespace {

constexpr char kSignature[] = "Tabulorex ver.  ";  // 16 characters, no length byte
constexpr FilePosition kRowLimitOffset = 132;
constexpr FilePosition kVersionOffset = 545;
constexpr FilePosition kCellsOffset = 1408;
constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kEndMark = 0x1A;
constexpr std::size_t kHeaderBytes = 6;
constexpr int kDayOffset = 59;  // worksheet serial day + 59 = host day

// Reads exactly count bytes; a file that ends first is 101.
void ReadExact(InputFile& file, void* buffer, std::size_t count, Status& status) {
    std::size_t n = count;
    file.Read(buffer, n, status);
    if (status == st::kOk && n < count) status = st::kNotFound;
}

bool IsTextCell(std::uint8_t kind) {
    return kind == 0 || (kind & 0x10) != 0;
}

}  // namespace

bool ImportReader::HasWorksheetSignature(std::string_view bytes) {
    return bytes.size() >= sizeof kSignature - 1 &&
           std::memcmp(bytes.data(), kSignature, sizeof kSignature - 1) == 0;
}

void ImportReader::CheckSheetHeader(Status& status) {
    endedInsideRecord_ = false;
    char signature[16];
    importFile_.Seek(0, status);
    if (status == st::kOk) ReadExact(importFile_, signature, sizeof signature, status);
    if (status != st::kOk) return;
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) {
        status = st::kUnreadable;
        return;
    }
    std::uint8_t version = 0;
    importFile_.Seek(kVersionOffset, status);
    if (status == st::kOk) ReadExact(importFile_, &version, 1, status);
    if (status != st::kOk) return;
    if (version != kVersion) {
        status = st::kUnreadable;
        return;
    }
    std::uint8_t word[2];
    importFile_.Seek(kRowLimitOffset, status);
    if (status == st::kOk) ReadExact(importFile_, word, 2, status);
    if (status != st::kOk) return;
    rowLimit_ = static_cast<std::int32_t>(word[0] | (word[1] << 8));
    importFile_.Seek(kCellsOffset, status);
    if (status == st::kOk) ReadExact(importFile_, word, 2, status);
    if (status != st::kOk) return;
    std::int16_t w = static_cast<std::int16_t>(word[0] | (word[1] << 8));
    importFile_.Seek(kCellsOffset + w, status);
}

// A cell record whose data is larger than the record buffer has its excess read and dropped, so
// the next record is found where it is; the record is marked so that its row is not delivered
// as readable. A file that ends inside a record is 101 with the record marked truncated.
void ImportReader::ReadCellRecord(CellRecord& record, Status& status) {
    std::memset(record.bytes, 0, sizeof record.bytes);
    record.row = 0;
    record.oversized = false;
    record.truncated = false;
    record.headerRead = false;
    std::size_t n = kHeaderBytes;
    importFile_.Read(record.bytes, n, status);
    if (status != st::kOk) return;
    if (n < kHeaderBytes) {
        record.truncated = true;
        status = st::kNotFound;
        return;
    }
    bool end = true;
    for (std::size_t i = 0; i < kHeaderBytes; ++i) end = end && record.bytes[i] == kEndMark;
    if (end) {
        status = st::kNotFound;
        return;
    }
    record.headerRead = true;
    record.row = static_cast<std::uint16_t>((record.bytes[1] << 8) | record.bytes[2]);
    const std::size_t k = record.bytes[5];
    const std::size_t want = 5 + 8 * k;
    const std::size_t room = kCellRecordSize - kHeaderBytes;
    const std::size_t take = std::min(want, room);
    n = take;
    importFile_.Read(record.bytes + kHeaderBytes, n, status);
    if (status == st::kOk && n < take) status = st::kNotFound;
    if (status == st::kNotFound) record.truncated = true;
    if (status != st::kOk) return;
    if (want > take) {
        record.oversized = true;
        std::uint8_t excess[512];
        std::size_t left = want - take;
        while (left > 0 && status == st::kOk) {
            std::size_t chunk = std::min(left, sizeof excess);
            ReadExact(importFile_, excess, chunk, status);
            left -= chunk;
        }
        if (status == st::kNotFound) record.truncated = true;
    }
}

void ImportReader::BuildRowLine(Status& status) {
    if (rowLimit_ <= recordCounter_) {
        status = st::kNotFound;
        return;
    }
    FilePosition p = importFile_.Tell();
    ReadCellRecord(cell_, status);
    if (status != st::kOk) {
        // The end of the cells, but not where the file says they end.
        if (status == st::kNotFound && cell_.truncated) endedInsideRecord_ = true;
        return;
    }
    lineLength_ = 0;
    recordCounter_ = cell_.row;
    int column = 0;
    bool first = true;
    while (status == st::kOk && cell_.row == recordCounter_) {
        AppendCell(cell_, column, first);
        p = importFile_.Tell();
        ReadCellRecord(cell_, status);
    }
    // A file damaged inside this row's last cell, or a read error within the row: the row may
    // not be whole.
    if (cell_.truncated && (!cell_.headerRead || cell_.row == recordCounter_)) {
        rowUnreadable_ = true;
    }
    if (status != st::kOk && status != st::kNotFound) rowUnreadable_ = true;
    // The record that ended the row (or the end mark, or the failing read) is met again next
    // time; a successful move clears the status, so the row is delivered.
    importFile_.Seek(p, status);
}

// Adds one cell to the row line. A text goes in as it is, unless the delimited step would read
// it otherwise: a text holding a comma or beginning with a quote character is enclosed in double
// quotes when it holds none, else in apostrophes when it holds none; a text that neither can
// carry leaves its field empty and marked unreadable. A cell that would overrun the record buffer,
// that did not fit its own buffer, or that does not come after the row's previous cell (its text
// would run into another field) makes the whole row unreadable.
void ImportReader::AppendCell(const CellRecord& record, int& currentColumn, bool& first) {
    const int column = record.column();
    if (fields_.empty() || column > static_cast<int>(fields_.size()) - 1) return;
    if (record.oversized || (!first && column <= currentColumn)) {
        rowUnreadable_ = true;
        return;
    }
    first = false;

    char value[32];
    const char* text;
    std::size_t length;
    if (IsTextCell(record.kind())) {
        text = reinterpret_cast<const char*>(record.data());
        length = CountToZero(text, kSheetTextMax);
        if (length > 0 && text[0] == '"') {
            ++text;
            --length;
        }
    } else {
        length = CellValueText(record.data(), value);
        text = value;
    }

    const std::size_t commas =
        column > currentColumn ? static_cast<std::size_t>(column - currentColumn) : 0;
    std::string_view t(text, length);
    char quote = 0;
    bool needs = t.find(',') != std::string_view::npos ||
                 (!t.empty() && (t.front() == '"' || t.front() == '\''));
    if (needs) {
        if (t.find('"') == std::string_view::npos) {
            quote = '"';
        } else if (t.find('\'') == std::string_view::npos) {
            quote = '\'';
        } else {
            badField_[static_cast<std::size_t>(column)] = 1;
            badFieldList_.push_back(column);
            length = 0;
        }
    }
    const std::size_t total = commas + length + (quote ? 2 : 0);
    if (static_cast<std::size_t>(lineLength_) + total > kRecordCapacity) {
        rowUnreadable_ = true;
        currentColumn = column;
        return;
    }
    char* out = record_.data() + lineLength_;
    std::memset(out, ',', commas);
    out += commas;
    if (quote) *out++ = quote;
    std::memcpy(out, text, length);
    out += length;
    if (quote) *out++ = quote;
    lineLength_ += static_cast<int>(total);
    currentColumn = column;
}

// Number: sign position, one digit, point, eight digits, E, exponent sign, three digits (16
// characters: 150 is " 1.50000000E+002"). Date: the serial day's whole part + 59, formatted
// with the date pattern. Any other kind of value, or one that cannot be formatted: no text.
std::size_t ImportReader::CellValueText(const std::uint8_t* data, char* out) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | data[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) return 0;
    switch (data[9]) {
        case 0: {
            // d.dddddddde+XX: eight digits after the point, rounded exactly as printf's %.8e
            // rounds them, without printf's cost (a worksheet row holds several numbers).
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                         std::chars_format::scientific, 8);
            if (r.ec != std::errc() || r.ptr - buf < 13 || buf[10] != 'e') return 0;
            int exponent = 0;
            for (const char* p = buf + 12; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
            if (buf[11] == '-') exponent = -exponent;
            if (exponent > 999 || exponent < -999) return 0;
            out[0] = std::signbit(v) && v != 0 ? '-' : ' ';
            std::memcpy(out + 1, buf, 10);
            // E, the exponent's sign and three digits.
            const int magnitude = exponent < 0 ? -exponent : exponent;
            out[11] = 'E';
            out[12] = exponent < 0 ? '-' : '+';
            out[13] = static_cast<char>('0' + magnitude / 100);
            out[14] = static_cast<char>('0' + magnitude / 10 % 10);
            out[15] = static_cast<char>('0' + magnitude % 10);
            return 16;
        }
        case 2: {
            double whole = std::trunc(v);
            if (std::fabs(whole) > 1.0e7) return 0;  // no calendar day
            std::int32_t day = static_cast<std::int32_t>(whole) + kDayOffset;
            char digits[9];
            std::string text = host_.dayDigits(day);
            if (text.size() != 8) return 0;
            std::memcpy(digits, text.data(), 8);
            std::string_view pattern = datePattern_.view();
            std::memcpy(out, pattern.data(), pattern.size());
            FormatDate(digits, out, pattern.size());
            return pattern.size();
        }
        default:
            return 0;
    }
}

// Fills the letters of a date pattern (out, length characters) from the host's eight digits
// MMDDYYYY, from the last letter to the first: each M takes the next month digit from the right
// (units, tens, then "0"), each D the next day digit, each Y the next year digit (units, tens,
// hundreds, thousands, then "0"); every other character stays.
void ImportReader::FormatDate(const char* digits, char* out, std::size_t length) {
    int m = 0, d = 0, y = 0;
    for (std::size_t i = length; i-- > 0;) {
        char u = AsciiUpper(out[i]);
        if (u == 'M') {
            out[i] = m < 2 ? digits[1 - m] : '0';
            ++m;
        } else if (u == 'D') {
            out[i] = d < 2 ? digits[3 - d] : '0';
            ++d;
        } else if (u == 'Y') {
            out[i] = y < 4 ? digits[7 - y] : '0';
            ++y;
        }
    }
}

std::string ImportReader::FormatSheetDate(std::int32_t day, std::string_view pattern) const {
    std::string digits = host_.dayDigits(day);
    std::string out(pattern.substr(0, 20));
    if (digits.size() != 8) return out;
    FormatDate(digits.data(), out.data(), out.size());
    return out;
}

}  // namespace itpost
