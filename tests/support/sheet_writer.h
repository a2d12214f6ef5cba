// SheetWriter: builds worksheet files for tests from readable tables of cells.
//
//   SheetWriter sheet;
//   sheet.row(0, {"ItemID", "UnitCost"})                  // text cells in columns 0, 1
//        .row(1, {"A001", Number(12.5), Date(1999, 12, 25)})
//        .row(2, {"B002", Skip(), "far"});               // column 1 left empty
//   sheet.writeTo(path);
//
// The file has the worksheet header (signature, row limit at 132, version byte 4 at 545, the
// offset w of the cell records at 1408) and the cell records in the order they were added, ended
// by six bytes of 1Ah unless endMark(false). Every part of the header can be spoilt for tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace itpost::testing {

struct SheetCell {
    enum class Kind { kText, kNumber, kDate, kValue, kSkip };
    Kind kind = Kind::kSkip;
    std::string text;     // kText
    double value = 0;     // kNumber, kDate (serial day), kValue
    int valueKind = 0;    // kValue: the value kind byte (0 number, 2 date, others)
    int extraGroups = 0;  // more 8-byte data groups than the cell needs (k beyond its data)

    SheetCell() = default;
    SheetCell(const char* t) : kind(Kind::kText), text(t) {}  // NOLINT: tables read naturally
    SheetCell(std::string t) : kind(Kind::kText), text(std::move(t)) {}  // NOLINT
};

SheetCell Number(double v);
// A date cell of a calendar date (the worksheet's serial day number).
SheetCell Date(int year, int month, int day);
SheetCell DateSerial(double serial);
// A value cell with any value kind byte.
SheetCell Value(double v, int valueKind);
SheetCell Skip();  // no cell in this column
// The worksheet serial day of a calendar date (1 is 1 January 1900, 61 is 1 March 1900).
double SerialDay(int year, int month, int day);

class SheetWriter {
  public:
    SheetWriter& signature(std::string_view s);  // 16 bytes, padded with blanks
    SheetWriter& version(std::uint8_t v);
    SheetWriter& rowLimit(std::uint16_t limit);
    SheetWriter& cellsOffset(std::int16_t w);  // cell records start at 1408 + w (default 2)
    SheetWriter& endMark(bool on);

    // Cells of one row: the table's entries go to columns 0, 1, 2, ...; Skip() leaves one out.
    SheetWriter& row(int rowNumber, std::initializer_list<SheetCell> cells);
    SheetWriter& row(int rowNumber, const std::vector<SheetCell>& cells);
    // One cell at any column (cells are written in the order they are added).
    SheetWriter& cell(int rowNumber, int column, const SheetCell& c);
    // A cell record given byte by byte (column, row, kind, k and data as they stand).
    SheetWriter& rawRecord(std::string_view bytes);

    std::string bytes() const;
    void writeTo(const std::string& path) const;

  private:
    std::string signature_ = "Tabulorex ver.  ";
    std::uint8_t version_ = 4;
    std::uint16_t rowLimit_ = 8192;
    std::int16_t cellsOffset_ = 2;
    bool endMark_ = true;
    std::string records_;
};

}  // namespace itpost::testing
