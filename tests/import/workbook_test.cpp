// Workbooks (XLSX and ODS): the files LibreOffice Calc and Gnumeric made from one table of items,
// read cell by cell against that table; the sheet chosen by number and by name; the cells that
// libxlsxwriter and hand-written parts hold (inline and rich texts, booleans, errors, formulas
// without a result, dates of both date systems and formats, repeated ODS rows and cells); and the
// hostile workbooks, each refused with its message before any row is read.
#include "import/layouts/workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/codepage.h"
#include "import/layouts/csv_records.h"
#include "import/layouts/workbook_parts.h"
#include "import/textio.h"
#include "support/item_dump.h"
#include "support/temp_dir.h"

namespace itpost::testing {
namespace {

using ::testing::HasSubstr;

// ITPOST_SOURCE_DIR is pasted to the literal after it, so it must expand to a quoted string. The
// path ends in a slash because the tests append bare file names to it.
const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/";

// A row as text: its line, then each cell up to size() as kind:text ("t" text, "n" number, "b"
// boolean, "d" date, "e" error, "f" a formula without a result, nothing for an empty cell), a
// cell marked lineBreak followed by "+lb".
std::string Render(const WorkbookRows& rows) {
    // The row's own number comes first, so a gap between rows shows in the text. Each cell adds
    // its bar before itself, so an empty cell leaves a bare bar: "5|||n:5" is row 5 with A and B
    // empty and the number 5 in C. Empty cells after the last one that size() counts leave
    // nothing.
    std::string s = std::to_string(rows.line());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TableCell c = rows.cell(i);
        // The table is indexed by the cell's kind, so its seven entries must stand in the order of
        // the TableCell kinds. A kind added in the middle would mislabel the ones after it, and
        // one added at the end would read past the array.
        static const char* const kKinds[] = {"", "t:", "n:", "b:", "d:", "e:", "f"};
        s += "|";
        s += kKinds[c.kind];
        s += c.text;
        if (c.lineBreak) s += "+lb";
    }
    return s;
}

// What one pass over a sheet gave. The rows read before a failure stay in it, so a test can
// compare them and still see from end and error why the reading stopped.
struct Read {
    std::vector<std::string> rows;
    Status end = 0;  // the status that ended the reading (101 at the end of the sheet)
    std::string error;
};

// Calls Next until it gives anything but kOk. The normal end of the sheet and a failure both leave
// the loop that way, so a caller has to compare end with kNotFound before it takes the rows for
// the whole sheet.
Read ReadAll(WorkbookRows& rows) {
    Read r;
    while (true) {
        rows.Next(r.end);
        if (r.end != st::kOk) break;
        r.rows.push_back(Render(rows));
    }
    // Taken after the loop, when it belongs to the status that ended it. The reader is borrowed,
    // not consumed: callers still ask it for rowCount() afterwards.
    r.error = rows.error();
    return r;
}

// Opens a workbook that is expected to open. The checks are EXPECT, since GoogleTest's ASSERT
// macros return without a value and do not compile in a function that returns one. A failed open
// therefore comes back as null, and callers that go on to use the rows directly assert on the
// pointer first.
std::unique_ptr<WorkbookRows> OpenOk(WorkbookKind kind, const std::string& path,
                                     const std::string& sheet = "") {
    Status status = 0;
    std::string error;
    auto rows = WorkbookRows::Open(kind, path, sheet, status, error);
    EXPECT_NE(rows, nullptr) << path << ": " << error;
    EXPECT_EQ(status, st::kOk);
    return rows;
}

// Joins n copies of s, and gives an empty text for n of 0 or less. The refusal tests use it to
// open and close 300 nested elements, which is past the limit of 256.
std::string Repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An XLSX workbook of hand-written parts: one sheet "Items" whose <sheetData> holds rows, shared
// texts (the <si> items) and cell styles when given.
std::string HandXlsx(const TempDir& dir, const std::string& rows, const std::string& shared = "",
                     const std::string& cellXfs = "", const std::string& numFmts = "",
                     const std::string& workbookPr = "") {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The three targets are written in three ways on purpose: relative to the workbook's folder,
    // absolute from the root of the archive, and with a leading "./". They must resolve to
    // xl/worksheets/sheet1.xml, xl/sharedStrings.xml and xl/styles.xml, or the tests of texts and
    // dates find no part to read.
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel +
        "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"" +
        rel +
        "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"" +
        rel +
        "/styles\" Target=\"./styles.xml\"/>"
        "</Relationships>";
    // The name is fixed, so two workbooks made in one TempDir share a path. Tests that loop over
    // cases make a TempDir for each.
    const std::string path = dir.file("hand.xlsx");
    EXPECT_TRUE(WriteZip(
        path, {{"[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
               {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">" +
                                       workbookPr +
                                       "<sheets><sheet name=\"Items\" sheetId=\"1\" "
                                       "r:id=\"rId1\"/></sheets></workbook>"},
               {"xl/_rels/workbook.xml.rels", rels},
               {"xl/worksheets/sheet1.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"" + ns +
                    "\"><dimension ref=\"A1\"/><sheetData>" + rows +
                    "</sheetData><pageMargins left=\"0.7\"/></worksheet>"},
               {"xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "\">" + shared + "</sst>"},
               {"xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\"><numFmts>" + numFmts +
                                     "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
                                     "<cellXfs><xf numFmtId=\"0\"/>" +
                                     cellXfs + "</cellXfs></styleSheet>"}}));
    return path;
}

// An ODS workbook of hand-written tables (the table:table elements of content.xml).
std::string HandOds(const TempDir& dir, const std::string& tables,
                    const std::string& name = "hand.ods") {
    // A second call with the same name writes to the same path. The test of the chosen sheet's
    // name relies on that to change a workbook between two readings, and passes another name for
    // the damaged one so that the good one stays.
    const std::string path = dir.file(name);
    EXPECT_TRUE(WriteZip(
        path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
               {"content.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<office:document-content "
                "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:"
                "calcext:1.0\"><office:body><office:spreadsheet>" +
                    tables + "</office:spreadsheet></office:body></office:document-content>"}}));
    return path;
}

// --- The table and the files the programs made of it --------------------------------------------

struct Record {
    // The values are in column order. A record may hold fewer of them than the header;
    // ExpectTheTable takes the ones that are not there as empty.
    std::vector<std::string> values;
};

// Reads items.csv through CsvRecords, the first record into header and the later ones into the
// result. The caller must pass an empty header: with one already filled, the file's header row
// would come back as a record of the table.
std::vector<Record> ReadTable(std::vector<std::string>& header) {
    InputFile file;
    Status status = 0;
    file.Open(kFixtures + "items.csv", status);
    EXPECT_EQ(status, 0);
    CsvRecords records(file, ',');
    std::vector<Record> out;
    while (true) {
        records.Next(status);
        if (status != 0) break;
        std::vector<std::string> values;
        for (const auto& f : records.fields()) values.emplace_back(records.value(f));
        // An empty header marks the first record, so no separate flag is needed. It works as long
        // as the first record has at least one field.
        if (header.empty())
            header = values;
        else
            out.push_back({values});
    }
    // The loop ends on any status but 0. Checking for kNotFound tells the end of the file from a
    // failure, which would otherwise pass for a shorter table.
    EXPECT_EQ(status, st::kNotFound);
    return out;
}

// Every cell of the sheet against the table: the header row on row 1, record i on row i + 2.
void ExpectTheTable(WorkbookKind kind, const std::string& path, const std::string& sheetName) {
    // Failures in here are reported by line, and the same lines run for several files, so the
    // trace adds the path that tells them apart.
    SCOPED_TRACE(path);
    std::vector<std::string> header;
    const std::vector<Record> table = ReadTable(header);
    // The sizes are those of items.csv, and the 13 rows expected below are its 12 records and the
    // header. A row or column added to the table needs these numbers changed and the workbooks
    // made from it made again.
    ASSERT_EQ(header.size(), 12u);
    ASSERT_EQ(table.size(), 12u);
    auto rows = OpenOk(kind, path);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->sheetNames(), std::vector<std::string>{sheetName});
    EXPECT_EQ(rows->sheetName(), sheetName);
    EXPECT_EQ(rows->rowCount(), 13);
    EXPECT_EQ(rows->encoding(), Charset::kUtf8);

    Status status = 0;
    // The header row is read apart from the others because its cells are texts in every column,
    // even above the columns of numbers and dates.
    rows->Next(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows->line(), 1);
    for (std::size_t c = 0; c < header.size(); ++c) {
        EXPECT_EQ(rows->cell(c).kind, TableCell::kText) << header[c];
        EXPECT_EQ(rows->cell(c).text, header[c]);
    }
    // Row 1 of the sheet is the header and r counts from 0, so record 0 is on row 2 and record 11
    // on row 13. A blank row slipped in or a row left out shows in line() at once.
    for (std::size_t r = 0; r < table.size(); ++r) {
        rows->Next(status);
        ASSERT_EQ(status, 0) << rows->error();
        EXPECT_EQ(rows->line(), static_cast<std::int32_t>(r + 2));
        const auto& values = table[r].values;
        for (std::size_t c = 0; c < header.size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 2) + ", " + header[c]);
            // A value that the table leaves empty, or a record too short to have it, must be an
            // empty cell rather than a text of length 0, hence the check of the kind and not of
            // the text.
            const std::string expected = c < values.size() ? values[c] : "";
            const TableCell cell = rows->cell(c);
            if (expected.empty()) {
                EXPECT_EQ(cell.kind, TableCell::kEmpty) << cell.text;
                continue;
            }
            // total is the length of the whole value and text is the part kept, so their equality
            // shows that no value of the table was cut.
            EXPECT_EQ(cell.total, static_cast<std::int64_t>(cell.text.size()));
            // The column's name decides which kind is expected: a date for Received, numbers for
            // the three numeric columns, text for the rest. Identifiers among the rest must
            // therefore arrive as texts, with the characters they have in the table.
            if (header[c] == "Received") {
                EXPECT_EQ(cell.kind, TableCell::kDate);
                EXPECT_EQ(cell.text, expected);
            } else if (header[c] == "Department ID" || header[c] == "Unit Cost" ||
                       header[c] == "Suggested Retail") {
                EXPECT_EQ(cell.kind, TableCell::kNumber);
                // Numbers are compared by value because programs may write one number in different
                // ways: "19.9" and "19.90" differ as texts but give the same double. The cell's
                // text is copied into a string first, since strtod needs a terminating zero.
                EXPECT_EQ(std::strtod(std::string(cell.text).c_str(), nullptr),
                          std::strtod(expected.c_str(), nullptr))
                    << cell.text;
            } else {
                EXPECT_EQ(cell.kind, TableCell::kText);
                EXPECT_EQ(cell.text, expected);
                // The mark is checked in both directions: set when the table's value holds a
                // newline, and clear when it does not.
                EXPECT_EQ(cell.lineBreak, expected.find('\n') != std::string::npos);
            }
        }
        // One column past the table. Asking for a cell beyond the row's last one must give an
        // empty cell, which lets a caller go by the header's width without checking each row's
        // size.
        EXPECT_EQ(rows->cell(header.size()).kind, TableCell::kEmpty);
    }
    // One more Next after the last record: the sheet must end here, with no further row reported.
    rows->Next(status);
    EXPECT_EQ(status, st::kNotFound);
}

// One committed workbook: its file name within the fixtures, the layout to open it as, and the
// name its single sheet must have.
struct MadeFile {
    const char* file;
    WorkbookKind kind;
    const char* sheet;
};
// The sheet is named differently by the two programs, "items" by one and "items.csv" by the other,
// so the name is stored with the file. The beginnings of the file names matter too, since
// ExpectRemade picks its files by them.
const MadeFile kMadeFiles[] = {
    {"items-calc.xlsx", WorkbookKind::kXlsx, "items"},
    {"items-calc.ods", WorkbookKind::kOds, "items"},
    {"items-gnumeric.xlsx", WorkbookKind::kXlsx, "items.csv"},
    {"items-gnumeric.ods", WorkbookKind::kOds, "items.csv"},
};

TEST(WorkbookRows, FilesOfBothProgramsReadAsTheTable) {
    for (const MadeFile& f : kMadeFiles) ExpectTheTable(f.kind, kFixtures + f.file, f.sheet);
}

// Made again where the programs are installed: what today's versions write reads the same.
void ExpectRemade(const char* program, const char* command, const char* prefix) {
    // The shell's "command -v" succeeds when the program can be found, and its output is thrown
    // away. GTEST_SKIP returns from this helper but not from the test that called it, so a test
    // should have nothing after the call that needs the program.
    if (std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << command << " is not installed; the committed files are read instead";
    TempDir dir;
    // The script writes into the temporary directory, so the committed workbooks are left alone.
    // It has to give its files the names of the committed ones, because the loop below looks them
    // up by those names.
    const std::string script = kFixtures + "make-fixtures.sh --out " + dir.path() + " " + program;
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    // rfind with position 0 can match at the very start and nowhere else, so it is a test for a
    // prefix: "items-calc" picks items-calc.xlsx and items-calc.ods and passes over the two files
    // of the other program.
    for (const MadeFile& f : kMadeFiles)
        if (std::string(f.file).rfind(prefix, 0) == 0)
            ExpectTheTable(f.kind, dir.file(f.file), f.sheet);
}

// The three words have different readers: "calc" goes to the script, "soffice" is the command
// looked for on the path, and "items-calc" selects the files to compare.
TEST(WorkbookRows, RemadeByCalc) {
    ExpectRemade("calc", "soffice", "items-calc");
}
TEST(WorkbookRows, RemadeByGnumeric) {
    ExpectRemade("gnumeric", "ssconvert", "items-gnumeric");
}

// --- Sheets -----------------------------------------------------------------------------------

TEST(WorkbookRows, SheetByNumberOrName) {
    TempDir dir;
    // The third name is made of digits on purpose. Asked for as "2024" it is no number of a sheet,
    // as there are three, so it has to be found by name. The second has a capital and a blank, for
    // the search that ignores case.
    const std::vector<std::string> names = {"Items", "Old items", "2024"};
    const std::string xlsx = dir.file("sheets.xlsx");
    {
        lxw_workbook* book = workbook_new(xlsx.c_str());
        for (const std::string& n : names) {
            lxw_worksheet* sheet = workbook_add_worksheet(book, n.c_str());
            worksheet_write_string(sheet, 0, 0, n.c_str(), nullptr);
            // libxlsxwriter counts rows from 0, so this text is on row 3 and row 2 stays
            // unwritten. The ODS tables below hold the same gap as an empty row element.
            worksheet_write_string(sheet, 2, 0, "second row", nullptr);
        }
        // libxlsxwriter writes the file when the workbook is closed, so nothing can be read from
        // the path before this call, and an error in writing shows here.
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }
    std::string tables;
    for (const std::string& n : names)
        tables += "<table:table table:name=\"" + n + "\"><table:table-row><table:table-cell " +
                  "office:value-type=\"string\"><text:p>" + n +
                  "</text:p></table:table-cell></table:table-row><table:table-row/>"
                  "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>second "
                  "row</text:p></table:table-cell></table:table-row></table:table>";
    const std::string ods = HandOds(dir, tables);

    const std::string lacks = "; its sheets are \"Items\", \"Old items\", \"2024\"";
    // A number outside 1 to 3 that is no sheet's name either is refused in words for a number ("no
    // sheet 7"), any other text in words for a name ("no sheet \"Prices\""). An empty request
    // takes the first sheet.
    const struct {
        std::string asked;
        std::string sheet;  // the sheet read, or empty when refused
        std::string error;
    } cases[] = {
        {"", "Items", ""},
        {"1", "Items", ""},
        {"2", "Old items", ""},
        {"Old items", "Old items", ""},
        {"old ITEMS", "Old items", ""},
        {"2024", "2024", ""},  // a number beyond the sheets may still be a name
        {"Prices", "", "the workbook has no sheet \"Prices\"" + lacks},
        {"7", "", "the workbook has no sheet 7" + lacks},
        {"0", "", "the workbook has no sheet 0" + lacks},
    };
    // The two kinds run through the same cases with the same expected words, so a message or a
    // rule of choice changed for one kind alone fails here.
    for (const auto& [kind, path] :
         {std::pair{WorkbookKind::kXlsx, xlsx}, std::pair{WorkbookKind::kOds, ods}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path + " sheet \"" + c.asked + "\"");
            Status status = 0;
            std::string error;
            auto rows = WorkbookRows::Open(kind, path, c.asked, status, error);
            // A refusal has to give all three: no object, the status and the message. The names of
            // the sheets are part of the message, so it can be formed only after the workbook's
            // list of sheets was read.
            if (c.sheet.empty()) {
                EXPECT_EQ(rows, nullptr);
                EXPECT_EQ(status, st::kInvalidParameter);
                EXPECT_EQ(error, c.error);
                continue;
            }
            ASSERT_NE(rows, nullptr) << error;
            EXPECT_EQ(rows->sheetNames(), names);
            EXPECT_EQ(rows->sheetName(), c.sheet);
            // rowCount counts the rows that hold something, not the number of the last row: the
            // sheet ends on row 3 and the count is 2.
            EXPECT_EQ(rows->rowCount(), 2);
            const Read read = ReadAll(*rows);
            EXPECT_EQ(read.rows, (std::vector<std::string>{"1|t:" + c.sheet, "3|t:second row"}));
            EXPECT_EQ(read.end, st::kNotFound);
        }
    }
}

// The sheet's name as a run learns it before it opens the workbook: the one Open reads, or a
// refusal naming the sheets there are. An ODS workbook is opened whole for it, and the Open of
// the same file and sheet that follows reads what that opening read, not the file again; another
// sheet, or the file changed since, is read from the file.
TEST(WorkbookRows, TheChosenSheetsNameAndTheOpenAfterIt) {
    TempDir dir;
    const std::vector<std::string> names = {"Items", "Old items", "2024"};
    const std::string xlsx = dir.file("sheets.xlsx");
    {
        lxw_workbook* book = workbook_new(xlsx.c_str());
        for (const std::string& n : names)
            worksheet_write_string(workbook_add_worksheet(book, n.c_str()), 0, 0, n.c_str(),
                                   nullptr);
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }
    // Rows of texts that differ, so that reading the workbook reads some kilobytes of it.
    auto tablesOf = [&](const std::string& mark) {
        std::string tables;
        // Every sheet gets 400 rows of its own texts. Multiplying by 7919 and taking the rest by
        // 100003, which share no factor, gives a different number in each of the rows, so the
        // texts do not pack down to almost nothing. Row 0 gives 0, which is why the first row
        // expected is "Old items 0", or "Old items, again 0" with the mark.
        for (const std::string& n : names) {
            tables += "<table:table table:name=\"" + n + "\">";
            for (int r = 0; r < 400; ++r)
                tables +=
                    "<table:table-row><table:table-cell office:value-type=\"string\">"
                    "<text:p>" +
                    n + mark + " " + std::to_string(r * 7919 % 100003) +
                    "</text:p></table:table-cell></table:table-row>";
            tables += "</table:table>";
        }
        return tables;
    };
    const std::string ods = HandOds(dir, tablesOf(""));
    // Bytes this process has read from files since it started.
    auto bytesRead = [] {
        // The file is Linux's count of the process's input. rchar counts what read calls returned,
        // even when the data came from the page cache, so a second reading of a file just written
        // still shows.
        std::ifstream io("/proc/self/io");
        std::string key;
        std::int64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        // A system without the counter fails the test here rather than letting two zeros pass for
        // "nothing was read". The zero is given its type because both returns of the lambda must
        // have the same one.
        ADD_FAILURE() << "no rchar in /proc/self/io";
        return std::int64_t{0};
    };

    const std::string lacks = "; its sheets are \"Items\", \"Old items\", \"2024\"";
    // readAgain is false where the same sheet of the unchanged ODS file is asked for and then
    // opened. It is true when the sheet differs ("2", then the first), when the file was rewritten
    // in between, after a refused name, and for XLSX, where finding the name does not read the
    // sheet.
    const struct {
        WorkbookKind kind;
        std::string asked;   // of ChosenSheetName
        std::string opened;  // then of Open
        bool changed;        // the file is made anew between the two
        std::string name;    // what ChosenSheetName gives, or empty when it refuses
        std::string error;
        std::string first;  // the first row Open gives
        bool readAgain;     // Open reads the file
    } cases[] = {
        {WorkbookKind::kOds, "2", "2", false, "Old items", "", "1|t:Old items 0", false},
        {WorkbookKind::kOds, "old ITEMS", "old ITEMS", false, "Old items", "", "1|t:Old items 0",
         false},
        {WorkbookKind::kOds, "", "", false, "Items", "", "1|t:Items 0", false},
        {WorkbookKind::kOds, "2", "", false, "Old items", "", "1|t:Items 0", true},
        {WorkbookKind::kOds, "2", "2", true, "Old items", "", "1|t:Old items, again 0", true},
        {WorkbookKind::kOds, "Prices", "", false, "",
         "the workbook has no sheet \"Prices\"" + lacks, "1|t:Items 0", true},
        {WorkbookKind::kXlsx, "3", "", false, "2024", "", "1|t:Items", true},
        {WorkbookKind::kXlsx, "9", "", false, "", "the workbook has no sheet 9" + lacks,
         "1|t:Items", true},
    };
    for (const auto& c : cases) {
        const std::string path = c.kind == WorkbookKind::kOds ? ods : xlsx;
        SCOPED_TRACE(path + " \"" + c.asked + "\" then \"" + c.opened + "\"" +
                     (c.changed ? ", changed" : ""));
        // Written anew for each ODS case, since a case that changes the workbook leaves its ",
        // again" texts behind and the next one expects the plain ones.
        if (c.kind == WorkbookKind::kOds) HandOds(dir, tablesOf(""));
        std::string name, error;
        // Starts as true, so the cases that find their sheet prove that the call clears it.
        // Started as false, it could be left untouched and still look right.
        bool noSuchSheet = true;
        const bool named =
            WorkbookRows::ChosenSheetName(c.kind, path, c.asked, name, error, noSuchSheet);
        EXPECT_EQ(named, !c.name.empty());
        EXPECT_EQ(noSuchSheet, c.name.empty());
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(error, c.error);
        // The change comes before the counter is read, so that whatever making the workbook reads
        // is not counted as part of Open.
        if (c.changed) HandOds(dir, tablesOf(", again"));
        const std::int64_t before = bytesRead();
        auto rows = OpenOk(c.kind, path, c.opened);
        const std::int64_t read = bytesRead() - before;
        ASSERT_NE(rows, nullptr);
        // The bound is 1,024 bytes and not 0 because reading the counter is itself a read that the
        // counter takes in. A real reading of the workbook is well above it, thanks to the 400
        // differing rows of each sheet.
        if (c.readAgain)
            EXPECT_GE(read, 1024);
        else
            EXPECT_LT(read, 1024);
        Status status = 0;
        rows->Next(status);
        ASSERT_EQ(status, st::kOk);
        EXPECT_EQ(Render(*rows), c.first);
    }

    // A workbook that is refused is refused by both, in the same words, and not taken for one
    // that lacks the sheet.
    const std::string bad =
        HandOds(dir, "<table:table table:name=\"S\"><table:table-row>", "bad.ods");
    // noSuchSheet starts as true again: here the call fails, yet it must clear the flag, which is
    // how a caller tells a damaged workbook from a good one without the sheet asked for.
    std::string name, error, opening;
    bool noSuchSheet = true;
    EXPECT_FALSE(
        WorkbookRows::ChosenSheetName(WorkbookKind::kOds, bad, "", name, error, noSuchSheet));
    EXPECT_FALSE(noSuchSheet);
    Status status = 0;
    EXPECT_EQ(WorkbookRows::Open(WorkbookKind::kOds, bad, "", status, opening), nullptr);
    EXPECT_EQ(status, st::kInvalidParameter);
    EXPECT_THAT(error, HasSubstr("is not well-formed XML"));
    // Both calls must refuse in the same words, so a user sees one message whichever of them meets
    // the damage first.
    EXPECT_EQ(error, opening);
}

// --- Cells as libxlsxwriter writes them ---------------------------------------------------------

// The same cells written with shared texts and, in constant-memory mode, with inline texts.
TEST(WorkbookRows, CellsOfLibxlsxwriter) {
    for (const bool inlineTexts : {false, true}) {
        SCOPED_TRACE(inlineTexts ? "inline texts" : "shared texts");
        TempDir dir;
        const std::string path = dir.file("cells.xlsx");
        lxw_workbook_options options = {};
        // In constant-memory mode libxlsxwriter writes rows out as it goes and puts texts into the
        // cells instead of the shared table. It needs the cells in row order, so a cell added to
        // this test belongs with the others of its row, not at the end.
        options.constant_memory = inlineTexts ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Cells");
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        // Makes a new format with the given code. The workbook owns its formats and frees them on
        // closing, so the pointers are good until workbook_close and nothing here frees them.
        auto numberFormat = [&](const char* code) {
            lxw_format* f = workbook_add_format(book);
            format_set_num_format(f, code);
            return f;
        };
        lxw_format* isoDate = numberFormat("yyyy-mm-dd");
        lxw_format* builtInDate = workbook_add_format(book);
        // Formats 14 and 20 are set by their index, without a code, so the reader has to know from
        // the number alone that 14 is a date and 20 a time of day.
        format_set_num_format_index(builtInDate, 14);
        lxw_format* builtInTime = workbook_add_format(book);
        format_set_num_format_index(builtInTime, 20);

        // The tuples hold a plain char pointer, hence the casts. The array of runs ends in a null
        // pointer, which is how libxlsxwriter finds its end. The two runs must be read back as one
        // text, "Claw hammer".
        lxw_rich_string_tuple boldRun = {bold, const_cast<char*>("Claw ")};
        lxw_rich_string_tuple plainRun = {nullptr, const_cast<char*>("hammer")};
        lxw_rich_string_tuple* rich[] = {&boldRun, &plainRun, nullptr};
        worksheet_write_string(sheet, 0, 0, "Café crème", nullptr);
        worksheet_write_rich_string(sheet, 0, 1, rich, nullptr);
        worksheet_write_boolean(sheet, 0, 2, 1, nullptr);
        worksheet_write_boolean(sheet, 0, 3, 0, nullptr);
        // A formula is read as its stored result: here a text, in the next cell the number 4. The
        // formula's own text does not appear among the expected cells.
        worksheet_write_formula_str(sheet, 0, 4, "=\"HT \"&\"1101\"", nullptr, "HT 1101");
        worksheet_write_formula_num(sheet, 0, 5, "=2*2", nullptr, 4);
        worksheet_write_string(sheet, 0, 6, "two\r\nlines", nullptr);
        // XML 1.0 cannot hold the character U+0001, so it has to be written as an escape and
        // decoded on reading. The tab is allowed as it is, and neither counts as a line break,
        // unlike the "\r\n" in the cell before.
        worksheet_write_string(sheet, 0, 7, "tab\tand \x01", nullptr);
        // Rows 2 to 4 are left empty.
        worksheet_write_number(sheet, 4, 0, 19.99, nullptr);
        worksheet_write_number(sheet, 4, 1, 2000, nullptr);
        worksheet_write_number(sheet, 4, 2, -0.1, nullptr);
        worksheet_write_number(sheet, 4, 3, 1e-20, nullptr);
        // Dates in the 1900 system, by a format code and built-in format 14 (the fraction of a day
        // dropped); serial 60 is the 29 February 1900 that never was.
        lxw_datetime day = {2026, 1, 15, 0, 0, 0};
        worksheet_write_datetime(sheet, 5, 0, &day, isoDate);
        // Serial 46037 is 2026-01-15 in the 1900 system, the same day as the cell before it, and
        // the .75 is 18 hours of that day. Both cells must give the same text.
        worksheet_write_number(sheet, 5, 1, 46037.75, builtInDate);
        worksheet_write_number(sheet, 5, 2, 1, isoDate);
        worksheet_write_number(sheet, 5, 3, 59, isoDate);
        // The 1900 system counts a leap day that year did not have. Serial 59 is 28 February and
        // 61 is 1 March; 60, between them, is given as 28 February too. From 61 on the count is
        // one ahead of the real number of days.
        worksheet_write_number(sheet, 5, 4, 60, isoDate);
        worksheet_write_number(sheet, 5, 5, 61, isoDate);
        worksheet_write_number(sheet, 5, 6, 2958465, isoDate);
        worksheet_write_number(sheet, 5, 7, 2958466, isoDate);  // after 9999-12-31: a number
        worksheet_write_number(sheet, 5, 8, 0, isoDate);        // before 1900-01-01: a number
        // Formats that are not dates: times, text in quotes, colours and locales in brackets.
        worksheet_write_number(sheet, 6, 0, 0.5, builtInTime);
        // Hours, minutes and seconds make no date, and the brackets here mean elapsed hours, not a
        // colour or a locale.
        worksheet_write_number(sheet, 6, 1, 0.75, numberFormat("[h]:mm:ss"));
        // The letters d and y of "days" stand in quotes, so they are text to be shown. Looking for
        // date letters without skipping quotes would turn 12 into a day of January 1900. The "d"
        // in [Red] on the next line is the same trap in brackets.
        worksheet_write_number(sheet, 6, 2, 12, numberFormat("0 \"days\""));
        worksheet_write_number(sheet, 6, 3, 46037, numberFormat("[Red]0.00;[Blue]-0.00"));
        worksheet_write_number(sheet, 6, 4, 3.5, numberFormat("#,##0.00 [$\xE2\x82\xAC-407]"));
        worksheet_write_number(sheet, 6, 5, 46037, numberFormat("d mmmm yyyy"));
        // The bracket at the front is skipped and the escaped commas and blanks are plain
        // characters. What remains, dddd, mmmm and dd, makes it a date.
        worksheet_write_number(sheet, 6, 6, 46037, numberFormat("[$-F800]dddd\\,\\ mmmm\\ dd"));
        // The letter m stands for months or minutes. Alone, as here, it is the month and the cell
        // is a date; next to an h, as in the following format, it is the minutes and the cell
        // stays a number.
        worksheet_write_number(sheet, 6, 7, 46037, numberFormat("mmm"));
        worksheet_write_number(sheet, 6, 8, 0.5, numberFormat("h:mm AM/PM"));
        // Cells apart from each other.
        worksheet_write_string(sheet, 9, 1, "B", nullptr);
        worksheet_write_string(sheet, 9, 4, "E", nullptr);
        // Column 30 counted from 0 is AE. After E, at index 4, the 25 cells from 5 to 29 are
        // empty, which is where the 25 bars in the expected row come from.
        worksheet_write_number(sheet, 9, 30, 31, nullptr);
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

        auto rows = OpenOk(WorkbookKind::kXlsx, path);
        ASSERT_NE(rows, nullptr);
        // The rows with values are 1, 5, 6, 7 and 10; the untouched ones between them are not
        // counted.
        EXPECT_EQ(rows->rowCount(), 5);
        const Read read = ReadAll(*rows);
        EXPECT_EQ(read.end, st::kNotFound) << read.error;
        EXPECT_EQ(read.rows,
                  (std::vector<std::string>{
                      "1|t:Café crème|t:Claw hammer|b:TRUE|b:FALSE|t:HT 1101|n:4|"
                      "t:two\r\nlines+lb|t:tab\tand \x01",
                      "5|n:19.99|n:2000|n:-0.1|n:9.999999999999999E-21",  // %.16G, as written
                      "6|d:2026-01-15|d:2026-01-15|d:1900-01-01|d:1900-02-28|d:1900-02-28|"
                      "d:1900-03-01|d:9999-12-31|n:2958466|n:0",
                      "7|n:0.5|n:0.75|n:12|n:46037|n:3.5|d:2026-01-15|d:2026-01-15|d:2026-01-15|"
                      "n:0.5",
                      "10||t:B|||t:E" + std::string(25, '|') + "|n:31"}));
    }
}

// The rows of a sheet whose decoded rows are far more than are kept in memory: all of them in
// order, in both kinds; a reader let go half-way; and a file cut after it was opened, whose rows
// come out all the same, since they were read once, whole, when it was opened.
TEST(WorkbookRows, ALongSheetComesOutInOrderAndIsReadOnce) {
    TempDir dir;
    const std::string path = dir.file("long.xlsx");
    constexpr int kRows = 20000;
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;  // inline texts: the sheet's part is most of the file
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Items");
    std::vector<std::string> expected;
    std::string tables = "<table:table table:name=\"Items\">";
    for (int r = 0; r < kRows; ++r) {
        // Texts that differ in every row, so that the part does not pack to nothing, and long
        // enough that the rows kept go past memory into their file.
        const std::string id = "HT " + std::to_string(100000 + (r * 7919) % 900000) + " " +
                               std::string(300 + r % 50, static_cast<char>('a' + r % 26));
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, id.c_str(), nullptr);
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 1, r, nullptr);
        expected.push_back(std::to_string(r + 1) + "|t:" + id + "|n:" + std::to_string(r));
        tables += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>" + id +
                  "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
                  "office:value=\"" +
                  std::to_string(r) + "\"/></table:table-row>";
    }
    tables += "</table:table>";
    // Counts just the 300 letters each row has at least, 6,000,000 bytes in all. If the bound kept
    // in memory is raised past that, the build stops here, where the test would otherwise go on
    // passing without reaching the file on disk.
    static_assert(kRows * 300 > WorkbookRows::kSpoolInMemory);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    const std::string ods = HandOds(dir, tables);

    for (const auto& [kind, file] :
         {std::pair{WorkbookKind::kXlsx, path}, std::pair{WorkbookKind::kOds, ods}}) {
        SCOPED_TRACE(file);
        auto rows = OpenOk(kind, file);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->rowCount(), kRows);
        const Read read = ReadAll(*rows);
        EXPECT_EQ(read.end, st::kNotFound) << read.error;
        EXPECT_EQ(read.rows, expected);
    }
    {
        auto rows = OpenOk(WorkbookKind::kXlsx, path);
        ASSERT_NE(rows, nullptr);
        Status status = 0;
        rows->Next(status);
        ASSERT_EQ(status, st::kOk);
        // One row is read and the object is destroyed at the end of the block with 19,999 unread.
        // There is nothing further to compare: the case is that letting go early ends cleanly.
        EXPECT_EQ(Render(*rows), expected[0]);
    }  // let go with the rest unread

    const std::string cut = dir.file("cut.xlsx");
    std::filesystem::copy_file(path, cut);
    auto rows = OpenOk(WorkbookKind::kXlsx, cut);
    ASSERT_NE(rows, nullptr);
    // The cut must come after the open. Done before it, the workbook would be refused as cut
    // short, as truncated.xlsx is in the test of refused files. A copy is cut, so the long
    // workbook itself stays whole.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    const Read read = ReadAll(*rows);
    EXPECT_EQ(read.end, st::kNotFound) << read.error;
    EXPECT_EQ(read.rows, expected);
}

// --- Hand-written XLSX parts: what the programs and libxlsxwriter do not write -----------------

TEST(WorkbookRows, HandWrittenXlsxCells) {
    // HandXlsx puts the plain style at index 0, so this one becomes index 1, and the cells marked
    // s="1" are the dates.
    const std::string dateXf = "<xf numFmtId=\"14\"/>";
    // In the first case B1 and E1 have a formula and no result, so both read as "f", although E1
    // claims to be a shared text. G1 says it is a date, but "16.3.2026" is not an ISO date and
    // stays a text. H1 keeps its day and drops the zone, without moving the day by the hour.
    const struct {
        const char* name;
        // Escapes are decoded once, from left to right: "_x005F_" gives an underscore, and the
        // "x0041_" after it stays as it is, so the result is "_x0041_" and not "A". "_xZZ_" and
        // the unfinished "_x00" are no escapes and are kept as text.
        std::string rows, shared, cellXfs, workbookPr;
        // In the 1904 system, serial 0 is 1904-01-01 and 44576 is 2026-01-16, which is 46038 in
        // the 1900 system, 1,462 more. The same 44576 without a date style stays a number, and so
        // does -1, which lies before the system's first day.
        std::vector<std::string> expected;
    } cases[] = {
        {"errors, formulas without a result, ISO dates, a formula's text",
         "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c><c r=\"B1\"><f>A1*2</f></c>"
         "<c r=\"C1\" t=\"d\"><v>2026-03-16T10:30:00</v></c><c r=\"D1\" t=\"str\"><f>\"x\"</f>"
         "<v>x</v></c><c r=\"E1\" t=\"s\"><f>A1</f></c><c r=\"F1\" t=\"e\"><f>1/0</f>"
         "<v>#DIV/0!</v></c><c r=\"G1\" t=\"d\"><v>16.3.2026</v></c><c r=\"H1\" t=\"d\">"
         "<v>2026-03-17+01:00</v></c></row>",
         "",
         "",
         "",
         {"1|e:#N/A|f|d:2026-03-16|t:x|f|e:#DIV/0!|t:16.3.2026|d:2026-03-17"}},
        {"rich shared texts joined, phonetic runs left out, escapes decoded",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
         "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"inlineStr\"><is><r><t>in</t></r><r>"
         "<t>line</t></r><rPh><t>x</t></rPh></is></c></row>",
         "<si><r><t>\xE6\x9D\xB1</t></r><r><rPr><b/></rPr><t>\xE4\xBA\xAC</t></r><rPh sb=\"0\" "
         "eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6</t></rPh><phoneticPr fontId=\"1\"/></si>"
         "<si><t>a_x000D__x000A_b _x005F_x0041_ _x00e9_ _xZZ__x00</t></si><si><t/></si>",
         "",
         "",
         {"1|t:\xE6\x9D\xB1\xE4\xBA\xAC|t:a\r\nb _x0041_ \xC3\xA9 _xZZ__x00+lb||t:inline"}},
        {"rows and cells without references follow the ones before",
         "<row><c><v>1</v></c><c><v>2</v></c></row><row r=\"4\"><c r=\"B4\"><v>3</v></c><c>"
         "<v>4</v></c></row><row><c r=\"C5\"><v>5</v></c></row>",
         "",
         "",
         "",
         {"1|n:1|n:2", "4||n:3|n:4", "5|||n:5"}},
        {"empty texts and cells without values are empty; rows of them are passed over",
         "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" t=\"str\"><v></v></c></row>"
         "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t></t></is></c><c r=\"B2\" t=\"s\">"
         "<v>0</v></c></row><row r=\"3\" spans=\"1:2\"><c r=\"B3\" t=\"n\"><v> 7 </v></c></row>",
         "<si><t></t></si>",
         dateXf,
         "",
         {"3||n:7"}},
        {"the 1904 date system",
         "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>44576.9</v></c>"
         "<c r=\"C1\"><v>44576</v></c><c r=\"D1\" s=\"1\"><v>-1</v></c></row>",
         "",
         dateXf,
         "<workbookPr date1904=\"1\"/>",
         {"1|d:1904-01-01|d:2026-01-16|n:44576|n:-1"}},
        {"names by their namespaces, not their prefixes: a prefix of SpreadsheetML, a row of "
         "another namespace",
         "<x:row xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" r=\"1\">"
         "<x:c r=\"A1\"><x:v>5</x:v></x:c></x:row><row xmlns=\"urn:example:other\" r=\"2\">"
         "<c r=\"A2\"><v>6</v></c></row>",
         "",
         "",
         "",
         {"1|n:5"}},
        {"booleans and numbers written otherwise",
         "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>true</v></c><c r=\"B1\" t=\"b\"><v>2</v></c>"
         "<c r=\"C1\"><v>12,5</v></c><c r=\"D1\"><v>1.5E-3</v></c></row>",
         "",
         "",
         "",
         {"1|b:TRUE|t:2|t:12,5|n:1.5E-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto rows = OpenOk(WorkbookKind::kXlsx,
                           HandXlsx(dir, c.rows, c.shared, c.cellXfs, "", c.workbookPr));
        ASSERT_NE(rows, nullptr);
        const Read read = ReadAll(*rows);
        EXPECT_EQ(read.end, st::kNotFound) << read.error;
        EXPECT_EQ(read.rows, c.expected);
        // Each expected string is one row, so the count must leave out the rows without values
        // too. In the case of empty texts the XML has three rows and one is counted.
        EXPECT_EQ(rows->rowCount(), static_cast<std::int32_t>(c.expected.size()));
    }
}

// Custom number formats decide which numbers are dates.
TEST(WorkbookRows, CustomNumberFormatsOfDates) {
    TempDir dir;
    // The cells' styles count from the plain one at 0: s="1" is code 164, a date; 165 is minutes
    // and seconds; the date letters of 166 are in quotes or brackets. Number 14 is given the code
    // "0.00" by the workbook, which goes before its built-in meaning. Style 9 does not exist, as
    // there are five, and its cell is a plain number.
    const std::string path = HandXlsx(
        dir,
        "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>46037</v></c><c r=\"B1\" s=\"2\"><v>46037</v></c>"
        "<c r=\"C1\" s=\"3\"><v>46037</v></c><c r=\"D1\" s=\"4\"><v>46037</v></c>"
        "<c r=\"E1\" s=\"9\"><v>46037</v></c></row>",
        "",
        "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"14\"/>",
        "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"mm:ss.0\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"&quot;dd&quot;0;[Red]&quot;y&quot;0\"/>"
        "<numFmt numFmtId=\"14\" formatCode=\"0.00\"/>");  // a built-in number given another code
    auto rows = OpenOk(WorkbookKind::kXlsx, path);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(ReadAll(*rows).rows,
              std::vector<std::string>{"1|d:2026-01-15|n:46037|n:46037|n:46037|n:46037"});
}

TEST(WorkbookRows, HandWrittenXlsxRefused) {
    const struct {
        const char* name;
        // The last case has no rows and still fails, which shows that the shared texts are parsed
        // when the workbook is opened, not when a cell first asks for one.
        std::string rows, shared;
        const char* error;
    } cases[] = {
        {"a shared text the workbook lacks", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>",
         "<si><t>only one</t></si>",
         "cell A1 of the sheet refers to shared text \"5\", which the workbook does not have "
         "(it has 1)"},
        {"rows out of order", "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row><row r=\"2\"/>", "",
         "the rows of the sheet are out of order: row 2 comes after row 3"},
        {"a reference that is no cell's", "<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>", "",
         "row 1 of the sheet has a cell \"1A\" whose reference is not a column and a row"},
        {"a row beyond the format's last", "<row r=\"1048577\"><c><v>1</v></c></row>", "",
         "the sheet has a row beyond its last possible row, 1,048,576"},
        // A cell's reference names its place whole: two for one place, cells out of order, a
        // reference of row 0, past the last row or of another row are damage, not a choice.
        {"two cells for one place",
         "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"C2\"><v>3</v></c><c r=\"C2\"><v>33</v>"
         "</c></row>",
         "", "row 2 of the sheet has two cells \"C2\""},
        {"cells out of order",
         "<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"A2\"><v>1</v></c></row>", "",
         "the cells of row 2 of the sheet are out of order: \"A2\" comes after \"C2\""},
        {"a cell of row 0", "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>", "",
         "row 1 of the sheet has a cell \"A0\" whose row is not one of the sheet's, 1 to "
         "1,048,576"},
        {"a cell past the last row", "<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>", "",
         "row 1 of the sheet has a cell \"A1048577\" whose row is not one of the sheet's"},
        {"a cell of another row", "<row r=\"1\"><c r=\"A1\"/><c r=\"B7\"><v>1</v></c></row>", "",
         "row 1 of the sheet has a cell \"B7\" of another row"},
        {"XML nested past the limit",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + Repeated("<r>", 300) + "<t>x</t>" +
             Repeated("</r>", 300) + "</is></c></row>",
         "",
         "the part \"xl/worksheets/sheet1.xml\" of the workbook nests its XML elements more than "
         "256 deep; the workbook is refused as a bomb"},
        {"a cell after the last column",
         "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>", "",
         "row 1 of the sheet has a cell in column 16,385 (XFE), beyond the last column, 16,384"},
        {"XML cut short", "<row r=\"1\"><c r=\"A1\"><v>1</v></c>", "",
         "the part \"xl/worksheets/sheet1.xml\" of the workbook is not well-formed XML: "
         "mismatched tag (line 2, column "},
        {"an undeclared entity", "<row r=\"1\"><c r=\"A1\"><v>&x;</v></c></row>", "",
         "the part \"xl/worksheets/sheet1.xml\" of the workbook is not well-formed XML: "
         "undefined entity (line 2, column "},
        {"bad XML in the shared texts", "", "<si><t>a</si>",
         "the part \"xl/sharedStrings.xml\" of the workbook is not well-formed XML: mismatched "
         "tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Status status = 0;
        std::string error;
        // The damage lies in the cells themselves, yet Open is what refuses it: the sheet is read
        // whole there, so a caller never gets the first rows of a sheet that turns out damaged
        // further down.
        auto rows = WorkbookRows::Open(WorkbookKind::kXlsx, HandXlsx(dir, c.rows, c.shared), "",
                                       status, error);
        EXPECT_EQ(rows, nullptr);
        EXPECT_EQ(status, st::kInvalidParameter);
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

// --- Hand-written ODS content
// ---------------------------------------------------------------------

TEST(WorkbookRows, HandWrittenOdsCells) {
    TempDir dir;
    // The last row element repeats 1,048,568 empty rows after the eight before it and so reaches
    // 1,048,576 exactly, the way a spreadsheet fills a sheet to its end. Empty repeats, of rows or
    // of cells, must add neither rows nor cells to what is read.
    const std::string path = HandOds(
        dir,
        "<table:table table:name=\"Items\"><table:table-column table:number-columns-repeated="
        "\"16384\"/><table:table-header-rows><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"19.99\" calcext:value-type="
        "\"float\"><text:p>19,99</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.15\"><text:p>15%"
        "</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value="
        "\"3499.95\"><text:p>3.499,95 \xE2\x82\xAC</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2026-01-15T10:30:00\">"
        "<text:p>15.01.26</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>"
        "TRUE</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT10H30M00S\"><text:p>"
        "10:30</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value="
        "\"0\" calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]*2\"/>"
        "<table:table-cell table:formula=\"of:=[.Z1]\" office:value-type=\"float\" "
        "office:value=\"0\" calcext:value-type=\"error\"><text:p>Err:502 \xE2\x9C\x97</text:p>"
        "</table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"16373\"/>"
        "</table:table-row></table:table-header-rows>"
        "<table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>Two<text:s text:c=\"3\"/>spaces"
        "<text:tab/>tab<text:s/></text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>first</text:p><text:p>second"
        "</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>a<text:line-break/>b</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>a note"
        "</text:p></office:annotation><text:p><text:span text:style-name=\"T1\">rich</text:span>"
        " <text:a xlink:href=\"https://example.invalid/\">link<draw:frame><draw:text-box><text:p>"
        "boxed</text:p></draw:text-box></draw:frame></text:a></text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\" office:string-value=\"from formula\" "
        "table:formula=\"of:=&quot;x&quot;\"><text:p>shown</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" "
        "office:value=\"7\"><text:p>7</text:p></table:table-cell>"
        "<table:covered-table-cell/>"
        "<table:covered-table-cell office:value-type=\"float\" office:value=\"8\"/>"
        "<table:table-cell><text:p>no type</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p/></table:table-cell>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell office:value-type="
        "\"string\"><text:p>again</text:p></table:table-cell><table:table-cell "
        "table:number-columns-repeated=\"16383\"/></table:table-row>"
        "<table:table-row-group><table:table-row><table:table-cell "
        "table:number-columns-repeated=\"2\"/><table:table-cell office:value-type=\"float\" "
        "office:value=\"9\"/></table:table-row></table:table-row-group>"
        "<table:table-row table:number-rows-repeated=\"1048568\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row>"
        "</table:table>"
        "<table:table table:name=\"Other\"><table:table-row><table:table-cell office:value-type="
        "\"string\"><text:p>not read</text:p></table:table-cell></table:table-row></table:table>");
    // Two sheets are there and no sheet is asked for, so the first is read and the text of "Other"
    // must not turn up among the rows.
    auto rows = OpenOk(WorkbookKind::kOds, path);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->sheetNames(), (std::vector<std::string>{"Items", "Other"}));
    // Rows 1 and 2, the repeated row as 5, 6 and 7, and row 8 from the group. Rows 3 and 4 are
    // empty repeats: they move the line numbers on but are not counted.
    EXPECT_EQ(rows->rowCount(), 6);
    const Read read = ReadAll(*rows);
    EXPECT_EQ(read.end, st::kNotFound) << read.error;
    // The value attribute goes before the text shown, so 19.99 is read and not "19,99". An error
    // goes before both: its float value of 0 is ignored for the shown text, in which a character
    // outside ASCII becomes "?". A time has no kind of its own and is read as its text. Notes and
    // text boxes inside a cell are left out of it.
    EXPECT_EQ(read.rows, (std::vector<std::string>{
                             "1|n:19.99|n:0.15|n:3499.95|d:2026-01-15|b:TRUE|b:FALSE|t:10:30|"
                             "e:#DIV/0!|f|e:Err:502 ?",
                             "2|t:Two   spaces\ttab |t:first\nsecond+lb|t:a\nb+lb|t:rich link|"
                             "t:from formula|n:7|n:7||n:8|t:no type",
                             "5|t:again", "6|t:again", "7|t:again", "8|||n:9"}));
}

// Names are told by the namespaces their prefixes stand for where they are: a table of another
// prefix, and a prefix that stands for another namespace inside one cell only.
TEST(WorkbookRows, OdsNamesByTheirNamespaces) {
    TempDir dir;
    // The middle cell binds the prefix "text" to another namespace, so its paragraph is no ODS
    // paragraph and the cell is empty. The binding ends with that cell: the third one has the
    // root's meaning of the prefix back and its text is read.
    const std::string path =
        HandOds(dir,
                "<t:table xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" t:name=\"S\">"
                "<t:table-row><t:table-cell office:value-type=\"string\"><text:p>one</text:p>"
                "</t:table-cell><t:table-cell xmlns:text=\"urn:example:other\" office:value-type="
                "\"string\"><text:p>hidden</text:p></t:table-cell><t:table-cell office:value-type="
                "\"string\"><text:p>three</text:p></t:table-cell></t:table-row></t:table>"
                "<table:table table:name=\"T\"/>");
    auto rows = OpenOk(WorkbookKind::kOds, path);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->sheetNames(), (std::vector<std::string>{"S", "T"}));
    const Read read = ReadAll(*rows);
    EXPECT_EQ(read.end, st::kNotFound) << read.error;
    EXPECT_EQ(read.rows, std::vector<std::string>{"1|t:one||t:three"});
}

TEST(WorkbookRows, HandWrittenOdsRefused) {
    // In the first case 16,380 empty cells come before ten copies of a value, which would fill
    // columns 16,381 to 16,390. The empty ones alone are fine; a value past the last column is
    // what is refused. The currency cell is on row 5 because the repeated empty row before it
    // stands for four.
    const struct {
        const char* name;
        std::string tables;
        // The bound on repeats is 65,536 cells and one more for each byte of XML read so far.
        // 70,000 rows of one cell pass it, and so do 9 rows of 8,000 cells, 72,000 in all,
        // although neither number is large by itself.
        const char* error;
    } cases[] = {
        {"a value repeated past the last column",
         "<table:table table:name=\"S\"><table:table-row><table:table-cell "
         "table:number-columns-repeated=\"16380\"/><table:table-cell "
         "table:number-columns-repeated=\"10\" office:value-type=\"float\" office:value=\"1\"/>"
         "</table:table-row></table:table>",
         "row 1 of sheet \"S\" has a value repeated from column 16,381 to column 16,390, beyond "
         "the last column, 16,384"},
        {"a value below the last row",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"16777216\">"
         "<table:table-cell/></table:table-row><table:table-row><table:table-cell "
         "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>",
         "sheet \"S\" has a value beyond its last possible row, 16,777,216"},
        {"no sheets", "", "the workbook has no sheets"},
        {"an element of a prefix declared nowhere",
         "<table:table table:name=\"S\"><table:table-row><bad:x/></table:table-row></table:table>",
         "the part \"content.xml\" of the workbook is not well-formed XML: unbound prefix (line 2, "
         "column "},
        {"an attribute of a prefix declared nowhere", "<table:table table:name=\"S\" bad:y=\"1\"/>",
         "the part \"content.xml\" of the workbook is not well-formed XML: unbound prefix"},
        {"a prefix declared and then undeclared",
         "<table:table table:name=\"S\" xmlns:p=\"urn:x\"><table:table-row xmlns:p=\"\"/>"
         "</table:table>",
         "is not well-formed XML: must not undeclare prefix"},
        // A number cell's value is what it holds, whatever it shows.
        {"a number cell whose value is no number",
         "<table:table table:name=\"S\"><table:table-row><table:table-cell/><table:table-cell "
         "office:value-type=\"float\" office:value=\"12,5\"><text:p>12,5</text:p>"
         "</table:table-cell></table:table-row></table:table>",
         "row 1 of sheet \"S\" has a number cell in column B whose value \"12,5\" is no number; "
         "the workbook is damaged"},
        {"a currency cell without its value",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"4\">"
         "<table:table-cell/></table:table-row><table:table-row><table:table-cell "
         "office:value-type=\"currency\"><text:p>3 EUR</text:p></table:table-cell>"
         "</table:table-row></table:table>",
         "row 5 of sheet \"S\" has a number cell in column A without its value"},
        {"a percentage that is not a finite number",
         "<table:table table:name=\"S\"><table:table-row><table:table-cell "
         "office:value-type=\"percentage\" office:value=\"NaN\"/></table:table-row></table:table>",
         "has a number cell in column A whose value \"NaN\" is no number"},
        // Repeats spread out past what the XML holds: rows, then cells of repeated rows; what
        // a table before the one read expands to counts as well.
        {"a row of values repeated past the bound",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"70000\">"
         "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
         "</table:table>",
         "the workbook repeats rows and cells to more than 6"},
        {"cells of repeated rows past the bound, in another table",
         "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"9\">"
         "<table:table-cell table:number-columns-repeated=\"8000\" office:value-type=\"float\" "
         "office:value=\"1\"/></table:table-row></table:table><table:table table:name=\"T\"/>",
         "cells holding values (from row 1 of its sheet on), more than 65,536 and one for each of "
         "the "},
        {"XML nested past the limit",
         "<table:table table:name=\"S\"><table:table-row><table:table-cell><text:p>" +
             Repeated("<text:span>", 300) + "x" + Repeated("</text:span>", 300) +
             "</text:p></table:table-cell></table:table-row></table:table>",
         "the part \"content.xml\" of the workbook nests its XML elements more than 256 deep"},
        {"XML cut short", "<table:table table:name=\"S\"><table:table-row>",
         "the part \"content.xml\" of the workbook is not well-formed XML: mismatched tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Status status = 0;
        std::string error;
        auto rows =
            WorkbookRows::Open(WorkbookKind::kOds, HandOds(dir, c.tables), "", status, error);
        EXPECT_EQ(rows, nullptr);
        EXPECT_EQ(status, st::kInvalidParameter);
        // A substring is looked for, since several messages go on with counts or columns that
        // depend on the exact XML around the case.
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

// A text longer than what is kept is cut at a whole UTF-8 character and counted whole, in shared
// texts, inline texts and ODS paragraphs (even when its blanks are a repeat count).
TEST(WorkbookRows, LongTextsKeptInPartAndCountedWhole) {
    // One byte and then 3,000 letters of two bytes each make 6,001 bytes. The single "a" puts
    // every following letter at an odd offset, so a cut at an even length falls inside a letter:
    // with 4,096 bytes kept, the last whole letter ends at 4,095.
    std::string accents = "a";
    for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
    TempDir dir;
    const std::string xlsx = HandXlsx(dir,
                                      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                                      "t=\"inlineStr\"><is><t>" +
                                          accents + "</t></is></c></row>",
                                      "<si><t>" + accents + "</t></si>");
    const std::string ods =
        HandOds(dir,
                "<table:table table:name=\"S\"><table:table-row><table:table-cell "
                "office:value-type=\"string\"><text:p>" +
                    accents +
                    "</text:p></table:table-cell><table:table-cell office:value-type=\"string\">"
                    "<text:p>x<text:s text:c=\"1000000000\"/>y</text:p></table:table-cell>"
                    "</table:table-row></table:table>");
    const struct {
        WorkbookKind kind;
        std::string path;
        // The second ODS text is an "x", a thousand million blanks given as a repeat count, and a
        // "y", so 1,000,000,002 in all. The count has to be added up without building the blanks
        // in memory.
        std::vector<std::int64_t> totals;
    } cases[] = {{WorkbookKind::kXlsx, xlsx, {6001, 6001}},
                 {WorkbookKind::kOds, ods, {6001, 1000000002}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto rows = OpenOk(c.kind, c.path);
        ASSERT_NE(rows, nullptr);
        Status status = 0;
        rows->Next(status);
        ASSERT_EQ(status, 0) << rows->error();
        for (std::size_t i = 0; i < c.totals.size(); ++i) {
            const TableCell cell = rows->cell(i);
            EXPECT_EQ(cell.total, c.totals[i]);
            EXPECT_EQ(cell.kind, TableCell::kText);
            EXPECT_LE(cell.text.size(), TableRows::kValueKept);
            // A UTF-8 character has at most four bytes, so dropping an unfinished one at the end
            // costs at most three. Anything shorter would mean that more was dropped than needed.
            EXPECT_GE(cell.text.size(), TableRows::kValueKept - 3);
            EXPECT_TRUE(IsValidUtf8(cell.text));
        }
        EXPECT_EQ(rows->cell(0).text,
                  std::string_view(accents).substr(0, rows->cell(0).text.size()));
        if (c.kind == WorkbookKind::kOds) {
            // The cut falls among the blanks: "x" and as many blanks as still fit. The "y" is
            // counted in total but not kept.
            EXPECT_EQ(rows->cell(1).text, "x" + std::string(TableRows::kValueKept - 1, ' '));
        }
    }
}

// Shared texts past what is held in memory are read back from their file: the same kept bytes,
// whole lengths and line breaks as texts held in memory, before and after the bound.
TEST(WorkbookRows, SharedTextsPastTheMemoryBoundReadAsTheOthers) {
    const int kTexts = 2600;  // of some 4 KiB kept each: past the bound after about 2,000
    // Ties the number of texts to the bound: if the memory for shared texts is raised past 2,600
    // times 4,096 bytes, the build fails here instead of the test quietly staying in memory.
    static_assert(kTexts * 4096 > WorkbookRows::kSharedInMemory);
    std::vector<std::string> texts;
    std::string shared;
    for (int i = 0; i < kTexts; ++i) {
        // Each text begins with its own index, so reading the wrong one back shows at once. The
        // lengths run from about 4,000 to about 4,300 and so fall on both sides of the length
        // kept. The last text is short and holds a line break, to show that the mark survives
        // being stored in the file.
        texts.push_back(i == kTexts - 1
                            ? "line\nbreak"
                            : std::to_string(i) + ":" +
                                  std::string(4000 + i % 300, static_cast<char>('a' + i % 26)));
        shared += "<si><t>" + texts.back() + "</t></si>";
    }
    // Texts from before the bound, near it and past it, and then 7 again at the end, so that the
    // reading goes back to an early text after late ones.
    const std::vector<int> used = {0, 1, 1999, 2200, kTexts - 2, kTexts - 1, 7};
    std::string row = "<row>";
    for (std::size_t c = 0; c < used.size(); ++c)
        row += "<c t=\"s\"><v>" + std::to_string(used[c]) + "</v></c>";
    row += "</row>";
    TempDir dir;
    // The same row twice: the second one asks for the same texts again, from memory and from the
    // file, and must get the same answers. Neither has a number, so they become rows 1 and 2.
    auto rows = OpenOk(WorkbookKind::kXlsx, HandXlsx(dir, row + row, shared));
    ASSERT_NE(rows, nullptr);
    for (int line = 1; line <= 2; ++line) {
        Status status = 0;
        rows->Next(status);
        ASSERT_EQ(status, st::kOk) << rows->error();
        ASSERT_EQ(rows->size(), used.size());
        for (std::size_t c = 0; c < used.size(); ++c) {
            SCOPED_TRACE(used[c]);
            const std::string& whole = texts[static_cast<std::size_t>(used[c])];
            const TableCell cell = rows->cell(c);
            EXPECT_EQ(cell.kind, TableCell::kText);
            // substr gives the whole text when it is shorter than the length kept, so one
            // comparison serves for cut and uncut texts. They are plain ASCII, so a cut cannot
            // fall inside a character.
            EXPECT_EQ(cell.text, std::string_view(whole).substr(0, TableRows::kValueKept));
            EXPECT_EQ(cell.total, static_cast<std::int64_t>(whole.size()));
            EXPECT_EQ(cell.lineBreak, used[c] == kTexts - 1);
        }
    }
}

// --- Hostile and unreadable files ---------------------------------------------------------------

TEST(WorkbookRows, HostileWorkbooksRefused) {
    // Must be declared before the table of cases: building the table already writes the empty
    // workbook into this directory and takes the directory's own path as a case.
    TempDir dir;
    // Bad content gives kInvalidParameter whatever the damage. A file that is not there and a path
    // that is a directory have statuses of their own, so a caller can tell a wrong path from a
    // wrong file.
    const struct {
        std::string path;
        WorkbookKind kind;
        Status status;
        // For the repeated rows the numbers fit together: 65,536 and one for each of the 881 bytes
        // read make 66,417. They depend on the exact bytes of the fixture and change with it.
        // Column 1,000,000 is BDWGN because column letters count in 26s without a zero.
        const char* error;
    } cases[] = {
        {kFixtures + "bomb-ratio.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook is said to inflate to more than "
         "1000 times its compressed size; the workbook is refused as a ZIP bomb"},
        {kFixtures + "bomb-declared-size-lies.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook inflates to more than 1000 times "
         "its compressed size; the workbook is refused as a ZIP bomb"},
        // A sheet's part may be as large as its cells: what it declares is weighed by its ratio.
        {kFixtures + "bomb-declared-4gib.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook is said to inflate to more than "
         "1000 times its compressed size; the workbook is refused as a ZIP bomb"},
        {kFixtures + "bomb-repeated-rows.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "the workbook repeats rows and cells to more than 66,417 cells holding values (from row "
         "2 of its sheet on), more than 65,536 and one for each of the 881 bytes of its XML read "
         "so far; the workbook is refused as a bomb"},
        {kFixtures + "bomb-repeated-cells.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "the workbook repeats rows and cells to more than "},
        {kFixtures + "bomb-nesting.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "the part \"content.xml\" of the workbook nests its XML elements more than 256 deep"},
        {kFixtures + "bomb-nesting.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook nests its XML elements more than "
         "256 deep"},
        {kFixtures + "bomb-shared-strings.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the shared texts of the workbook hold more than 256 MiB (each kept to 4,096 bytes); the "
         "workbook is refused as a bomb"},
        {kFixtures + "doctype-entities.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook has a document type declaration "
         "(DOCTYPE)"},
        {kFixtures + "doctype-entities.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "the part \"content.xml\" of the workbook has a document type declaration (DOCTYPE)"},
        {kFixtures + "missing-sheet-part.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the workbook lacks the part \"xl/worksheets/sheet1.xml\" of its sheet \"Items\""},
        {kFixtures + "truncated.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the file is not a ZIP archive, as an XLSX or ODS workbook is, or it is cut short"},
        {kFixtures + "damaged.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the part \"xl/worksheets/sheet1.xml\" of the workbook cannot be inflated: the archive "
         "is damaged"},
        {kFixtures + "column-1000000.xlsx", WorkbookKind::kXlsx, st::kInvalidParameter,
         "row 1 of the sheet has a cell in column 1,000,000 (BDWGN), beyond the last column, "
         "16,384"},
        {kFixtures + "column-1000000.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "row 1 of sheet \"Items\" has a value in column 1,000,000 (BDWGN), beyond the last "
         "column, 16,384"},
        {kFixtures + "text-document.ods", WorkbookKind::kOds, st::kInvalidParameter,
         "the file is an OpenDocument text document, not a spreadsheet"},
        // The other layout's workbooks, and files that are no workbooks.
        {kFixtures + "items-calc.xlsx", WorkbookKind::kOds, st::kInvalidParameter,
         "the file is an XLSX workbook, not an OpenDocument spreadsheet (ODS)"},
        {kFixtures + "items-gnumeric.ods", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the file is an OpenDocument file (ODS), not an XLSX workbook"},
        {kFixtures + "items.csv", WorkbookKind::kXlsx, st::kInvalidParameter,
         "the file is not a ZIP archive"},
        {dir.write("empty.xlsx", ""), WorkbookKind::kXlsx, st::kInvalidParameter,
         "the workbook is an empty file"},
        {dir.file("absent.xlsx"), WorkbookKind::kXlsx, st::kFileNotFound,
         "the workbook cannot be opened: No such file or directory"},
        {dir.path(), WorkbookKind::kOds, st::kAccessDenied,
         "the workbook's path names a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Status status = 0;
        std::string error;
        // No sheet is named, so a refusal comes from the file itself and not from the choice of a
        // sheet.
        auto rows = WorkbookRows::Open(c.kind, c.path, "", status, error);
        EXPECT_EQ(rows, nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

// A workbook of thousands of sheets is named by its first 20 in the refusal of a sheet it lacks.
TEST(ChooseSheet, ASheetNotThereListsAtMostTwentyOfThem) {
    // The names are S1 to S5000, so a sheet's name tells its place and the expected texts below
    // can be worked out from it.
    std::vector<std::string> names;
    for (int i = 1; i <= 5000; ++i) names.push_back("S" + std::to_string(i));
    std::string error;
    EXPECT_FALSE(workbook_detail::ChooseSheet(names, "Prices", error));
    // Twenty of the 5,000 names are listed, which leaves 4,980 to be counted. The message then
    // offers the numbers, since a name that is not listed may be hard to guess.
    EXPECT_NE(error.find("\"S20\" and 4980 more (--sheet takes a number from 1 to 5000 too)"),
              std::string::npos)
        << error;
    // Searched for with both quotes, so that S21 as a listed name is meant and not the same
    // characters within a longer one.
    EXPECT_EQ(error.find("\"S21\""), std::string::npos) << error;
    // The result counts from 0, so the sheet S4999 has index 4998, while the numbers a user gives
    // count from 1. The search covers all the names, not just the twenty that a refusal lists.
    EXPECT_EQ(workbook_detail::ChooseSheet(names, "S4999", error), 4998u);
}

}  // namespace
}  // namespace itpost::testing
