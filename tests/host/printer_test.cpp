/*
 * Prints small reports into a temporary directory and compares the finished files byte by byte,
 * then checks the FormatReport functions on plain values. A test starts a report, places texts on
 * the current line, closes the line with endLine and calls end before it reads the file, because
 * output is buffered and an open page gets its form feed only then. Tests about layout read
 * through lines(), which hides page ends; tests about paging compare the raw text.
 */
#include "host/printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Keeps empty parts, so n separators give n + 1 parts: "a\n" split at the newline gives "a" and
// "". Callers have to drop or subtract the empty part after a final separator.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

class ReportPrinterTest : public ::testing::Test {
  protected:
    std::string path() const { return dir.file("EXC.RPT"); }
    // The report's lines without the page ends.
    std::vector<std::string> lines() const {
        std::string text = ReadWholeFile(path());
        std::string flat;
        for (char c : text)
            if (c != '\f') flat.push_back(c);
        std::vector<std::string> l = Split(flat, '\n');
        // Only the one part after the final newline goes. A report whose last line is empty keeps
        // that line: "x\n\n" splits into "x", "", "" and comes back as "x", "".
        if (!l.empty() && l.back().empty()) l.pop_back();
        return l;
    }

    TempDir dir;
    ReportPrinter printer;
};

TEST_F(ReportPrinterTest, TextsStandAtTheirColumns) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    printer.text(1, "Entry:");
    printer.text(10, "42");
    printer.endLine();
    // The text fills columns 5 to 10, XY then replaces 7 and 8, and the rest stays: abXYef.
    // Columns 2 to 4 are never written and come out as blanks.
    printer.text(5, "abcdef");
    printer.text(7, "XY");  // a later text overwrites what it covers
    printer.text(0, "<");   // columns below 1 count as 1
    printer.endLine();
    printer.text(3, "trailing   ");
    printer.endLine();
    printer.endLine();  // an empty line
    ASSERT_EQ(printer.end(), st::kOk);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Entry:   42", "<   abXYef", "  trailing", ""}));
}

TEST_F(ReportPrinterTest, CentredAndRightAligned) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    const std::string title = "I/C Inventory Item Exception Report";  // 35 characters
    printer.text(1, "03/14/25");
    // A centred text starts at its column minus half its length, rounded down: 40 - 35 / 2 = 23,
    // so it ends at 57. With 20 characters the start is 40 - 10 = 30.
    printer.centred(40, title);
    printer.right(78, "09:30");
    printer.endLine();
    printer.centred(40, "Edit Inventory Items");  // 20 characters: its 11th at column 40
    printer.endLine();
    // By its length the text would start at 3 - 6 + 1 = -2. The start is raised to 1 and the text
    // stays whole, so it runs past column 3.
    printer.right(3, "123456");  // no room on the left: starts at column 1
    printer.endLine();
    ASSERT_EQ(printer.end(), st::kOk);
    const auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].substr(22, 35), title);  // columns 23 to 57, middle at 40
    EXPECT_EQ(l[0][39], title[17]);
    EXPECT_EQ(l[0].size(), 78u);
    EXPECT_EQ(l[0].substr(73), "09:30");                 // last character at column 78
    EXPECT_EQ(l[1].substr(29), "Edit Inventory Items");  // columns 30 to 49
    EXPECT_EQ(l[2], "123456");
}

// Columns count characters: a text in UTF-8 takes one column for each of its characters, so a
// report of accented texts keeps its columns.
TEST_F(ReportPrinterTest, ColumnsCountCharactersNotBytes) {
    struct Place {
        char how;  // 't' text at column, 'c' centred on it, 'r' ending at it
        int column;
        // The euro sign has three bytes in UTF-8 but takes one column, so the text at 6 in the
        // first case ends at 7 and column 8 stays blank. A byte e9 followed by t is no valid
        // sequence and counts as one column by itself.
        std::string text;
    };
    struct Case {
        const char* what;
        std::vector<Place> places;
        // The line expected once all places are printed in order, each over what the earlier ones
        // left. In the right-aligned case the first text fills columns 7 to 10, then 5 ends at 10
        // too and replaces the accented letter.
        std::string line;
    } cases[] = {
        {"texts after accented ones",
         {{'t', 1, "Caf\u00e9"}, {'t', 6, "\u20ac5"}, {'t', 9, "x"}},
         "Caf\u00e9 \u20ac5 x"},
        {"a text over one character of many",
         {{'t', 1, "\u00e9\u00e9\u00e9\u00e9"}, {'t', 2, "x"}},
         "\u00e9x\u00e9\u00e9"},
        {"an accented text over others",
         {{'t', 1, "a\u20acbc"}, {'t', 2, "\u00e9\u00fc"}},
         "a\u00e9\u00fcc"},
        {"a text beyond the end of an accented line",
         {{'t', 1, "\u00e9"}, {'t', 5, "x"}},
         "\u00e9   x"},
        {"an accented text beyond the end of a plain line",
         {{'t', 1, "ab"}, {'t', 5, "\u00e9"}},
         "ab  \u00e9"},
        {"right-aligned", {{'r', 10, "Caf\u00e9"}, {'r', 10, "5"}}, "      Caf5"},
        {"centred", {{'c', 6, "Gr\u00fc\u00dfe"}}, "   Gr\u00fc\u00dfe"},
        {"a byte that begins no character is one column",
         {{'t', 1, "\xe9t\xe9"}, {'t', 5, "x"}},
         "\xe9t\xe9 x"},
        {"cut at the last column",
         {{'t', ReportPrinter::kMaxColumns - 1, "\u00e9\u00e9\u20ac"}},
         std::string(ReportPrinter::kMaxColumns - 2, ' ') + "\u00e9\u00e9"},
    };
    // Page length 0 means no page breaks. In the case at the last column the third character would
    // stand at kMaxColumns + 1 and is dropped.
    ASSERT_EQ(printer.start(path(), 0), st::kOk);
    for (const Case& c : cases) {
        for (const Place& p : c.places) {
            if (p.how == 't') printer.text(p.column, p.text);
            if (p.how == 'c') printer.centred(p.column, p.text);
            if (p.how == 'r') printer.right(p.column, p.text);
        }
        printer.endLine();
    }
    ASSERT_EQ(printer.end(), st::kOk);
    const auto l = lines();
    ASSERT_EQ(l.size(), std::size(cases));
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i], cases[i].line) << cases[i].what;
}

TEST_F(ReportPrinterTest, PagesOf66LinesEndWithAFormFeed) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    for (int i = 1; i <= 140; ++i) {
        printer.text(1, "line " + std::to_string(i));
        printer.endLine();
    }
    EXPECT_EQ(printer.pageNumber(), 3);
    ASSERT_EQ(printer.end(), st::kOk);
    const std::string text = ReadWholeFile(path());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\f');
    std::vector<std::string> pages = Split(text, '\f');
    pages.pop_back();  // after the last form feed: nothing
    ASSERT_EQ(pages.size(), 3u);
    // Each page text ends in a newline, so Split returns one empty part more than there are lines.
    EXPECT_EQ(Split(pages[0], '\n').size() - 1, 66u);
    EXPECT_EQ(Split(pages[1], '\n').size() - 1, 66u);
    EXPECT_EQ(Split(pages[2], '\n').size() - 1, 8u);
    EXPECT_EQ(Split(pages[1], '\n')[0], "line 67");
    EXPECT_EQ(Split(pages[2], '\n')[0], "line 133");
}

TEST_F(ReportPrinterTest, ExactlyFullPageAddsNoEmptyPage) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    for (int i = 0; i < 66; ++i) printer.endLine();
    printer.newPage();  // the page is full already: no second form feed
    ASSERT_EQ(printer.end(), st::kOk);
    EXPECT_EQ(ReadWholeFile(path()), std::string(66, '\n') + "\f");
}

TEST_F(ReportPrinterTest, NewPageBreaksOnlyAPageWithLines) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    printer.newPage();  // nothing printed yet: no blank page
    printer.text(1, "one");
    printer.endLine();
    printer.text(1, "two");  // an unfinished line is ended by the new page
    printer.newPage();
    printer.newPage();
    printer.text(1, "three");
    ASSERT_EQ(printer.end(), st::kOk);  // ends the unfinished last line
    EXPECT_EQ(ReadWholeFile(path()), "one\ntwo\n\fthree\n\f");
}

TEST_F(ReportPrinterTest, EndClosesTheReportAndLaterLinesGoNowhere) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    printer.text(1, "kept");
    EXPECT_TRUE(printer.isOpen());
    ASSERT_EQ(printer.end(), st::kOk);
    EXPECT_FALSE(printer.isOpen());
    printer.text(1, "dropped");
    printer.endLine();
    EXPECT_EQ(printer.end(), st::kOk);
    EXPECT_EQ(ReadWholeFile(path()), "kept\n\f");
}

TEST_F(ReportPrinterTest, StartingAnotherReportEndsTheFirst) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    printer.text(1, "first");
    // start finishes the open report as end would: the pending line gets its newline and the page
    // its form feed, and later texts go to the new file.
    ASSERT_EQ(printer.start(dir.file("OTHER.RPT"), 10), st::kOk);
    printer.text(1, "second");
    ASSERT_EQ(printer.end(), st::kOk);
    EXPECT_EQ(ReadWholeFile(path()), "first\n\f");
    EXPECT_EQ(ReadWholeFile(dir.file("OTHER.RPT")), "second\n\f");
}

TEST_F(ReportPrinterTest, LargeReportIsWholeAcrossBufferFlushes) {
    ASSERT_EQ(printer.start(path(), 66), st::kOk);
    const std::string body(79, 'x');
    const int count = 20000;  // about 1.6 MB, many times the output buffer
    for (int i = 0; i < count; ++i) {
        printer.text(1, body);
        printer.endLine();
    }
    ASSERT_EQ(printer.end(), st::kOk);
    // Rounds up: 20065 / 66 = 304 pages, the last with 2 lines. Each line is 79 characters and a
    // newline, and each page adds one form feed, so the file has 1,600,000 + 304 bytes.
    const int pages = (count + 65) / 66;
    EXPECT_EQ(ReadWholeFile(path()).size(),
              static_cast<std::size_t>(count) * 80 + static_cast<std::size_t>(pages));
    EXPECT_EQ(printer.linesWritten(), count);
}

TEST_F(ReportPrinterTest, PageLengthZeroIsOneEndlessPage) {
    ASSERT_EQ(printer.start(path(), 0), st::kOk);
    for (int i = 0; i < 200; ++i) printer.endLine();
    ASSERT_EQ(printer.end(), st::kOk);
    EXPECT_EQ(ReadWholeFile(path()), std::string(200, '\n') + "\f");
}

TEST_F(ReportPrinterTest, FullDiskIsReportedAsAStatus) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // The device opens normally and fails writes for lack of space, so start succeeds and the loss
    // shows up in end. status() still holds the failure after that.
    ASSERT_EQ(printer.start("/dev/full", 66), st::kOk);
    printer.text(1, "lost");
    printer.endLine();
    EXPECT_EQ(printer.end(), st::kShortWrite);
    EXPECT_EQ(printer.status(), st::kShortWrite);
}

TEST_F(ReportPrinterTest, AReportThatCannotBeCreatedGivesItsStatus) {
    EXPECT_EQ(printer.start(dir.file("missing/EXC.RPT"), 66), st::kFileNotFound);
    EXPECT_FALSE(printer.isOpen());
    printer.text(1, "nowhere");  // harmless
    printer.endLine();
}

TEST(ReportFormats, Values) {
    struct Case {
        std::int64_t m;
        std::uint16_t places;
        bool thousands;
        const char* text;
    } cases[] = {
        {12345, 2, false, "123.45"},
        {-5, 2, false, "-0.05"},
        {7, 0, false, "7"},
        {0, 2, false, "0.00"},
        {123456789, 2, true, "1,234,567.89"},
        {-1234567, 0, true, "-1,234,567"},
        {100, 2, true, "1.00"},
        {-123456, 3, true, "-123.456"},
        {1234, 0, true, "1,234"},
        {999, 0, true, "999"},
    };
    // The value is m divided by ten to the power of places. Separators group only the digits
    // before the point, so -123456 with 3 places has none, and a value below one still gets a zero
    // before the point.
    for (const Case& c : cases)
        EXPECT_EQ(FormatReportDecimal(Decimal::Make(c.m, c.places), c.thousands), c.text)
            << c.m << "/" << c.places;

    EXPECT_EQ(FormatReportNumber(-42), "-42");
    EXPECT_EQ(FormatReportYesNo(0), "N");
    EXPECT_EQ(FormatReportYesNo(1), "Y");
    // 256 has a low byte of zero, so this holds only if the number is tested before any cut to one
    // byte.
    EXPECT_EQ(FormatReportYesNo(256), "Y");
    // The lowest byte comes first: 01 02 give 0x0201, and the 01 at the end counts 2 to the power
    // of 40, so the text is 1099511628289.
    const std::uint8_t six[6] = {0x01, 0x02, 0, 0, 0, 0x01};
    EXPECT_EQ(FormatReportBytes6(six), std::to_string(0x010000000201ULL));
}

// A link in the report's place is not written through: it could point at any file.
TEST_F(ReportPrinterTest, AReportIsNotStartedThroughALink) {
    const std::string target = dir.file("outside.txt");
    WriteWholeFile(target, "keep me");
    ASSERT_EQ(::symlink(target.c_str(), path().c_str()), 0);
    EXPECT_NE(printer.start(path(), 66), st::kOk);
    EXPECT_EQ(ReadWholeFile(target), "keep me");
}

}  // namespace
}  // namespace itpost
