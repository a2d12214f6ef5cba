// Workbooks and DIF files posted with itpost post: the files LibreOffice Calc and Gnumeric saved
// from one table of items (tests/fixtures/workbooks/items.csv) store exactly the table's valid
// rows and reject exactly its invalid ones, and their rejected rows post again as they are; a
// workbook's cells reach their fields as the spreadsheet means them (numbers as typed, dates,
// booleans, error cells and formulas without a result); sheets, and workbooks that are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/status.h"
#include "import/layouts/workbook.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/item_dump.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::DumpByItem;
using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::StoredItemId;
using testing::TempDir;
using testing::WriteZip;

const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/";
const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";

// The records of a small CSV text (quotes, doubled quotes, quoted line breaks), as the table of
// items is written.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records(1);
    std::string value;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                value += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                value += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().push_back(value);
            value.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            records.back().push_back(value);
            value.clear();
            records.emplace_back();
        } else {
            value += c;
        }
    }
    if (!value.empty() || !records.back().empty()) records.back().push_back(value);
    if (records.back().empty()) records.pop_back();
    return records;
}

// One row of the table, by its column names.
using Row = std::map<std::string, std::string>;

std::vector<Row> TableOfItems() {
    const auto records = ParseCsv(ReadWholeFile(kFixtures + "items.csv"));
    std::vector<Row> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        Row row;
        for (std::size_t c = 0; c < records[0].size(); ++c)
            row[records[0][c]] = c < records[r].size() ? records[r][c] : "";
        rows.push_back(row);
    }
    return rows;
}

// An amount as the table writes it ("4", "0.1", "12.5") with the two places of its field.
std::string TwoPlaces(const std::string& written) {
    const std::size_t point = written.find('.');
    if (point == std::string::npos) return written + ".00";
    return written + std::string(2 - std::min<std::size_t>(written.size() - point - 1, 2), '0');
}

std::vector<nlohmann::json> RejectsFile(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadWholeFile(path));
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] != "end") lines.push_back(std::move(j));  // the run's closing counts
    }
    return lines;
}

std::string NewCompany(const TempDir& dir) {
    const std::string data = dir.file("company");
    const Outcome r = Itpost(dir, {"setup", "--data", data, kCompany});
    EXPECT_EQ(r.status, 0) << r.err;
    return data;
}

Outcome Post(const TempDir& dir, const std::string& data, const std::string& import,
             const std::string& layout, const std::string& exceptions,
             std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"post",     "--data",   data,        "--import",
                                     import,     "--layout", layout,      "--exceptions",
                                     exceptions, "--date",   "2026-03-16"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Itpost(dir, args);
}

struct Export {
    const char* file;
    const char* layout;
    const char* rejects;  // the rejected entries file's extension
};

void PrintTo(const Export& e, std::ostream* os) {
    *os << e.file;
}

const Export kExports[] = {
    {"items-calc.xlsx", "XLSX", "xlsx"}, {"items-gnumeric.xlsx", "XLSX", "xlsx"},
    {"items-calc.ods", "ODS", "xlsx"},   {"items-gnumeric.ods", "ODS", "xlsx"},
    {"items-calc.dif", "DIF", "DIF"},    {"items-gnumeric.dif", "DIF", "DIF"},
};

class WorkbookExport : public ::testing::TestWithParam<Export> {};

TEST_P(WorkbookExport, StoresTheValidRowsRejectsTheInvalidOnesAndTheyPostAgain) {
    const Export& e = GetParam();
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const std::size_t before = DumpByItem(dir, data, "ICMASTER").size();
    const std::vector<Row> rows = TableOfItems();
    ASSERT_GT(rows.size(), 4u);
    std::size_t rejected = 0;
    for (const Row& row : rows) rejected += !row.at("rejected_field").empty();

    Outcome r = Post(dir, data, kFixtures + e.file, e.layout, "EXC");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find(std::to_string(rejected) + " of " + std::to_string(rows.size()) +
                         " entries were not posted"),
              std::string::npos)
        << r.out;
    for (const char* skipped : {"Received", "rejected_field", "rejected_because"})
        EXPECT_NE(r.out.find(std::string("skipped column: ") + skipped), std::string::npos)
            << r.out;

    // Every valid row stored as the table writes it: amounts such as 0.1 and 19.99 to the cent,
    // whatever binary fraction the program saved.
    const auto masters = DumpByItem(dir, data, "ICMASTER");
    const auto auxiliaries = DumpByItem(dir, data, "ICAUX");
    EXPECT_EQ(masters.size(), before + rows.size() - rejected);
    for (const Row& row : rows) {
        const std::string id = StoredItemId(row.at("Item ID"));
        const auto m = masters.find(id);
        if (!row.at("rejected_field").empty()) {
            EXPECT_EQ(m, masters.end()) << id << " is rejected, but stored";
            continue;
        }
        ASSERT_NE(m, masters.end()) << id << " is not stored";
        const nlohmann::json& j = m->second;
        EXPECT_EQ(j["Description"], row.at("Description")) << id;
        EXPECT_EQ(j["DepartmentID"], std::stol(row.at("Department ID"))) << id;
        EXPECT_EQ(j["UnitCost"], TwoPlaces(row.at("Unit Cost"))) << id;
        EXPECT_EQ(j["SuggestedRetail"], TwoPlaces(row.at("Suggested Retail"))) << id;
        EXPECT_EQ(j["Manufacturer"], row.at("Manufacturer")) << id;
        EXPECT_EQ(j["VendorPart"], row.at("Vendor Part")) << id;
        EXPECT_EQ(j["Taxable"], row.at("Taxable") == "Y") << id;
        ASSERT_TRUE(auxiliaries.count(id)) << id;
        EXPECT_EQ(auxiliaries.at(id)["BuyerID"], row.at("Buyer ID")) << id;
    }

    // One error for each invalid row, on its field, named by the row (a workbook's as the
    // spreadsheet numbers it; a DIF file's tuple).
    const auto errors = RejectsFile(data + "/EXC.ERR.jsonl");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]["layout"], e.layout);
    std::size_t k = 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].at("rejected_field").empty()) continue;
        ASSERT_LT(k, errors.size()) << rows[i].at("Item ID") << " is not in the rejects file";
        const nlohmann::json& error = errors[k++];
        EXPECT_EQ(error["entry"], i + 1);
        EXPECT_EQ(error[std::string(e.layout) == "DIF" ? "line" : "row"], i + 2) << error.dump();
        EXPECT_NE(error["message"].get<std::string>().find(rows[i].at("rejected_because")),
                  std::string::npos)
            << error.dump();
        // The item ID and the field's text as the row holds them (a line break, a character of
        // no code page and all).
        EXPECT_EQ(error.value("itemId", "-"), rows[i].at("Item ID")) << error.dump();
        const std::string column = error["field"].get<std::string>();
        ASSERT_TRUE(rows[i].count(column)) << error.dump();
        EXPECT_EQ(error.value("value", "-"), rows[i].at(column)) << error.dump();
    }
    EXPECT_EQ(k, errors.size()) << "more errors than invalid rows";

    // The rejected rows, posted again as they stand, are the same rejected entries.
    const std::string again = dir.file(std::string("again.") + e.rejects);
    std::ofstream(again, std::ios::binary) << ReadWholeFile(data + "/EXC." + e.rejects);
    r = Post(dir, data, again, std::string(e.rejects) == "DIF" ? "DIF" : "XLSX", "AGAIN");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::to_string(rejected) + " of " + std::to_string(rejected) +
                         " entries were not posted"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(DumpByItem(dir, data, "ICMASTER").size(), masters.size());
    const auto againErrors = RejectsFile(data + "/AGAIN.ERR.jsonl");
    ASSERT_EQ(againErrors.size(), errors.size());
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_EQ(againErrors[i]["message"], errors[i]["message"]);
    if (std::string(e.rejects) != "xlsx") return;
    // Rejected again, the rows keep one Errors column, holding this run's messages.
    Status status = 0;
    std::string why;
    auto book = WorkbookRows::Open(WorkbookKind::kXlsx, data + "/AGAIN.xlsx", "", status, why);
    ASSERT_NE(book, nullptr) << why;
    book->Next(status);
    ASSERT_EQ(status, st::kOk);
    std::size_t errorsColumns = 0, at = 0;
    for (std::size_t c = 0; c < book->size(); ++c)
        if (book->cell(c).text == "Errors") ++errorsColumns, at = c;
    EXPECT_EQ(errorsColumns, 1u);
    book->Next(status);
    ASSERT_EQ(status, st::kOk);
    EXPECT_EQ(book->cell(at).text, againErrors[1]["message"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Programs, WorkbookExport, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<Export>& info) {
                             std::string name;
                             for (const char* c = info.param.file; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A workbook of one sheet "Items" whose sheetData is rows; style 1 is a date (format 14). With
// shared, the workbook's shared texts are those <si> elements.
std::string Workbook(const TempDir& dir, const std::string& rows, const std::string& shared = "") {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string path = dir.file("cells.xlsx");
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"Items\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "relationships\"><Relationship Id=\"rId1\" Type=\"" +
             rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"" +
             rel + "/styles\" Target=\"styles.xml\"/>" +
             (shared.empty() ? std::string()
                             : "<Relationship Id=\"rId3\" Type=\"" + rel +
                                   "/sharedStrings\" Target=\"sharedStrings.xml\"/>") +
             "</Relationships>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                              "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                              "</cellXfs></styleSheet>"}};
    if (!shared.empty())
        parts.emplace_back("xl/sharedStrings.xml",
                           "<sst xmlns=\"" + ns + "\">" + shared + "</sst>");
    EXPECT_TRUE(WriteZip(path, parts)) << path;
    return path;
}

std::string Text(const char* ref, const std::string& text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
std::string Cell(const char* ref, const std::string& inner, const std::string& attributes = "") {
    return std::string("<c r=\"") + ref + "\"" + attributes + ">" + inner + "</c>";
}

// The header and three rows: one that posts with every kind of cell, one with an error cell
// and a formula without a result, and (after an empty row) one with a department the company
// lacks.
std::string CellsWorkbook(const TempDir& dir) {
    return Workbook(
        dir, "<row r=\"1\">" + Text("A1", "Item ID") + Text("B1", "Description") +
                 Text("C1", "Unit Cost") + Text("D1", "Suggested Retail") + Text("E1", "Taxable") +
                 Text("F1", "Department ID") + Text("G1", "Buyer ID") +
                 Text("H1", "Mfr Part Number") + Text("I1", "Vendor Part") + "</row>" +
                 // 19.99 as a program writes its binary fraction; 0.1 + 0.2 as stored; a boolean; a
                 // date cell and a number cell in text fields.
                 "<row r=\"2\">" + Text("A2", "HT 1201") + Text("B2", "Spirit level") +
                 Cell("C2", "<v>19.9899999999999999998</v>") +
                 Cell("D2", "<v>0.30000000000000004</v>") + Cell("E2", "<v>1</v>", " t=\"b\"") +
                 Cell("F2", "<v>10</v>") + Text("G2", "J") +
                 Cell("H2", "<v>46082</v>", " s=\"1\"") + Cell("I2", "<v>1234.5</v>") + "</row>" +
                 "<row r=\"3\">" + Text("A3", "HT 1202") + Text("B3", "Spirit level, long") +
                 Cell("C3", "<v>#N/A</v>", " t=\"e\"") + Cell("D3", "<f>C3*2</f>") +
                 Cell("F3", "<v>10</v>") + Text("G3", "J") + "</row>" + "<row r=\"5\">" +
                 Text("A5", "HT 1203") + Text("B5", "Plumb bob") + Cell("C5", "<v>3</v>") +
                 Cell("D5", "<v>6</v>") + Cell("F5", "<v>99</v>") + Text("G5", "J") + "</row>");
}

TEST(WorkbookCells, EachKindOfCellReachesItsFieldAsTheSpreadsheetMeansIt) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const Outcome r = Post(dir, data, CellsWorkbook(dir), "XLSX", "EXC");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("rounded"), std::string::npos) << "19.99 is not rounded: " << r.out;

    const auto masters = DumpByItem(dir, data, "ICMASTER");
    ASSERT_TRUE(masters.count("HT  1201")) << r.out;
    const nlohmann::json& j = masters.at("HT  1201");
    EXPECT_EQ(j["UnitCost"], "19.99");
    EXPECT_EQ(j["SuggestedRetail"], "0.30");
    EXPECT_EQ(j["Taxable"], true);
    EXPECT_EQ(j["MfrPartNumber"], "2026-03-01");  // a date without a pattern
    EXPECT_EQ(j["VendorPart"], "1234.5");         // the shortest decimal of the number
    EXPECT_FALSE(masters.count("HT  1202"));
    EXPECT_FALSE(masters.count("HT  1203"));

    const auto errors = RejectsFile(data + "/EXC.ERR.jsonl");
    ASSERT_EQ(errors.size(), 4u) << ReadWholeFile(data + "/EXC.ERR.jsonl");
    EXPECT_EQ(errors[1]["row"], 3);
    EXPECT_EQ(errors[1]["message"], "The cell of Unit Cost holds the error #N/A.");
    EXPECT_EQ(errors[2]["row"], 3);
    EXPECT_NE(errors[2]["message"].get<std::string>().find(
                  "Suggested Retail holds a formula whose result was not saved"),
              std::string::npos)
        << errors[2].dump();
    EXPECT_EQ(errors[3]["row"], 5);  // the sheet's own row number, past the empty row

    // The rejected rows as a workbook: the header, each row's cells as read and its messages.
    Status status = 0;
    std::string why;
    auto rejects = WorkbookRows::Open(WorkbookKind::kXlsx, data + "/EXC.xlsx", "", status, why);
    ASSERT_NE(rejects, nullptr) << why;
    std::vector<std::vector<std::string>> rows;
    for (rejects->Next(status); status == st::kOk; rejects->Next(status)) {
        rows.emplace_back();
        for (std::size_t c = 0; c < rejects->size(); ++c)
            rows.back().push_back(std::string(rejects->cell(c).text));
    }
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 10u);
    EXPECT_EQ(rows[0][9], "Errors");
    EXPECT_EQ(rows[1][0], "HT 1202");
    EXPECT_EQ(rows[1][2], "#N/A");
    EXPECT_NE(rows[1][9].find("holds the error #N/A.\n"), std::string::npos) << rows[1][9];
    EXPECT_EQ(rows[2][5], "99");
}

TEST(WorkbookCells, ADateCellTakesThePatternOfTheDescription) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const std::string fields = dir.file("items.fld");
    std::ofstream(fields) << "ItemID,21\nDescription,40\nUnitCost,10\nSuggestedRetail,10\n"
                             "DepartmentID,4\nBuyerID,1\nMfrPartNumber,20,DD.MM.YYYY\n";
    const Outcome r = Post(dir, data, CellsWorkbook(dir), "XLSX", "EXC", {"--fields", fields});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto masters = DumpByItem(dir, data, "ICMASTER");
    ASSERT_TRUE(masters.count("HT  1201")) << r.out;
    EXPECT_EQ(masters.at("HT  1201")["MfrPartNumber"], "01.03.2026");
}

TEST(WorkbookCells, SheetsAndWorkbooksThatAreRefused) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const std::size_t before = DumpByItem(dir, data, "ICMASTER").size();
    struct Case {
        std::string import;
        std::string layout;
        std::vector<std::string> extra;
        std::string says;
    } cases[] = {
        {kFixtures + "items-calc.xlsx", "XLSX", {"--sheet", "Prices"}, "its sheets are"},
        {kFixtures + "items-calc.ods", "ODS", {"--sheet", "7"}, "its sheets are"},
        {kFixtures + "truncated.xlsx",
         "XLSX",
         {},
         "truncated.xlsx cannot be read, and is refused:"},
        {kFixtures + "bomb-ratio.xlsx", "XLSX", {}, "and is refused"},
        {kFixtures + "doctype-entities.ods", "ODS", {}, "and is refused"},
        {kFixtures + "items-calc.dif", "DIF", {"--sheet", "1"}, "--sheet is for a workbook"},
        {"-", "XLSX", {}, "cannot read a workbook"},
    };
    for (const Case& c : cases) {
        const Outcome r = Post(dir, data, c.import, c.layout, "EXC", c.extra);
        EXPECT_EQ(r.status, 2) << c.import << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.import << "\n"
                                                                   << r.out << r.err;
        EXPECT_EQ(DumpByItem(dir, data, "ICMASTER").size(), before) << c.import;
    }
    // By number and by name, the first sheet is the table.
    for (const char* sheet : {"1", "items"}) {
        const Outcome r = Post(dir, data, kFixtures + "items-calc.xlsx", "XLSX", "EXC",
                               {"--sheet", sheet, "--dry-run"});
        EXPECT_EQ(r.status, 1) << sheet << "\n" << r.out << r.err;
    }
}

}  // namespace
}  // namespace itpost

namespace itpost {
namespace {

// A DIF file in another encoding: its texts reach the company's code page, and the rejects file
// shows the rejected tuple in UTF-8, as a CSV line of its values.
// Workbooks that would expand without end (repeated rows, repeated cells, shared texts, elements
// nested deep) are refused before anything is posted, and reading them takes no more memory than
// posting a small sound workbook does, give or take 32 MiB: the repeats are counted, not spread
// out, and shared texts past a bound are kept in a file.
TEST(WorkbookCells, BombsAreRefusedBeforeAnythingIsPostedInFlatMemory) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const std::size_t before = DumpByItem(dir, data, "ICMASTER").size();
    const Outcome sound =
        Post(dir, data, kFixtures + "items-calc.ods", "ODS", "SOUND", {"--dry-run"});
    ASSERT_EQ(sound.status, 1) << sound.out << sound.err;
    ASSERT_GT(sound.peakKib, 0);
    const struct {
        const char* file;
        const char* layout;
        const char* says;
    } cases[] = {
        {"bomb-repeated-rows.ods", "ODS", "the workbook repeats rows and cells to more than"},
        {"bomb-repeated-cells.ods", "ODS", "the workbook repeats rows and cells to more than"},
        {"bomb-nesting.ods", "ODS", "nests its XML elements more than 256 deep"},
        {"bomb-nesting.xlsx", "XLSX", "nests its XML elements more than 256 deep"},
        {"bomb-shared-strings.xlsx", "XLSX", "the shared texts of the workbook hold more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome r = Post(dir, data, kFixtures + c.file, c.layout, "EXC");
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        // The message as one line: the screen wraps it under its prefix.
        std::string said = r.out;
        for (std::size_t at; (at = said.find("\nOpenImport:   ")) != std::string::npos;)
            said.replace(at, 15, " ");
        EXPECT_NE(said.find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_NE(said.find("refused as a bomb"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(DumpByItem(dir, data, "ICMASTER").size(), before);
        EXPECT_LE(r.peakKib, sound.peakKib + 32 * 1024) << "against " << sound.peakKib;
    }
}

// Shared texts are counted as they are read: one past 4,194,304 refuses the workbook before
// anything is posted, in the memory a small workbook takes (the texts past 8 MiB are in a file;
// not measured under AddressSanitizer), and a workbook of exactly 4,194,304 posts, its last
// texts read from that file.
TEST(WorkbookCells, SharedTextsPastTheirCountAreRefusedAndUpToItRead) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const Outcome sound =
        Post(dir, data, kFixtures + "items-calc.ods", "ODS", "SOUND", {"--dry-run"});
    ASSERT_EQ(sound.status, 1) << sound.out << sound.err;
    const std::int64_t limit = WorkbookRows::kMaxSharedTexts;
    ASSERT_EQ(limit, 4194304);
    const std::string header = "<row r=\"1\">" + Text("A1", "Item ID") + Text("B1", "Description") +
                               Text("C1", "Department ID") + Text("D1", "Buyer ID") + "</row>";
    for (const std::int64_t count : {limit + 1, limit}) {
        SCOPED_TRACE(count);
        // Tiny texts of a few letters chosen at random, so that the part deflates about thirty
        // times (a ZIP bomb's ratio is refused first); the item ID and description last.
        std::string shared;
        shared.reserve(static_cast<std::size_t>(count) * 18 + 64);
        std::uint32_t seed = 12345;
        for (std::int64_t i = 0; i < count - 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            shared += "<si><t>";
            shared += static_cast<char>('a' + ((seed >> 16) & 15));
            shared += "</t></si>";
        }
        shared += "<si><t>HT 1401</t></si><si><t>Counted texts</t></si>";
        const std::string book =
            Workbook(dir,
                     header + "<row r=\"2\">" +
                         Cell("A2", "<v>" + std::to_string(count - 2) + "</v>", " t=\"s\"") +
                         Cell("B2", "<v>" + std::to_string(count - 1) + "</v>", " t=\"s\"") +
                         Cell("C2", "<v>10</v>") + Text("D2", "J") + "</row>",
                     shared);
        std::string().swap(shared);
        const Outcome r = Post(dir, data, book, "XLSX", "EXC");
        const auto masters = DumpByItem(dir, data, "ICMASTER");
        if (count > limit) {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            std::string said = r.out;
            for (std::size_t at; (at = said.find("\nOpenImport:   ")) != std::string::npos;)
                said.replace(at, 15, " ");
            EXPECT_NE(said.find("the workbook has more than 4,194,304 shared texts; it is refused "
                                "as a bomb"),
                      std::string::npos)
                << r.out << r.err;
            EXPECT_FALSE(masters.count("HT  1401"));
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            ASSERT_TRUE(masters.count("HT  1401")) << r.out << r.err;
            EXPECT_EQ(masters.at("HT  1401")["Description"], "Counted texts");
        }
        if (testing::kPeakMemoryMeasured) {
            EXPECT_LE(r.peakKib, sound.peakKib + 32 * 1024) << "against " << sound.peakKib;
        }
    }
}

// The rows a workbook's first reading keeps go past memory into a file of the temporary
// directory, which has no name there: a run killed while it holds it leaves nothing behind.
TEST(WorkbookCells, ARunKilledWhileItKeepsTheRowsLeavesNoFileOfThem) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    const std::string book = dir.file("long.xlsx");
    {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* w = workbook_new_opt(book.c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(w, "Items");
        worksheet_write_string(sheet, 0, 0, "Item ID", nullptr);
        worksheet_write_string(sheet, 0, 1, "Description", nullptr);
        for (int r = 1; r <= 40000; ++r) {
            const std::string id = "HT " + std::to_string(10000 + r);
            const std::string text = std::string(200, static_cast<char>('a' + r % 26));
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, id.c_str(), nullptr);
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1, text.c_str(), nullptr);
        }
        ASSERT_EQ(workbook_close(w), LXW_NO_ERROR);
    }
    const std::string scratch = dir.file("tmp");
    std::filesystem::create_directory(scratch);
    const char* was = std::getenv("TMPDIR");
    const std::string before = was != nullptr ? was : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const pid_t pid =
        testing::StartItpost(dir, "killed",
                             {"post", "--data", data, "--import", book, "--layout", "XLSX",
                              "--exceptions", "EXC", "--date", "2026-03-16", "--cut-long-texts"});
    if (was != nullptr)
        ::setenv("TMPDIR", before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Watch the run's open files until one of them is in the scratch directory.
    // A descriptor may close between listing and reading it; only a run that has ended (gone,
    // or a zombie not yet reaped) stops the watch.
    const std::string proc = "/proc/" + std::to_string(pid);
    auto ended = [&] {
        std::ifstream stat(proc + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
    };
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        std::error_code listing;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", listing)) {
            std::error_code reading;
            const std::string target = std::filesystem::read_symlink(fd.path(), reading).string();
            if (!reading && target.rfind(scratch + "/", 0) == 0) seen = true;
        }
        if (!seen && ended()) break;
        if (!seen) ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    const Outcome r = testing::FinishItpost(dir, "killed", pid);
    EXPECT_TRUE(seen) << "the run kept its rows in no file of " << scratch << "\n" << r.out;
    EXPECT_EQ(r.status, -1) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST(WorkbookCells, ADifFileInAnotherEncodingIsShownInUtf8) {
    const TempDir dir;
    const std::string data = NewCompany(dir);
    auto text = [](const std::string& t) { return "1,0\r\n\"" + t + "\"\r\n"; };
    auto number = [](const std::string& n) { return "0," + n + "\r\nV\r\n"; };
    const std::string tuple = "-1,0\r\nBOT\r\n";
    const std::string dif =
        "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,4\r\n\"\"\r\nTUPLES\r\n0,3\r\n"
        "\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n" +
        tuple + text("Item ID") + text("Description") + text("Department ID") + text("Buyer ID") +
        tuple + text("HT 1301") + text("Caf\xE9 mug") + number("10") + text("J") + tuple +
        text("HT 1302") + text("Caf\xE9 cr\xE8me") + number("99") + text("J") + "-1,0\r\nEOD\r\n";
    const std::string import = dir.write("latin.dif", dif);
    const Outcome r = Post(dir, data, import, "DIF", "EXC", {"--encoding", "windows-1252"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto masters = DumpByItem(dir, data, "ICMASTER");
    ASSERT_TRUE(masters.count("HT  1301"));
    EXPECT_EQ(masters.at("HT  1301")["Description"], "Caf\u00e9 mug");
    const auto errors = RejectsFile(data + "/EXC.ERR.jsonl");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]["line"], 3);
    EXPECT_EQ(errors[1]["raw"], "HT 1302,Caf\u00e9 cr\u00e8me,99,J");
}

}  // namespace
}  // namespace itpost
