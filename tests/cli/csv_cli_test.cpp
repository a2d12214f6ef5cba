// CSV imports through itpost as a user runs them: what is posted, what is rejected and where the
// rejected records go (NAME.CSV, ready to be corrected and posted again with the same command),
// the report's word on skipped columns, and the command line's refusals.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";

class CsvCli : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kCompany);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Outcome Post(const std::string& bytes, const std::string& options = "",
                 const std::string& name = "items.csv") {
        WriteWholeFile(dir_.file(name), bytes);
        return Itpost(dir_, "post --data " + data_ + " --import " + dir_.file(name) +
                                " --layout CSV --exceptions EXC --date 2026-03-16 " + options);
    }
    // The item master records by stored item ID.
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
    std::vector<nlohmann::json> RejectErrors() {
        std::vector<nlohmann::json> errors;
        std::istringstream lines(ReadWholeFile(data_ + "/EXC.ERR.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            nlohmann::json j = nlohmann::json::parse(line);
            if (j["type"] == "error") errors.push_back(j);
        }
        return errors;
    }

    TempDir dir_;
    std::string data_;
};

const std::string kHeader =
    "Item ID,Description,DepartmentID,Buyer ID,Unit Cost,Suggested Retail\r\n";

TEST_F(CsvCli, ValuesArePostedAsWrittenAndRejectedRecordsFiledWhole) {
    const std::string good1 = "HT 3001,\"Mug \"\"Corner\"\" logo, large\",10,J,4,12.5";
    const std::string bad1 = "HT 3002,\"Two\r\nlines\",10,J,1,2";
    const std::string good2 = "HT 3003,'Classic' mug,10,J,2000,2500.75";
    const std::string bad2 = "HT 3004,Hammer,99,J,1,2";
    const std::string bad3 = "HT 3005,Saw,10,J,1,2,left over";
    const Outcome r = Post("\xEF\xBB\xBF" + kHeader + good1 + "\r\n" + bad1 + "\r\n" + good2 +
                           "\r\n" + bad2 + "\r\n" + bad3 + "\r\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("3 of 5 entries were not posted"), std::string::npos) << r.out;

    auto items = Items();
    ASSERT_TRUE(items.count("HT  3001")) << r.out;
    EXPECT_EQ(items["HT  3001"]["Description"], "Mug \"Corner\" logo, large");
    EXPECT_EQ(items["HT  3001"]["UnitCost"], "4.00");
    EXPECT_EQ(items["HT  3001"]["SuggestedRetail"], "12.50");
    ASSERT_TRUE(items.count("HT  3003"));
    EXPECT_EQ(items["HT  3003"]["Description"], "'Classic' mug");
    EXPECT_EQ(items["HT  3003"]["UnitCost"], "2000.00");
    for (const char* id : {"HT  3002", "HT  3004", "HT  3005"}) EXPECT_FALSE(items.count(id)) << id;

    // The rejected records, byte for byte, after the header row as the import had it.
    EXPECT_EQ(ReadWholeFile(data_ + "/EXC.CSV"),
              "\xEF\xBB\xBF" + kHeader + bad1 + "\r\n" + bad2 + "\r\n" + bad3 + "\r\n");

    // Each error says where its record stands in the file (the byte order mark counted) and
    // names its column as the header spells it.
    EXPECT_EQ(r.err.find("ends inside a quoted value"), std::string::npos) << r.err;
    const auto errors = RejectErrors();
    ASSERT_EQ(errors.size(), 3u);
    const std::int64_t bad1At = 3 + kHeader.size() + good1.size() + 2;
    EXPECT_EQ(errors[0]["entry"], 2);
    EXPECT_EQ(errors[0]["line"], 3);
    EXPECT_EQ(errors[0]["offset"], bad1At);
    EXPECT_EQ(errors[0]["field"], "Description");
    EXPECT_EQ(errors[0]["message"], "The value of Description holds a line break.");
    EXPECT_EQ(errors[0]["raw"], bad1);
    EXPECT_EQ(errors[1]["line"], 6);
    EXPECT_EQ(errors[1]["field"], "DepartmentID");
    EXPECT_EQ(errors[1]["number"], 31);
    EXPECT_EQ(errors[2]["field"], "");
    EXPECT_EQ(errors[2]["message"],
              "Entry 5 has more values than the header has columns: left over");
    // The value read of each field in error, as the file holds it; an error of the record as a
    // whole has none. Every error names its entry's item ID.
    EXPECT_EQ(errors[0]["value"], "Two\r\nlines");
    EXPECT_EQ(errors[1]["value"], "99");
    EXPECT_FALSE(errors[2].contains("value")) << errors[2].dump();
    EXPECT_EQ(errors[0]["itemId"], "HT 3002");
    EXPECT_EQ(errors[1]["itemId"], "HT 3004");
    EXPECT_EQ(errors[2]["itemId"], "HT 3005");
}

// The sample a spreadsheet saved: its header's names, quoting, accented letters and line break
// as that program writes them.
TEST_F(CsvCli, TheSpreadsheetSampleIsPostedAndItsRejectedRecordsFiled) {
    const std::string sample = ReadWholeFile(ITPOST_SOURCE_DIR "/examples/items.csv");
    const Outcome r = Post(sample);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("3 of 8 entries were not posted"), std::string::npos) << r.out;
    auto items = Items();
    EXPECT_EQ(items["HT  1102"]["Description"], "Mug \"Corner\" logo");
    EXPECT_EQ(items["HT  1103"]["Description"], "Caf\xC3\xA9 cr\xC3\xA8me mug");
    EXPECT_EQ(items["PL  2101"]["Description"], "12\" pipe, galvanised");
    EXPECT_EQ(items["HT  1101"]["BarCode"], "5012345678924");
    EXPECT_EQ(items["HT  1101"]["UnitCost"], "16.20");
    EXPECT_EQ(items["HT  1102"]["UnitCost"], "4.00");
    // The existing item was updated, not added again.
    EXPECT_EQ(items["HT  1001"]["UnitCost"], "14.90");
    EXPECT_EQ(items["HT  1001"]["ChangeMarkA"], 1);
    std::vector<std::string> rejected;
    for (const auto& e : RejectErrors()) rejected.push_back(e["message"].get<std::string>());
    EXPECT_EQ(rejected, (std::vector<std::string>{
                            "The value of Description holds a line break.",
                            "There is no department with this department ID.",
                            "The value of Description is 60 characters long; the field holds 40.",
                        }));
    const std::string filed = ReadWholeFile(data_ + "/EXC.CSV");
    EXPECT_EQ(filed.substr(0, sample.find('\n')), sample.substr(0, sample.find('\n')));
    EXPECT_NE(filed.find("\"GD 3101\",\"Watering can\n10 litres\",30"), std::string::npos) << filed;
}

TEST_F(CsvCli, CorrectedRejectedEntriesPostWithTheSameCommand) {
    ASSERT_EQ(
        Post(kHeader + "HT 3101,Tape,99,J,1,2\r\nHT 3102,\"Level, 60 cm\",99,J,3,4\r\n").status, 1);
    std::string rejected = ReadWholeFile(data_ + "/EXC.CSV");
    for (std::size_t at; (at = rejected.find(",99,")) != std::string::npos;)
        rejected.replace(at, 4, ",10,");
    const Outcome r = Post(rejected, "", "corrected.csv");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto items = Items();
    EXPECT_EQ(items["HT  3102"]["Description"], "Level, 60 cm");
}

// A quote that the end of the file leaves open may mean the file was cut: the run says so.
TEST_F(CsvCli, AFileEndingInsideAQuoteIsSaidToBeCut) {
    const Outcome r = Post(kHeader + "HT 3501,Kettle,10,J,1,2\r\nHT 3502,\"Cup,10,J,1,2\r\n" +
                           "HT 3503,Jug,10,J,1,2\r\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("warning: the import file ends inside a quoted value opened in the "
                         "record of line 3: it may have been cut"),
              std::string::npos)
        << r.err;
    auto items = Items();
    EXPECT_TRUE(items.count("HT  3501"));
    EXPECT_TRUE(items.count("HT  3503"));
    EXPECT_FALSE(items.count("HT  3502"));
}

// A rounded amount is posted rounded, and the report says so even when nothing was rejected.
TEST_F(CsvCli, ARoundedAmountOfAPostedEntryIsNotedInTheReport) {
    const Outcome r = Post(
        "ItemID,Description,DepartmentID,BuyerID,UnitCost\r\n"
        "HT 3401,Kettle,10,J,1.005\r\nHT 3402,Cup,10,J,2\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 entry was posted with an amount rounded"), std::string::npos) << r.out;
    EXPECT_EQ(Items()["HT  3401"]["UnitCost"], "1.01");
    const std::string report = ReadWholeFile(data_ + "/EXC.RPT");
    EXPECT_NE(report.find("Posted with a note: entry 1"), std::string::npos) << report;
    EXPECT_NE(report.find("^28 Note: the value 1.005 of UnitCost was rounded to 2 decimal places."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("entry 2"), std::string::npos) << report;
}

TEST_F(CsvCli, SkippedColumnsAreNamedOnTheScreenAndInTheReport) {
    const Outcome r =
        Post("ItemID,Colour,Description,DepartmentID,BuyerID\r\nHT 3201,red,,10,J\r\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("skipped column: Colour"), std::string::npos) << r.out;
    const std::string report = ReadWholeFile(data_ + "/EXC.RPT");
    const std::size_t rule = report.find("-----\n");
    const std::size_t note = report.find("skipped column: Colour");
    const std::size_t entry = report.find("Entry:");
    ASSERT_NE(note, std::string::npos) << report;
    EXPECT_LT(rule, note);
    EXPECT_LT(note, entry);
}

// A file in windows-1252, and one with semicolons and decimal commas, as spreadsheets in many
// countries save them.
TEST_F(CsvCli, EncodingsAndDecimalCommas) {
    Outcome r = Post("ItemID,Description,DepartmentID,BuyerID\r\nHT 3301,Caf\xE9 cr\xE8me,10,J\r\n",
                     "--encoding windows-1252");
    EXPECT_EQ(r.status, 0) << r.err;
    r = Post("ItemID;Description;DepartmentID;BuyerID;UnitCost\r\nHT 3302;Kettle;10;J;1.234,50\r\n",
             "--delimiter ';' --decimal-comma", "semicolons.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    auto items = Items();
    EXPECT_EQ(items["HT  3301"]["Description"], "Caf\xC3\xA9 cr\xC3\xA8me");
    EXPECT_EQ(items["HT  3302"]["UnitCost"], "1234.50");
}

TEST_F(CsvCli, TheCommandLineRefusesWhatCannotWork) {
    WriteWholeFile(dir_.file("items.csv"), kHeader);
    const std::string post = "post --data " + data_ + " --import " + dir_.file("items.csv") +
                             " --layout CSV --exceptions EXC ";
    struct Case {
        std::string options;
        const char* says;
    } cases[] = {
        {"--no-header", "--no-header needs --fields"},
        {"--encoding ebcdic", "utf-8, latin1"},
        {"--delimiter x", "is not one of"},
        {"--decimal-comma", "--decimal-comma needs another --delimiter"},
    };
    for (const Case& c : cases) {
        const Outcome r = Itpost(dir_, post + c.options);
        EXPECT_EQ(r.status, 2) << c.options;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.options << ": " << r.err;
    }
    // A file saved as UTF-16 holds NUL bytes: it is no CSV text, and nothing is posted.
    WriteWholeFile(dir_.file("utf16.csv"), std::string("\xFF\xFEI\0t\0e\0m\0", 10));
    const Outcome utf16 =
        Itpost(dir_, "post --data " + data_ + " --import " + dir_.file("utf16.csv") +
                         " --layout CSV --exceptions EXC");
    EXPECT_EQ(utf16.status, 2);
    EXPECT_NE(utf16.err.find("is not a text file"), std::string::npos) << utf16.err;
    EXPECT_NE(utf16.err.find("it is UTF-16: save it as CSV in UTF-8"), std::string::npos)
        << utf16.err;

    // The older layouts still need their description.
    const Outcome r = Itpost(dir_, "post --data " + data_ + " --import " + dir_.file("items.csv") +
                                       " --layout DEL --exceptions EXC");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--fields is required"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace itpost
