#include "host/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace itpost {
namespace {

std::string Blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// The summary note window: its lines are placed at (3, 2) to (3, 8) relative to the frame of a
// window opened at 10, 5, 70, 17.
TEST(VirtualScreen, WindowTextLandsInsideTheFrame) {
    VirtualScreen s;
    s.openWindow(10, 5, 70, 17);
    s.setCursorInWindow(3, 2);
    s.write("Note: You attempted to import 5 I/C Inventory Items.");

    // Column 10 + 3, row 5 + 2.
    EXPECT_EQ(s.textAt(13, 7, 5), "Note:");
    EXPECT_EQ(s.cell(12, 7), ' ');
    EXPECT_EQ(s.cursorColumn(), 13 + 52);
    EXPECT_EQ(s.cursorRow(), 7);

    // The frame: corners, edges, blank inside.
    EXPECT_EQ(s.cell(10, 5), '+');
    EXPECT_EQ(s.cell(70, 5), '+');
    EXPECT_EQ(s.cell(10, 17), '+');
    EXPECT_EQ(s.cell(70, 17), '+');
    EXPECT_EQ(s.cell(40, 5), '-');
    EXPECT_EQ(s.cell(40, 17), '-');
    EXPECT_EQ(s.cell(10, 11), '|');
    EXPECT_EQ(s.cell(70, 11), '|');
    EXPECT_EQ(s.textAt(11, 16, 59), Blanks(59));
    EXPECT_EQ(s.cell(9, 7), ' ');  // outside the window nothing changed
    EXPECT_EQ(s.windowDepth(), 1);
}

TEST(VirtualScreen, TextIsCutAtTheFrame) {
    VirtualScreen s;
    s.openWindow(2, 6, 79, 12);  // the bad field description window
    s.writeAt(1, 5, std::string(100, 'x'));
    EXPECT_EQ(s.textAt(3, 11, 76), std::string(76, 'x'));
    EXPECT_EQ(s.cell(79, 11), '|');
    EXPECT_EQ(s.cell(80, 11), ' ');

    // A row on or below the bottom frame writes nothing.
    s.writeAt(1, 6, "lost");
    EXPECT_EQ(s.textAt(3, 12, 4), "----");
}

TEST(VirtualScreen, TitleWithColumnZeroIsCentredOnItsRow) {
    VirtualScreen s;
    const std::string title = "Posting I/C Inventory Items";  // 27 characters
    s.writeAt(0, 3, title);
    EXPECT_EQ(s.rowTrimmed(3), Blanks(26) + title);  // (80 - 27) / 2 blanks before it

    // Inside a window the text is centred between the window's edges.
    s.openWindow(10, 5, 70, 17);  // inside: columns 11 to 69, 59 wide
    s.writeAt(0, 1, "abc");
    EXPECT_EQ(s.textAt(11 + 28, 6, 3), "abc");
}

TEST(VirtualScreen, CountersLineIsTheBottomRow) {
    VirtualScreen s;
    s.setCursor(2, VirtualScreen::kRows);
    s.write("Items");
    s.write(" Posted: ");
    s.writeNumber(1, 12);
    s.write("   Rejected: ");
    s.writeNumber(1, 3);
    EXPECT_EQ(s.rowTrimmed(25), " Items Posted: 12   Rejected: 3");
    EXPECT_TRUE(s.rowTrimmed(24).empty());
}

TEST(VirtualScreen, NumbersAreRightAlignedInTheirWidthAndNeverCut) {
    struct Case {
        int width;
        std::int32_t value;
        const char* shown;
    } cases[] = {{1, 7, "7"}, {5, 42, "   42"}, {2, -123, "-123"}, {1, 2147483647, "2147483647"}};
    for (const Case& c : cases) {
        VirtualScreen s;
        s.setCursor(1, 1);
        s.writeNumber(c.width, c.value);
        EXPECT_EQ(s.rowTrimmed(1), c.shown) << c.width << " " << c.value;
    }
}

TEST(VirtualScreen, ClosingAWindowRestoresWhatWasUnder) {
    VirtualScreen s;
    for (int r = 1; r <= VirtualScreen::kRows; ++r) {
        s.setCursor(1, r);
        s.write(std::string(80, static_cast<char>('a' + r % 26)));
    }
    s.setCursor(7, 4);
    std::string before[VirtualScreen::kRows + 1];
    for (int r = 1; r <= VirtualScreen::kRows; ++r) before[r] = s.rowText(r);

    s.openWindow(10, 5, 70, 17);
    s.writeAt(3, 2, "first");
    s.openWindow(20, 8, 60, 20);  // overlaps the first and reaches rows below it
    s.writeAt(1, 1, "second");
    EXPECT_EQ(s.windowDepth(), 2);
    const std::string firstRow7 = "first";

    s.closeWindow();
    EXPECT_EQ(s.windowDepth(), 1);
    EXPECT_EQ(s.textAt(13, 7, 5), firstRow7);  // the first window is whole again
    EXPECT_EQ(s.rowText(20), before[20]);
    EXPECT_EQ(s.cell(70, 17), '+');

    s.closeWindow();
    EXPECT_EQ(s.windowDepth(), 0);
    for (int r = 1; r <= VirtualScreen::kRows; ++r) EXPECT_EQ(s.rowText(r), before[r]) << r;
    EXPECT_EQ(s.cursorColumn(), 7);
    EXPECT_EQ(s.cursorRow(), 4);

    s.closeWindow();  // no window: nothing happens
    EXPECT_EQ(s.rowText(5), before[5]);
}

TEST(VirtualScreen, PositionsOffTheScreenWriteNothing) {
    VirtualScreen s;
    s.setCursor(2, 26);
    s.write("below");
    s.setCursor(-5, 1);
    s.write("1234567890");  // the part that falls on the screen is written
    s.writeAt(2000000000, 2000000000, "far");
    EXPECT_EQ(s.rowTrimmed(1), "7890");
    for (int r = 2; r <= VirtualScreen::kRows; ++r) EXPECT_TRUE(s.rowTrimmed(r).empty()) << r;
    s.openWindow(-10, -10, 500, 500);  // clamped to the screen
    EXPECT_EQ(s.cell(1, 1), '+');
    EXPECT_EQ(s.cell(80, 25), '+');
}

TEST(VirtualScreen, ChangedRowsAreReportedOnce) {
    VirtualScreen s;
    s.takeChangedRows();
    s.writeAt(0, 3, "title");
    s.setCursor(2, 25);
    s.write("x");
    auto changed = s.takeChangedRows();
    EXPECT_TRUE(changed[2]);
    EXPECT_TRUE(changed[24]);
    EXPECT_EQ(changed.count(), 2u);
    EXPECT_TRUE(s.takeChangedRows().none());
}

}  // namespace
}  // namespace itpost
