// The check of an import's first records against the layout it is posted as: what it refuses,
// what it lets through (every sample file of the project in its own layout), and where its
// thresholds lie.
#include "import/layout_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::TempDir;

// The macro must be a string literal, since the slash is joined to it at compile time. Sample
// paths are built on this root, so the tests don't depend on the directory they are run from.
const std::string kSource = ITPOST_SOURCE_DIR "/";

std::string Check(const std::string& path, const std::string& layout,
                  const std::string& fields = "", char delimiter = ',') {
    LayoutCheck check;
    check.layout = layout;
    check.importPath = path;
    // A description of the source tree by its path there, one a test wrote by its whole path.
    check.fieldsPath = fields.empty() || fields[0] == '/' ? fields : kSource + fields;
    check.delimiter = delimiter;
    return CheckImportLayout(check);
}

// Builds an import of equal records; the line brings its own line end.
std::string Repeat(const std::string& line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += line;
    return s;
}

TEST(LayoutCheck, EverySampleFitsItsOwnLayout) {
    struct Sample {
        const char* file;
        const char* layout;
        const char* fields;
        char delimiter;
    } samples[] = {
        {"examples/items.sdf", "SDF", "examples/items-sdf.fld", ','},
        {"examples/items.del", "DEL", "examples/items-del.fld", ','},
        {"examples/items.tbx", "TBX", "examples/items-tbx.fld", ','},
        {"examples/items.csv", "CSV", "", ','},
        {"examples/items.xlsx", "XLSX", "", ','},
        // Lines that give the first 3 of 31 fields, as programs that save CSV write them.
        {"tests/fixtures/del/items-short-calc.del", "DEL", "tests/fixtures/del/items-31.fld", ','},
        {"tests/fixtures/del/items-short-calc-quoted.del", "DEL", "tests/fixtures/del/items-31.fld",
         ','},
        {"tests/fixtures/del/items-short-gnumeric.del", "DEL", "tests/fixtures/del/items-31.fld",
         ','},
        {"tests/fixtures/del/items-short-python.del", "DEL", "tests/fixtures/del/items-31.fld",
         ','},
        {"tests/fixtures/csv/postgresql.csv", "CSV", "", ','},
        {"tests/fixtures/csv/python-bom.csv", "CSV", "", ','},
        {"tests/fixtures/csv/python-semicolon-decimal-comma.csv", "CSV", "", ';'},
        {"tests/fixtures/csv/python-windows-1252.csv", "CSV", "", ','},
        {"tests/fixtures/csv/python.csv", "CSV", "", ','},
        {"tests/fixtures/csv/sqlite3.csv", "CSV", "", ','},
        {"tests/fixtures/workbooks/items.csv", "CSV", "", ','},
        {"tests/fixtures/workbooks/items-calc.xlsx", "XLSX", "", ','},
        {"tests/fixtures/workbooks/items-gnumeric.xlsx", "XLSX", "", ','},
        {"tests/fixtures/workbooks/items-calc.ods", "ODS", "", ','},
        {"tests/fixtures/workbooks/items-gnumeric.ods", "ODS", "", ','},
        {"tests/fixtures/workbooks/items-calc.dif", "DIF", "", ','},
        {"tests/fixtures/workbooks/items-gnumeric.dif", "DIF", "", ','},
        // Damaged workbooks are the workbook reader's to refuse, in its own words.
        {"tests/fixtures/workbooks/damaged.xlsx", "XLSX", "", ','},
        {"tests/fixtures/workbooks/truncated.xlsx", "XLSX", "", ','},
        {"tests/fixtures/workbooks/text-document.ods", "ODS", "", ','},
    };
    for (const Sample& s : samples)
        EXPECT_EQ(Check(kSource + s.file, s.layout, s.fields, s.delimiter), "") << s.file;
}

TEST(LayoutCheck, AFileOfAnotherLayoutIsRefusedWithWhatToTry) {
    struct Case {
        const char* file;
        const char* layout;
        const char* fields;
        std::vector<std::string> says;
    } cases[] = {
        {"examples/items.csv",
         "SDF",
         "examples/items-sdf.fld",
         {"does not look like a fixed-width (SDF) file", "9 of the first 9 records hold 10 commas",
          "this looks like a comma-delimited file: try --layout CSV or DEL"}},
        {"examples/items.del",
         "SDF",
         "examples/items-sdf.fld",
         {"11 of the first 11 records hold 17 commas", "try --layout CSV or DEL"}},
        // The sample's descriptions hold commas ("Mallet, rubber, 24 oz"); its fields are padded
        // with blanks. Told by the padding, whether the widths of the description fit its lines
        // (an SDF description) or not (a DEL one, whose widths are not used).
        {"examples/items.sdf",
         "DEL",
         "examples/items-del.fld",
         {"does not look like a delimited (DEL) file",
          "8 of the first 8 lines hold fields padded with runs of blanks between their texts",
          "this looks like a fixed-width file: try --layout SDF"}},
        {"examples/items.sdf",
         "DEL",
         "examples/items-sdf.fld",
         {"8 of the first 8 lines hold fields padded", "try --layout SDF"}},
        // CSV files of programs, one of whose values holds a line break.
        {"tests/fixtures/csv/sqlite3.csv",
         "DEL",
         "examples/items-del.fld",
         {"does not look like a delimited (DEL) file: the quoted value opened in line 10 goes on "
          "over its line end, as values of a CSV file do; DEL reads each line as an entry of its "
          "own (each half of that record would be posted as one): try --layout CSV"}},
        {"tests/fixtures/csv/python.csv", "DEL", "examples/items-del.fld", {"in line 10 goes on"}},
        {"tests/fixtures/csv/postgresql.csv",
         "DEL",
         "examples/items-del.fld",
         {"in line 10 goes on"}},
        {"examples/items.csv",
         "XLSX",
         "",
         {"does not look like an XLSX workbook",
          "it is a comma-delimited text file: try --layout CSV or DEL"}},
        {"examples/items.csv", "ODS", "", {"does not look like an ODS workbook"}},
        {"examples/items.csv",
         "TBX",
         "examples/items-tbx.fld",
         {"does not look like a worksheet file (TBX)", "try --layout CSV or DEL"}},
        {"examples/items.xlsx",
         "ODS",
         "",
         {"does not look like an ODS workbook", "an XLSX workbook: try --layout XLSX"}},
        {"tests/fixtures/workbooks/items-calc.ods",
         "XLSX",
         "",
         {"an ODS workbook: try --layout ODS"}},
        {"examples/items.xlsx", "TBX", "examples/items-tbx.fld", {"try --layout XLSX"}},
        {"examples/items.tbx", "XLSX", "", {"a worksheet file: try --layout TBX"}},
        {"tests/fixtures/workbooks/items-calc.dif",
         "CSV",
         "examples/items-del.fld",
         {"does not look like a text file of lines (CSV)", "a DIF file: try --layout DIF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.layout);
        const std::string said = Check(kSource + c.file, c.layout, c.fields);
        for (const std::string& part : c.says)
            EXPECT_NE(said.find(part), std::string::npos) << said;
        EXPECT_NE(said.find("nothing was posted (--force posts it as " + std::string(c.layout) +
                            " anyway)"),
                  std::string::npos)
            << said;
    }
}

// The thresholds of SDF and CSV: 90% of the records, half and twice the entry's width, 2 commas,
// 3 fields.
TEST(LayoutCheck, OnlyWhatIsPlainIsRefused) {
    TempDir dir;
    const std::string sdf = dir.write("entry.fld", "ItemID,10\nDescription,20\nDepartmentID,10\n");
    const std::string two = dir.write("two.fld", "ItemID,10\nDescription,20\n");
    const std::string fixed = std::string(40, 'x') + "\r\n";  // the entry's width
    const std::string csv = "\"HT 1\",\"Hammer\",10\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        const char* layout;
        std::string fields;
        bool refused;
    } cases[] = {
        {"9 of 10 lines comma-delimited", Repeat(csv, 9) + fixed, "SDF", sdf, true},
        {"8 of 10 lines comma-delimited", Repeat(csv, 8) + Repeat(fixed, 2), "SDF", sdf, false},
        {"one comma a line", Repeat("\"HT 1\",\"Hammer, claw\"\r\n", 10), "SDF", "", false},
        {"commas inside quotes are not counted",
         Repeat("\"HT 1, a\",\"b, c\"" + std::string(30, ' ') + "\r\n", 10), "SDF", sdf, false},
        {"a record over two lines counts once", "\"A\",\"two\nlines\",3\n\"B\",\"C\",4\n", "SDF",
         sdf, true},
        {"lines of the entry's width", Repeat(fixed, 10), "SDF", sdf, false},
        {"lines of half the width", Repeat(std::string(20, 'x') + "\n", 10), "SDF", sdf, false},
        {"lines shorter than half", Repeat(std::string(19, 'x') + "\n", 10), "SDF", sdf, true},
        {"lines of twice the width", Repeat(std::string(80, 'x') + "\n", 10), "SDF", sdf, false},
        {"lines longer than twice", Repeat(std::string(81, 'x') + "\n", 10), "SDF", sdf, true},
        {"short lines without a description", Repeat("x\n", 10), "SDF", "", false},
        {"empty lines and the closing Ctrl-Z are not lines", Repeat(fixed + "\r\n", 10) + "\x1A",
         "SDF", sdf, false},
        {"no delimiter, 3 fields", Repeat(fixed, 10), "CSV", sdf, true},
        {"no delimiter, 2 fields", Repeat(fixed, 10), "CSV", two, false},
        {"no delimiter in 9 of 10", Repeat(fixed, 9) + csv, "CSV", sdf, true},
        {"no delimiter in 8 of 10", Repeat(fixed, 8) + Repeat(csv, 2), "CSV", sdf, false},
        {"CSV with its own delimiter", Repeat("a;b;c\n", 10), "CSV", sdf, true},
        {"an empty import", "", "SDF", sdf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("import.txt", c.bytes);
        LayoutCheck check;
        check.layout = c.layout;
        check.importPath = path;
        check.fieldsPath = c.fields.rfind("examples/", 0) == 0 ? kSource + c.fields : c.fields;
        EXPECT_EQ(!CheckImportLayout(check).empty(), c.refused) << CheckImportLayout(check);
    }
    // CSV's delimiter is the one given.
    const std::string semicolons = dir.write("semi.csv", Repeat("a;b;c\n", 10));
    LayoutCheck check;
    check.layout = "CSV";
    check.importPath = semicolons;
    check.fieldsPath = sdf;
    check.delimiter = ';';
    EXPECT_EQ(CheckImportLayout(check), "");
}

// DEL reads a record of a line however many of its fields the line gives and whether its texts
// are quoted or not: only padding in columns (a fixed-width file) or a quoted value that goes on
// over a line end (a CSV file) tell a file that is not DEL.
TEST(LayoutCheck, ADelFileIsRefusedOnlyWhenItsLinesAreNotDelLines) {
    TempDir dir;
    const std::string three =
        dir.write("three.fld", "ItemID,10\nDescription,20\nDepartmentID,10\n");
    const std::string all = "tests/fixtures/del/items-31.fld";
    // A fixed-width line of three, its first two fields padded: the entry's 40 characters.
    const std::string fixed = "HT 1201   Claw hammer, steel  10        \r\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string fields;
    };
    const Case passes[] = {
        {"3 of 31 fields, no quotes", Repeat("HT 1201,Claw hammer,10\r\n", 10), all},
        {"3 of 3 fields, no quotes", Repeat("HT 1201,Claw hammer,10\r\n", 10), three},
        {"one field a line", Repeat("HT 1201\n", 10), all},
        {"one field as long as the entry", Repeat(std::string(40, 'x') + "\n", 10), three},
        {"double quotes", Repeat("\"HT 1201\",\"Mallet,  rubber,  24 oz\",10\n", 10), three},
        {"apostrophe quotes", Repeat("'HT 1201','Mallet,  rubber,  24 oz',10\n", 10), three},
        {"empty fields", Repeat("HT 1201,,,10,,,\n", 10), all},
        {"every field empty", Repeat(",,\n", 10), three},
        {"columns lined up with blanks beside the commas",
         Repeat("HT 1201   ,Claw hammer         ,    10\n", 10), three},
        {"an item ID with two blanks in it", Repeat("HT  1001,Claw hammer,10\n", 10), three},
        {"8 of 10 lines fixed-width", Repeat(fixed, 8) + Repeat("HT 1201,Claw hammer,10\n", 2),
         three},
        // DEL ends an unclosed quoted value with its line; the next line is an entry of its own.
        {"a quoted value its line does not close",
         Repeat("HT 1201,\"Claw hammer,10\nHT 1202,\"Mallet\",10\n", 5), three},
        {"a quote inside a value", Repeat("HT 1201,5\" nails, 10\n", 10), three},
    };
    for (const Case& c : passes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(dir.write("import.del", c.bytes), "DEL", c.fields), "");
    }
    const Case refusals[] = {
        {"fixed-width lines", Repeat(fixed, 10), three},
        {"fixed-width lines, with a description whose widths do not fit", Repeat(fixed, 10), all},
        {"9 of 10 lines fixed-width", Repeat(fixed, 9) + "HT 1201,Claw hammer,10\n", three},
        {"a quoted value over a line end", "\"A\",\"two\nlines\",3\n\"B\",\"C\",4\n", three},
        {"doubled quotes in a value over a line end", "HT 1201,\"a \"\"claw\"\"\r\nhammer\",10\r\n",
         three},
        {"a value over a line end at the end of the file", "HT 1201,\"Claw\nhammer\"", three},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        const std::string said = Check(dir.write("import.del", c.bytes), "DEL", c.fields);
        EXPECT_NE(said.find("does not look like a delimited (DEL) file"), std::string::npos)
            << said;
        EXPECT_NE(said.find("nothing was posted (--force posts it as DEL anyway)"),
                  std::string::npos)
            << said;
    }
}

// A pipe's bytes can be read only once, so any the check took would be lost to the import itself.
TEST(LayoutCheck, AFifoIsNotReadAhead) {
    TempDir dir;
    // Only the path is made here; mkfifo fails if something already exists under that name.
    const std::string fifo = dir.file("import.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened to be looked at, it would block here with no writer; it is left to the run.
    EXPECT_EQ(Check(fifo, "SDF", "examples/items-sdf.fld"), "");
}

// Both halves put the same two kinds of line in opposite order, so the verdict has to follow what
// comes first.
TEST(LayoutCheck, OnlyTheFirstThousandRecordsAreRead) {
    TempDir dir;
    const std::string fields = kSource + "examples/items-sdf.fld";
    // A thousand comma-delimited lines, then fixed-width ones: judged by the first thousand.
    const std::string csv = "\"HT 1\",\"Hammer\",10\r\n";
    // The 93 characters must stay between half and twice the width the sample description adds up
    // to, or the second file would be refused for its line length.
    const std::string fixed = std::string(93, 'x') + "\r\n";
    LayoutCheck check;
    check.layout = "SDF";
    check.fieldsPath = fields;
    // Over the whole file only 1000 of 6000 records, about 17%, are comma-delimited, far below the
    // 90% a refusal takes. It is refused only because reading stops at a thousand.
    check.importPath = dir.write("a.sdf", Repeat(csv, 1000) + Repeat(fixed, 5000));
    // The text pins both numbers: how many records were judged and how many of them spoke against
    // the layout.
    EXPECT_NE(CheckImportLayout(check).find("1000 of the first 1000 records"), std::string::npos)
        << CheckImportLayout(check);
    // The layout and description are kept from the first half; only the file changes.
    check.importPath = dir.write("b.sdf", Repeat(fixed, 1000) + Repeat(csv, 5000));
    EXPECT_EQ(CheckImportLayout(check), "");
}

}  // namespace
}  // namespace itpost
