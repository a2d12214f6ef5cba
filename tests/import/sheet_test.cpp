// Worksheet imports: the header, rows rebuilt as delimited lines, number and date cells, the
// enclosing of texts, and rows that cannot be held whole.
#include <random>

#include "import_fixture.h"
#include "support/sheet_writer.h"

namespace itpost::testing {
namespace {

class SheetTest : public ImportTest {
  protected:
    Status OpenSheet(const SheetWriter& sheet, std::string_view description) {
        descPath = dir.write("fields.txt", description);
        importPath = dir.file("import.tbx");
        sheet.writeTo(importPath);
        return OpenPaths(kLayoutTBX);
    }
    static std::string Fields(int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += "F" + std::to_string(i) + ",10\r\n";
        return d;
    }
};

TEST_F(SheetTest, HeaderChecks) {
    struct Case {
        const char* what;
        SheetWriter sheet;
        Status status;
    };
    std::vector<Case> cases;
    cases.push_back({"good", SheetWriter(), 0});
    cases.push_back({"signature", SheetWriter().signature("Tabulorex ver. 2"), st::kUnreadable});
    cases.push_back({"version", SheetWriter().version(3), st::kUnreadable});
    for (const Case& c : cases) {
        NewHost();
        EXPECT_EQ(OpenSheet(c.sheet, Fields(2)), c.status) << c.what;
        if (c.status != 0) {
            ASSERT_EQ(Messages(), (std::vector<std::pair<int, int>>{{importmsg::kBadSheet, 8}}));
            EXPECT_EQ(MessageParameter(host->shownMessages()[0].params, 1), importPath);
            EXPECT_FALSE(reader->IsOpen());
        }
    }
    // A file too short to hold the header.
    NewHost();
    descPath = dir.write("fields.txt", Fields(2));
    importPath = dir.write("short.tbx", SheetWriter().bytes().substr(0, 600));
    EXPECT_EQ(OpenPaths(kLayoutTBX), st::kNotFound);
    EXPECT_EQ(Messages(), (std::vector<std::pair<int, int>>{{importmsg::kBadSheet, 8}}));
}

TEST_F(SheetTest, RowsBecomeDelimitedLines) {
    SheetWriter sheet;
    sheet
        .row(0, {"ItemID", "Description", "Cost"})              // a title row is a record too
        .row(1, {"text0", "text1", Skip(), Skip(), "text4"})    // columns 0, 1 and 4
        .row(2, {"A", "Blue, large", "\"quoted"})               // comma; a leading quote goes
        .row(4, {Skip(), Skip(), Skip(), Skip(), Skip(), "x"})  // only beyond the table
        .row(7, {"B", Skip(), "c", Skip(), Skip(), "beyond"});
    ASSERT_EQ(OpenSheet(sheet, Fields(5)), 0);
    struct Expect {
        std::string line;
        std::vector<std::string> fields;
        std::int32_t lineNumber;
    } expect[] = {
        {"ItemID,Description,Cost", {"ItemID", "Description", "Cost", "", ""}, 1},
        {"text0,text1,,,text4", {"text0", "text1", "", "", "text4"}, 2},
        {"A,\"Blue, large\",quoted", {"A", "Blue, large", "quoted", "", ""}, 3},
        {"", {"", "", "", "", ""}, 5},  // empty rows 3, 5 and 6 give no record
        {"B,,c", {"B", "", "c", "", ""}, 8},
    };
    for (const Expect& e : expect) {
        std::vector<std::string> fields = NextFields();
        EXPECT_EQ(reader->RecordText(), e.line);
        EXPECT_EQ(fields, e.fields);
        EXPECT_EQ(reader->RecordLineNumber(), e.lineNumber);
    }
    EXPECT_TRUE(NextFields().empty());
    Status status = 0;
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
}

TEST_F(SheetTest, NumberCellsReadBackAsAmounts) {
    SheetWriter sheet;
    sheet.row(0, {Number(150), Number(200000000), Number(-12.5), Number(0.05), Value(1, 7)});
    ASSERT_EQ(OpenSheet(sheet, Fields(5)), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    EXPECT_EQ(reader->RecordText(),
              " 1.50000000E+002, 2.00000000E+008,-1.25000000E+001, 5.00000000E-002,");
    const std::int64_t cents[] = {15000, 20000000000, -1250, 5};
    for (std::int64_t c : cents) {
        Decimal v;
        reader->ReadAmount(v, 2, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(v, Decimal::Make(c, 2)) << c;
    }
    Decimal v;
    reader->ReadAmount(v, 2, status);  // a value kind with no text
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v, Decimal{});
}

TEST_F(SheetTest, DateCellsFollowTheDatePattern) {
    struct Case {
        const char* pattern;
        int y, m, d;
        std::string text;
    } cases[] = {
        {"MM/DD/YY", 1999, 12, 25, "12/25/99"},    {"DD.MM.YYYY", 1999, 12, 25, "25.12.1999"},
        {"DD.MM.YYYY", 2024, 3, 5, "05.03.2024"},  // the century is the date's own
        {"YYYY-MM-DD", 2001, 1, 31, "2001-01-31"}, {"yymmdd", 1987, 6, 1, "870601"},
    };
    for (const Case& c : cases) {
        NewHost();
        SheetWriter sheet;
        sheet.row(0, {Date(c.y, c.m, c.d), DateSerial(SerialDay(c.y, c.m, c.d) + 0.75)});
        ASSERT_EQ(OpenSheet(sheet, std::string("When,8,") + c.pattern + "\r\nAgain,8\r\n"), 0);
        EXPECT_EQ(NextFields(), (std::vector<std::string>{c.text, c.text})) << c.pattern;
    }
}

// The worksheet's serial days: 36519 is 25 December 1999, 61 is 1 March 1900.
TEST_F(SheetTest, SerialDaysAreTheCommonSpreadsheetNumbering) {
    SheetWriter sheet;
    sheet.row(0, {DateSerial(36519), DateSerial(61)});
    ASSERT_EQ(OpenSheet(sheet, "A,8,YYYY-MM-DD\r\nB,8\r\n"), 0);
    EXPECT_EQ(NextFields(), (std::vector<std::string>{"1999-12-25", "1900-03-01"}));
}

TEST_F(SheetTest, TheRowLimitEndsTheSheet) {
    SheetWriter sheet;
    sheet.rowLimit(2).row(0, {"a"}).row(1, {"b"}).row(2, {"c"});
    ASSERT_EQ(OpenSheet(sheet, Fields(1)), 0);
    EXPECT_EQ(NextFields(), std::vector<std::string>{"a"});
    EXPECT_EQ(NextFields(), std::vector<std::string>{"b"});
    EXPECT_TRUE(NextFields().empty());

    NewHost();
    SheetWriter empty;
    empty.rowLimit(0).row(0, {"a"});
    ASSERT_EQ(OpenSheet(empty, Fields(1)), 0);
    EXPECT_TRUE(NextFields().empty());
}

TEST_F(SheetTest, ASheetWithoutEndMarkEndsWithTheFile) {
    SheetWriter sheet;
    sheet.endMark(false).cellsOffset(40).row(0, {"a", "b"}).row(1, {"c"});
    ASSERT_EQ(OpenSheet(sheet, Fields(2)), 0);
    EXPECT_EQ(NextFields(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(NextFields(), (std::vector<std::string>{"c", ""}));
    EXPECT_TRUE(NextFields().empty());
}

TEST_F(SheetTest, WorksheetEntriesAreNeverCopiedAndTheHostIsNotCalledAtTheEnd) {
    SheetWriter sheet;
    sheet.row(0, {"a"});
    ASSERT_EQ(OpenSheet(sheet, Fields(1)), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, 0);
    reader->CloseImport(status);
    reader->FinishImport(importPath, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(host->finishedImports().empty());
    EXPECT_FALSE(dir.exists("data/EXC.TBX"));
    EXPECT_FALSE(dir.exists("data/EXC."));
}

// Rows that cannot be held whole are delivered with every value read failing, so their entry is
// rejected as unreadable; the next row is read from its right place.
TEST_F(SheetTest, RowsThatCannotBeHeldWholeAreUnreadable) {
    SheetCell oversized("big");
    oversized.extraGroups = 40;  // k beyond the 244-byte record
    std::vector<SheetCell> longRow;
    for (int i = 0; i < 20; ++i) longRow.push_back(std::string(237, static_cast<char>('a' + i)));
    SheetWriter sheet;
    sheet.row(0, {"ok0", oversized, "x"})
        .row(1, {"ok1", "y"})
        .row(2, longRow)  // more than 4096 characters
        .row(3, {"ok3"})
        .cell(4, 2, "second")
        .cell(4, 1, "first")  // out of order: would run into the other field
        .row(5, {"ok5"});
    ASSERT_EQ(OpenSheet(sheet, Fields(20)), 0);
    for (int row = 0; row <= 5; ++row) {
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0) << row;
        bool bad = row % 2 == 0;
        EXPECT_EQ(reader->RecordUnreadable(), bad) << row;
        EXPECT_EQ(reader->RecordLineNumber(), row + 1);
        std::string_view first = reader->ReadString(21, 21, status);
        if (bad) {
            EXPECT_EQ(status, st::kNotFound) << row;
            Decimal v;
            reader->ReadAmount(v, 2, status);
            EXPECT_EQ(status, st::kNotFound) << row;
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(first, "ok" + std::to_string(row));
        }
    }
    Status status = 0;
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
}

TEST_F(SheetTest, ACellCutOffByTheEndOfTheFileMakesItsRowUnreadable) {
    SheetWriter sheet;
    sheet.endMark(false).row(0, {"a"}).row(1, {"b", "a longer text"});
    std::string bytes = sheet.bytes();
    descPath = dir.write("fields.txt", Fields(2));
    importPath = dir.write("cut.tbx", bytes.substr(0, bytes.size() - 5));
    ASSERT_EQ(OpenPaths(kLayoutTBX), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    EXPECT_FALSE(reader->RecordUnreadable());
    reader->NextImportRecord(status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(reader->RecordUnreadable());
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
}

// Texts that a plain comma rule would misread: enclosed so that they read back unchanged.
TEST_F(SheetTest, TextsWithQuotesReadBackUnchanged) {
    SheetWriter sheet;
    sheet.row(0, {"'Tis the season, again", "12.50"})
        .row(1, {"'07", "12.50"})
        .row(2, {"Pipe 12\", long", "12.50"})
        .row(3, {"it's 12\" wide", "12.50"})   // both quotes, no comma: as it is
        .row(4, {"'Tis 12\", long", "12.50"})  // nothing can carry it
        .row(5, {"\"\"double", "12.50"});      // the first quote goes, the second stays
    ASSERT_EQ(OpenSheet(sheet, "Description,40\r\nUnitCost,10\r\n"), 0);
    const char* expect[] = {"'Tis the season, again", "'07",   "Pipe 12\", long",
                            "it's 12\" wide",         nullptr, "\"double"};
    for (const char* e : expect) {
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
        std::string_view text = reader->ReadString(40, 40, status);
        if (e == nullptr) {
            EXPECT_EQ(status, st::kNotFound);  // the caller records message 10 of group 8
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(text, e);
        }
        Decimal v;
        reader->ReadAmount(v, 2, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(v, Decimal::Make(1250, 2)) << (e ? e : "(unreadable)");
    }
}

// For many generated cell texts between two ordinary cells: the text reaches its field as it
// stands (without a leading double quote, cut to 79 characters and trimmed as the delimited step
// does), the neighbours are unchanged; or, when no enclosing can carry it, its field alone is
// unreadable.
TEST_F(SheetTest, PropertyGeneratedCellTextsReachTheirFields) {
    std::mt19937 rng(20240607);
    const char special[] = {',', '"', '\'', ' ', ' ', ',', '"', '\''};
    SheetWriter sheet;
    std::vector<std::string> texts;
    const int kRows = 3000;
    for (int row = 0; row < kRows; ++row) {
        std::string t;
        std::size_t length = rng() % 238;  // up to the 237 characters a record holds
        if (row % 5 == 0) length = rng() % 12;
        for (std::size_t i = 0; i < length; ++i) {
            unsigned r = rng() % 10;
            t.push_back(r < 4 ? special[rng() % sizeof special]
                              : static_cast<char>(1 + rng() % 255));
        }
        texts.push_back(t);
        sheet.row(row, {"left", t, "right"});
    }
    ASSERT_EQ(OpenSheet(sheet, "L,1\r\nT,1\r\nR,1\r\n"), 0);
    int unreadable = 0, enclosed = 0;
    for (int row = 0; row < kRows; ++row) {
        std::string t = texts[static_cast<std::size_t>(row)];
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0) << row;
        std::string source = !t.empty() && t[0] == '"' ? t.substr(1) : t;
        std::string expect = source.substr(0, 79);
        TrimBlanks(expect);
        bool needs = source.find(',') != std::string::npos ||
                     (!source.empty() && (source[0] == '"' || source[0] == '\''));
        bool carried = !needs || source.find('"') == std::string::npos ||
                       source.find('\'') == std::string::npos;

        EXPECT_EQ(reader->ReadString(255, 255, status), "left") << row;
        std::string_view got = reader->ReadString(255, 255, status);
        if (carried) {
            EXPECT_EQ(status, 0) << row;
            EXPECT_EQ(got, expect) << row;
            enclosed += needs;
        } else {
            EXPECT_EQ(status, st::kNotFound) << row;
            ++unreadable;
        }
        Status right = 0;
        EXPECT_EQ(reader->ReadString(255, 255, right), "right") << row;
        EXPECT_EQ(right, 0);
    }
    // The generator reaches all three kinds of text.
    EXPECT_GT(unreadable, 100);
    EXPECT_GT(enclosed, 100);
}

}  // namespace
}  // namespace itpost::testing
