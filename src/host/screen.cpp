#include "host/screen.h"

#include <fmt/format.h>

#include <algorithm>

namespace itpost {

namespace {
constexpr char kCorner = '+';
constexpr char kHorizontal = '-';
constexpr char kVertical = '|';

// Positions far off the screen behave as just off it, so that arithmetic on them cannot overflow.
int Tame(int v) {
    return std::clamp(v, -1000, 1000);
}
}  // namespace

VirtualScreen::VirtualScreen() {
    cells_.fill(' ');
}

VirtualScreen::Area VirtualScreen::area() const {
    if (windows_.empty()) return Area{0, 0, 1, 1, kColumns, kRows};
    const Window& w = windows_.back();
    return Area{w.left, w.top, w.left + 1, w.top + 1, w.right - 1, w.bottom - 1};
}

void VirtualScreen::placeCursor(int absColumn, int absRow, const Area& clip) {
    cursorColumn_ = Tame(absColumn);
    cursorRow_ = Tame(absRow);
    clipLeft_ = clip.left;
    clipRight_ = clip.right;
    cursorWritable_ =
        cursorRow_ >= clip.top && cursorRow_ <= clip.bottom && clip.left <= clip.right;
}

void VirtualScreen::openWindow(int left, int top, int right, int bottom) {
    left = std::clamp(left, 1, kColumns);
    right = std::clamp(right, 1, kColumns);
    top = std::clamp(top, 1, kRows);
    bottom = std::clamp(bottom, 1, kRows);
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);

    Window w{left, top, right, bottom, cursorColumn_, cursorRow_, cells_};
    windows_.push_back(w);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            const bool edgeRow = r == top || r == bottom;
            const bool edgeColumn = c == left || c == right;
            at(c, r) = edgeRow && edgeColumn ? kCorner
                       : edgeRow             ? kHorizontal
                       : edgeColumn          ? kVertical
                                             : ' ';
        }
        changed_[r - 1] = true;
    }
    const Area a = area();
    placeCursor(a.left, a.top, a);
}

void VirtualScreen::closeWindow() {
    if (windows_.empty()) return;
    const Window& w = windows_.back();
    cells_ = w.under;
    for (int r = w.top; r <= w.bottom; ++r) changed_[r - 1] = true;
    const int column = w.savedColumn, row = w.savedRow;
    windows_.pop_back();
    // The cursor goes back where it was; it may write anywhere on the screen again, or inside
    // the window that is now current.
    placeCursor(column, row, area());
}

void VirtualScreen::setCursorInWindow(int column, int row) {
    const Area a = area();
    placeCursor(a.originColumn + Tame(column), a.originRow + Tame(row), a);
}

void VirtualScreen::setCursor(int column, int row) {
    placeCursor(column, row, Area{0, 0, 1, 1, kColumns, kRows});
}

void VirtualScreen::put(std::string_view text) {
    if (cursorWritable_) {
        bool wrote = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const long c = static_cast<long>(cursorColumn_) + static_cast<long>(i);
            if (c > clipRight_) break;
            if (c < clipLeft_) continue;
            at(static_cast<int>(c), cursorRow_) = text[i];
            wrote = true;
        }
        if (wrote) changed_[cursorRow_ - 1] = true;
    }
    // The cursor moves on even past the edge, as a terminal's would before wrapping; it stays
    // within a range that cannot overflow.
    const long next = static_cast<long>(cursorColumn_) + static_cast<long>(text.size());
    cursorColumn_ = static_cast<int>(std::min<long>(next, kColumns + 1));
}

void VirtualScreen::write(std::string_view text) {
    put(text);
}

void VirtualScreen::writeNumber(int width, std::int32_t value) {
    put(fmt::format("{:>{}}", value, std::clamp(width, 0, kColumns)));
}

void VirtualScreen::writeAt(int column, int row, std::string_view text) {
    const Area a = area();
    if (column == 0) {
        const int width = a.right - a.left + 1;
        const int len = static_cast<int>(std::min<std::size_t>(text.size(), kColumns));
        const int start = a.left + std::max(0, (width - len) / 2);
        placeCursor(start, a.originRow + Tame(row), a);
    } else {
        placeCursor(a.originColumn + Tame(column), a.originRow + Tame(row), a);
    }
    put(text);
}

char VirtualScreen::cell(int column, int row) const {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return ' ';
    return cells_[(row - 1) * kColumns + (column - 1)];
}

std::string VirtualScreen::rowText(int row) const {
    if (row < 1 || row > kRows) return std::string(kColumns, ' ');
    return std::string(&cells_[(row - 1) * kColumns], kColumns);
}

std::string_view VirtualScreen::rowView(int row) const {
    if (row < 1 || row > kRows) return {};
    std::string_view v(&cells_[(row - 1) * kColumns], kColumns);
    const std::size_t e = v.find_last_not_of(' ');
    return v.substr(0, e == std::string_view::npos ? 0 : e + 1);
}

std::string VirtualScreen::rowTrimmed(int row) const {
    return std::string(rowView(row));
}

std::string VirtualScreen::textAt(int column, int row, int count) const {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(cell(column + i, row));
    return s;
}

std::bitset<VirtualScreen::kRows> VirtualScreen::takeChangedRows() {
    std::bitset<kRows> c = changed_;
    changed_.reset();
    return c;
}

}  // namespace itpost
