/*
 * Turns cells into the bytes of a worksheet file. Free functions make the typed cells, row() gives
 * them their columns, and cell() appends one binary record for each to records_. The setters only
 * store header values, which bytes() lays out when called, so they may come before or after the
 * cells; the records themselves keep the order in which they were added.
 */
#include "support/sheet_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/host.h"

namespace itpost::testing {

SheetCell Number(double v) {
    SheetCell c;
    c.kind = SheetCell::Kind::kNumber;
    c.value = v;
    return c;
}
double SerialDay(int year, int month, int day) {
    return static_cast<double>(HostDateFromCivil(year, month, day) - 59);
}
SheetCell DateSerial(double serial) {
    SheetCell c;
    c.kind = SheetCell::Kind::kDate;
    c.value = serial;
    return c;
}
SheetCell Date(int year, int month, int day) {
    return DateSerial(SerialDay(year, month, day));
}
SheetCell Value(double v, int valueKind) {
    SheetCell c;
    c.kind = SheetCell::Kind::kValue;
    c.value = v;
    c.valueKind = valueKind;
    return c;
}
SheetCell Skip() {
    return SheetCell();
}

SheetWriter& SheetWriter::signature(std::string_view s) {
    // Cutting and padding leave exactly 16 bytes, the number bytes() copies without looking at the
    // length.
    signature_ = std::string(s.substr(0, 16));
    signature_.resize(16, ' ');
    return *this;
}
SheetWriter& SheetWriter::version(std::uint8_t v) {
    version_ = v;
    return *this;
}
SheetWriter& SheetWriter::rowLimit(std::uint16_t limit) {
    rowLimit_ = limit;
    return *this;
}
SheetWriter& SheetWriter::cellsOffset(std::int16_t w) {
    cellsOffset_ = w;
    return *this;
}
SheetWriter& SheetWriter::endMark(bool on) {
    endMark_ = on;
    return *this;
}

SheetWriter& SheetWriter::row(int rowNumber, std::initializer_list<SheetCell> cells) {
    return row(rowNumber, std::vector<SheetCell>(cells));
}
SheetWriter& SheetWriter::row(int rowNumber, const std::vector<SheetCell>& cells) {
    int column = 0;
    for (const SheetCell& c : cells) {
        // The test belongs here because cell() writes a record for whatever it is given: a skipped
        // cell would come out as the number 0.
        if (c.kind != SheetCell::Kind::kSkip) cell(rowNumber, column, c);
        ++column;
    }
    return *this;
}

SheetWriter& SheetWriter::cell(int rowNumber, int column, const SheetCell& c) {
    std::string data;
    std::uint8_t kind = 0;
    if (c.kind == SheetCell::Kind::kText) {
        data = c.text;
        // The longest text a record holds (237 characters) fills its 29 groups exactly and
        // goes without its zero byte; shorter ones end with it.
        if (data.size() != 237) data.push_back('\0');
        kind = 0;
    } else {
        kind = 1;
        std::uint64_t bits;
        std::memcpy(&bits, &c.value, sizeof bits);
        // Shifting puts the low byte first whatever the byte order of the machine.
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        data.push_back('\0');
        int vk = c.kind == SheetCell::Kind::kDate     ? 2
                 : c.kind == SheetCell::Kind::kNumber ? 0
                                                      : c.valueKind;
        data.push_back(static_cast<char>(vk));
    }
    // Data is 5 + 8k bytes.
    std::size_t k = data.size() <= 5 ? 0 : (data.size() - 5 + 7) / 8;
    // The division above rounds up. A number has 8 + 1 + 1 = 10 bytes, so k = (10 - 5 + 7) / 8 = 1
    // and the data is padded to 13; a text of four characters with its zero byte fills the first 5
    // and needs k = 0.
    k += static_cast<std::size_t>(c.extraGroups);
    // k is stored in a single byte of the record, so a larger count would be cut off and no longer
    // match the data that follows.
    if (k > 255) throw std::invalid_argument("cell too large for a record");
    data.resize(5 + 8 * k, '\0');
    std::string rec;
    rec.push_back(static_cast<char>(column));
    // The row goes high byte first, unlike the words of the file header: row 300 becomes 01 2C.
    rec.push_back(static_cast<char>((rowNumber >> 8) & 0xFF));
    rec.push_back(static_cast<char>(rowNumber & 0xFF));
    rec.push_back(static_cast<char>(kind));
    rec.push_back('\0');
    rec.push_back(static_cast<char>(k));
    rec += data;
    records_ += rec;
    return *this;
}

// Nothing is checked or padded here; the bytes take their place in sequence among the records from
// cell().
SheetWriter& SheetWriter::rawRecord(std::string_view bytes) {
    records_.append(bytes);
    return *this;
}

std::string SheetWriter::bytes() const {
    // The cell records start at 1408 + w; an offset that would put them over the header's own
    // words leaves them right after it (a test of such an offset wants the reader to look in the
    // wrong place).
    std::size_t start = cellsOffset_ >= 2 ? 1408 + static_cast<std::size_t>(cellsOffset_) : 1410;
    std::string out(start, '\0');
    std::memcpy(out.data(), signature_.data(), 16);
    // Low byte first: the default limit of 8192 (2000h) is stored as 00 20.
    out[132] = static_cast<char>(rowLimit_ & 0xFF);
    out[133] = static_cast<char>(rowLimit_ >> 8);
    out[545] = static_cast<char>(version_);
    const auto w = static_cast<std::uint16_t>(cellsOffset_);
    // The offset is written as given even when the records do not start there: -1 is stored as FF
    // FF while they begin at 1410.
    out[1408] = static_cast<char>(w & 0xFF);
    out[1409] = static_cast<char>(w >> 8);
    out += records_;
    if (endMark_) out += std::string(6, '\x1A');
    return out;
}

void SheetWriter::writeTo(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string b = bytes();
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
    // One check covers both steps, since a stream that failed to open stays failed through the
    // write.
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace itpost::testing
