// The virtual screen the module writes to: 80 columns by 25 rows (rows 1-25, columns 1-80), with
// framed windows that stack. The screen holds characters only; the presenter decides how a person
// sees them, and tests read the cells directly.
//
// Coordinates: with no window open, positions are absolute. Inside a window, a position (c, r) is
// relative to the window's frame: (c, r) is absolute (left + c, top + r), so (1, 1) is the first
// cell inside the frame. Text never runs over the frame: what passes the inside's right edge is
// cut. A window's bottom row belongs to its frame.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace itpost {

class VirtualScreen {
  public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    struct Window {
        int left, top, right, bottom;              // frame corners, absolute
        int savedColumn, savedRow;                 // cursor before the window opened
        std::array<char, kRows * kColumns> under;  // the cells the window covered
    };

    VirtualScreen();

    // 1401h: draws a framed window (corners clamped to the screen) with a blank inside, keeping
    // what it covers. The cursor moves to the window's first inside cell.
    void openWindow(int left, int top, int right, int bottom);
    // 120Ah: restores what the current window covered and the cursor from before it; nothing
    // when no window is open.
    void closeWindow();

    // 1500h: cursor relative to the current window (absolute when none is open).
    void setCursorInWindow(int column, int row);
    // 1502h: absolute cursor; text written from there is cut only at the screen's edge.
    void setCursor(int column, int row);
    // 1600h: writes at the cursor and moves the cursor past the text.
    void write(std::string_view text);
    // 1602h: the number right-aligned in width characters (never cut), at the cursor.
    void writeNumber(int width, std::int32_t value);
    // 1605h: text at a position of the current window; column 0 centres it on its row.
    void writeAt(int column, int row, std::string_view text);

    // Reading the screen.
    char cell(int column, int row) const;   // a blank outside the screen
    std::string rowText(int row) const;     // all 80 characters of a row
    std::string rowTrimmed(int row) const;  // the row without trailing blanks
    // The row without trailing blanks, as a view into the screen (valid until the next change).
    std::string_view rowView(int row) const;
    // The text of a row from a column on, for count characters.
    std::string textAt(int column, int row, int count) const;
    int windowDepth() const { return static_cast<int>(windows_.size()); }
    const Window* currentWindow() const { return windows_.empty() ? nullptr : &windows_.back(); }
    int cursorColumn() const { return cursorColumn_; }
    int cursorRow() const { return cursorRow_; }

    // Rows written since the last call (bit row - 1), for the presenter; clears the marks.
    std::bitset<kRows> takeChangedRows();
    bool rowChanged(int row) const { return row >= 1 && row <= kRows && changed_[row - 1]; }

  private:
    char& at(int column, int row) { return cells_[(row - 1) * kColumns + (column - 1)]; }
    void put(std::string_view text);
    struct Area {
        int originColumn, originRow;   // absolute = origin + relative
        int left, top, right, bottom;  // the writable cells, absolute
    };
    // The inside of the current window, or the whole screen.
    Area area() const;
    void placeCursor(int absColumn, int absRow, const Area& clip);

    std::array<char, kRows * kColumns> cells_;
    std::vector<Window> windows_;
    std::bitset<kRows> changed_;
    int cursorColumn_ = 1, cursorRow_ = 1;
    int clipLeft_ = 1, clipRight_ = kColumns;  // the columns text from the cursor may reach
    bool cursorWritable_ = true;  // false when the cursor stands outside the writable area
};

}  // namespace itpost
