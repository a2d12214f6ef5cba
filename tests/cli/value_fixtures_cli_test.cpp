// Files that spreadsheet programs and scripts make, posted through itpost
// (tests/fixtures/values, with the commands that made them): LibreOffice's CSV export of currency
// and percentage cells, an openpyxl workbook whose formulas were never calculated and the same
// saved by LibreOffice, Gnumeric's DIF of a long bar code, and a rejected workbook that
// LibreOffice opened and saved again.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "import/layouts/workbook.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;

const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";
const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/values/";

class ValueFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kCompany);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Outcome Post(const std::string& file, const std::string& options,
                 const std::string& exceptions) {
        return Itpost(dir_, "post --data " + data_ + " --import " + file + " --exceptions " +
                                exceptions + " --date 2026-03-16 " + options);
    }
    std::map<std::string, nlohmann::json> Items() {
        const Outcome r = Itpost(dir_, "dump --data " + data_ + " ICMASTER");
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, nlohmann::json> items;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            nlohmann::json j = nlohmann::json::parse(line);
            items[j["ItemID"].get<std::string>()] = j;
        }
        return items;
    }
    // The first message of each rejected entry.
    std::map<int, std::string> Errors(const std::string& exceptions) {
        std::map<int, std::string> errors;
        std::istringstream lines(ReadWholeFile(data_ + "/" + exceptions + ".ERR.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            nlohmann::json j = nlohmann::json::parse(line);
            if (j["type"] == "error") errors.emplace(j["entry"].get<int>(), j["message"]);
        }
        return errors;
    }
    // The rows of a workbook's first sheet, each cell's text and number format.
    struct Cell {
        std::string text, format;
    };
    std::vector<std::vector<Cell>> Rows(const std::string& path) {
        Status status = 0;
        std::string why;
        auto book = WorkbookRows::Open(WorkbookKind::kXlsx, path, "", status, why);
        EXPECT_TRUE(book) << why;
        std::vector<std::vector<Cell>> rows;
        if (!book) return rows;
        for (book->Next(status); status == 0; book->Next(status)) {
            std::vector<Cell> row;
            for (std::size_t i = 0; i < book->size(); ++i)
                row.push_back({std::string(book->cell(i).text), std::string(book->cell(i).format)});
            rows.push_back(row);
        }
        return rows;
    }

    TempDir dir_;
    std::string data_;
};

const std::string kCurlyMessage =
    "The value of Description holds a character that the company's code page latin1 cannot "
    "store: \xE2\x80\x9C (--transliterate stores its nearest plain form; or set codePage in the "
    "company description).";

// LibreOffice writes currency cells as shown (£16.20, "£1,234.50"): each posts as written, and
// the two entries that are wrong are the only ones rejected.
TEST_F(ValueFixtures, LibreOfficesCurrencyExportPostsAsShown) {
    const Outcome r = Post(kFixtures + "currency-calc.csv", "--layout CSV", "CUR");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("2 of 11 entries were not posted"), std::string::npos) << r.out;
    const auto errors = Errors("CUR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.at(1), kCurlyMessage);
    EXPECT_EQ(errors.at(5), "There is no department with this department ID.");
    auto items = Items();
    ASSERT_EQ(items.count("HT  5104"), 1u);
    EXPECT_EQ(items["HT  5104"]["UnitCost"], "1234.50");
    EXPECT_EQ(items["HT  5104"]["SuggestedRetail"], "2000.00");
    EXPECT_EQ(items["HT  5102"]["UnitCost"], "16.20");
    EXPECT_EQ(items["PL  5109"]["SuggestedRetail"], "0.30");

    // The curly quotes and the dash as their plain forms, when asked.
    const Outcome again =
        Post(kFixtures + "currency-calc.csv", "--layout CSV --again --transliterate", "CUT");
    EXPECT_EQ(again.status, 1) << again.err;
    items = Items();
    ASSERT_EQ(items.count("HT  5101"), 1u) << again.out;
    EXPECT_EQ(items["HT  5101"]["Description"], "Mug \"Harbour\" - blue");
    EXPECT_EQ(items["HT  5101"]["UnitCost"], "4.50");
    EXPECT_NE(ReadWholeFile(data_ + "/CUT.RPT").find("nearest characters"), std::string::npos);
}

// A percentage is no field's value, whether LibreOffice wrote it as text or as a cell formatted
// as one (an XLSX style, an ODS percentage cell).
TEST_F(ValueFixtures, APercentageCellIsRefusedInAnAmountField) {
    const std::string refused =
        "The value 15% of Unit Cost is a percentage; the field takes the number itself.";
    int n = 0;
    for (const char* file : {"percent-calc.csv", "percent-calc.xlsx", "percent-calc.ods"}) {
        const std::string name = "PCT" + std::to_string(++n);
        const Outcome r = Post(kFixtures + file, "", name);
        EXPECT_EQ(r.status, 1) << file << r.err;
        const auto errors = Errors(name);
        ASSERT_EQ(errors.count(1), 1u) << file;
        EXPECT_EQ(errors.at(1), refused) << file;
        EXPECT_EQ(errors.count(2), 0u) << file;
    }
    EXPECT_EQ(Items().count("HT  5201"), 0u);
    EXPECT_EQ(Items().at("HT  5202")["UnitCost"], "4.00");
}

// openpyxl saves formulas with empty values: nothing is known of their results, and nothing is
// posted for them. The same workbook saved by LibreOffice has the values, and posts them.
TEST_F(ValueFixtures, FormulasWithoutSavedValuesAreRefusedAndPostOnceCalculated) {
    const Outcome script = Post(kFixtures + "formulas-openpyxl.xlsx", "--layout XLSX", "FRM");
    EXPECT_EQ(script.status, 1) << script.err;
    const auto errors = Errors("FRM");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.at(1),
              "The cell of Suggested Retail holds a formula whose result was not saved; open the "
              "workbook in a spreadsheet and save it again.");
    EXPECT_EQ(Items().count("HT  5301"), 0u);

    const Outcome calc = Post(kFixtures + "formulas-calc.xlsx", "--layout XLSX", "FRC");
    EXPECT_EQ(calc.status, 0) << calc.err;
    const auto items = Items();
    EXPECT_EQ(items.at("HT  5301")["SuggestedRetail"], "7.60");
    EXPECT_EQ(items.at("HT  5302")["SuggestedRetail"], "12.35");
}

// Gnumeric writes a long bar code kept as a number with six digits: 5.01235e+12.
TEST_F(ValueFixtures, ABarCodeThatLostItsDigitsIsRefused) {
    const Outcome r = Post(kFixtures + "barcode-gnumeric.dif", "--layout DIF", "BAR");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto errors = Errors("BAR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.at(1),
              "The value 5.01235e+12 of Bar Code is written as a number that has lost digits: "
              "format the column as text.");
    const auto items = Items();
    EXPECT_EQ(items.count("HT  5401"), 0u);
    EXPECT_EQ(items.at("HT  5402")["BarCode"], "ABC-1");
}

// The rejected workbook holds its texts as the UTF-8 they are and its cells' number formats;
// LibreOffice keeps both when it saves it again, and the file posts again.
TEST_F(ValueFixtures, ARejectedWorkbookRoundTripsThroughLibreOffice) {
    const Outcome r = Post(kFixtures + "currency-calc.xlsx", "--layout XLSX", "RND");
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& path : {data_ + "/RND.xlsx", kFixtures + "rejects-calc.xlsx"}) {
        const auto rows = Rows(path);
        ASSERT_EQ(rows.size(), 3u) << path;
        ASSERT_EQ(rows[0].size(), 7u) << path;
        EXPECT_EQ(rows[0][6].text, "Errors") << path;
        EXPECT_EQ(rows[1][1].text, "Mug \xE2\x80\x9CHarbour\xE2\x80\x9D \xE2\x80\x93 blue") << path;
        EXPECT_EQ(rows[1][6].text, kCurlyMessage) << path;
        EXPECT_NE(rows[1][4].format.find("\xC2\xA3"), std::string::npos) << path;
        EXPECT_EQ(rows[1][4].text, "4.5") << path;
        EXPECT_EQ(rows[2][6].text, "There is no department with this department ID.") << path;
    }
    const Outcome again =
        Post(kFixtures + "rejects-calc.xlsx", "--layout XLSX --transliterate", "RN2");
    EXPECT_EQ(again.status, 1) << again.err;
    const auto items = Items();
    ASSERT_EQ(items.count("HT  5101"), 1u) << again.out;
    EXPECT_EQ(items.at("HT  5101")["UnitCost"], "4.50");
    EXPECT_EQ(items.at("HT  5101")["SuggestedRetail"], "9.99");
    EXPECT_EQ(Errors("RN2").at(2), "There is no department with this department ID.");
}

}  // namespace
}  // namespace itpost
