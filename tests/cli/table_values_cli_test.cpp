// Table imports as a spreadsheet's user makes them, through itpost: values in the forms people
// write, every error of an entry named at once, --max-rejects counting every rejection, a file
// cut short or written while it is posted, the hints that replace a flood of errors, and the
// layout taken from the content.
#include <gtest/gtest.h>

#include <fstream>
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
const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";
const std::string kWorkbooks = ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/";

class TableValuesCli : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kCompany);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Outcome PostFile(const std::string& path, const std::string& options,
                     const std::string& exceptions = "EXC") {
        return Itpost(dir_, "post --data " + data_ + " --import " + path + " --exceptions " +
                                exceptions + " --date 2026-03-16 " + options);
    }
    Outcome Post(const std::string& bytes, const std::string& options = "--layout CSV",
                 const std::string& exceptions = "EXC") {
        const std::string path = dir_.file("items.csv");
        WriteWholeFile(path, bytes);
        return PostFile(path, options, exceptions);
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
    // The messages of the rejects file, entry by entry.
    std::map<int, std::vector<std::string>> Errors(const std::string& exceptions = "EXC") {
        std::map<int, std::vector<std::string>> errors;
        std::istringstream lines(ReadWholeFile(data_ + "/" + exceptions + ".ERR.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            nlohmann::json j = nlohmann::json::parse(line);
            if (j["type"] == "error")
                errors[j["entry"].get<int>()].push_back(j["message"].get<std::string>());
        }
        return errors;
    }

    TempDir dir_;
    std::string data_;
};

const std::string kHeader = "ItemID,Description,DepartmentID,BuyerID,UnitCost,SuggestedRetail";

// One rejection names every value to correct: those that did not read and what validation
// finds of those that did; the item type by its name.
TEST_F(TableValuesCli, AnEntryNamesEveryErrorAtOnce) {
    const Outcome r = Post(
        "ItemID,Description,ItemType,DepartmentID,BuyerID,UnitCost,"
        "SuggestedRetail\r\n"
        "HT 3001,Mug,Tangible,10,J,4,abc\r\n"
        "HT 3002,Mug,Tangible,99,Z,4,abc\r\n"
        "HT 3003,Card,Other Intangible,10,J,4,5\r\n"
        "HT 3004,Card,Inventory,10,J,4,5\r\n");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto errors = Errors();
    ASSERT_EQ(errors.count(1), 1u);
    ASSERT_EQ(errors.at(1).size(), 1u);
    EXPECT_EQ(errors.at(1)[0], "The value abc of SuggestedRetail is not a number.");
    // The bad department and buyer are named beside the value that did not read.
    ASSERT_EQ(errors.count(2), 1u);
    ASSERT_EQ(errors.at(2).size(), 3u) << nlohmann::json(errors.at(2)).dump();
    EXPECT_EQ(errors.at(2)[0], "The value abc of SuggestedRetail is not a number.");
    ASSERT_EQ(errors.count(4), 1u);
    EXPECT_EQ(errors.at(4)[0],
              "The value Inventory of ItemType is not an item type: write Tangible, Fixed Dummy "
              "Cost, Variable Dummy Cost or Other Intangible (or 0 to 3, or T, F, V or I).");
    const auto items = Items();
    ASSERT_EQ(items.count("HT  3003"), 1u) << r.out;
    EXPECT_EQ(items.at("HT  3003")["ItemType"], 3);
    for (const char* id : {"HT  3001", "HT  3002", "HT  3004"})
        EXPECT_EQ(items.count(id), 0u) << id;
}

// --max-rejects counts the entries whose values did not read as it counts the others.
TEST_F(TableValuesCli, MaxRejectsCountsEveryRejectedEntry) {
    std::string bytes = kHeader + "\r\n";
    for (int i = 0; i < 20; ++i) bytes += "HT 40" + std::to_string(10 + i) + ",Mug,10,J,abc,5\r\n";
    const Outcome r = Post(bytes, "--layout CSV --max-rejects 3");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the run stopped after 3 rejected entries (--max-rejects 3) at entry 3"),
              std::string::npos)
        << r.err;
    // A record the reader cannot take at all counts too.
    const Outcome whole = Post(kHeader + "\r\nHT 4100,Mug,10,J,1,2,extra\r\nHT 4101,\"open\r\n",
                               "--layout CSV --max-rejects 1", "EXD");
    EXPECT_EQ(whole.status, 2) << whole.err;
    EXPECT_NE(whole.err.find("(--max-rejects 1) at entry 1"), std::string::npos) << whole.err;
}

// A last record without its line end and short of values is the mark of a file cut short.
TEST_F(TableValuesCli, ACutLastRecordIsRejectedAsCut) {
    const Outcome r = Post(kHeader + "\r\nHT 3101,Mug,10,J,4,5\r\nHT 3102,Plate,1");
    EXPECT_EQ(r.status, 1) << r.err;
    const auto errors = Errors();
    ASSERT_EQ(errors.count(2), 1u);
    EXPECT_EQ(errors.at(2)[0],
              "Entry 2: the last record ends without a line end and with fewer values than the "
              "header: the file may have been cut short.");
    const auto items = Items();
    EXPECT_EQ(items.count("HT  3101"), 1u);
    EXPECT_EQ(items.count("HT  3102"), 0u);
    EXPECT_EQ(r.out.find("The run is complete."), std::string::npos) << r.out;
    // A whole last record needs no line end.
    const Outcome whole = Post(kHeader + "\r\nHT 3103,Cup,10,J,4,5", "--layout CSV", "EXW");
    EXPECT_EQ(whole.status, 0) << whole.err;
}

// The import written to while it is posted: the run says so at its end and exits 1, however
// its entries went. The key wait after the note is the moment the file grows.
TEST_F(TableValuesCli, AnImportThatGrowsWhileItIsPostedEndsWithExit1) {
    const std::string path = dir_.file("items.csv");
    const std::string first = kHeader + "\r\nHT 3201,Mug,10,J,4,5\r\nHT 3202,Mug,99,J,4,5\r\n";
    WriteWholeFile(path, first);
    const testing::TerminalOutcome r =
        testing::ItpostOnTerminal(dir_,
                                  {"post", "--data", data_, "--import", path, "--layout", "CSV",
                                   "--exceptions", "GRW", "--date", "2026-03-16"},
                                  {}, [&] {
                                      std::ofstream out(path, std::ios::app | std::ios::binary);
                                      out << "HT 3203,Mug,10,J,4,5\r\n";
                                  });
    EXPECT_EQ(r.keysTyped, 1) << r.out;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("itpost post: items.csv changed while it was posted: it held " +
                         std::to_string(first.size()) + " bytes when the run began and " +
                         std::to_string(first.size() + 22) + " at its end"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Items().count("HT  3203"), 0u);
}

// One hint before anything is posted, in place of an error on every record.
TEST_F(TableValuesCli, HintsInPlaceOfAFloodOfErrors) {
    struct Case {
        std::string name;
        std::string bytes;  // written to the import; empty: file is the import
        std::string file;
        std::string options;
        std::string hint;
    } cases[] = {
        {"semicolons", "ItemID;Description;UnitCost\r\nHT 1;Mug;4,50\r\n", "", "--layout CSV",
         "holds no ',' in its header line, but ';' parts it into field names: try --delimiter "
         "';'"},
        {"tabs", "ItemID\tDescription\r\nHT 1\tMug\r\n", "", "--layout CSV", "try --delimiter tab"},
        {"bars", "ItemID|Description\r\nHT 1|Mug\r\n", "", "--layout CSV", "try --delimiter '|'"},
        {"windows-1252", "ItemID,Description\r\nHT 1,Caf\xE9\r\nHT 2,Cr\xE8me\r\n", "",
         "--layout CSV", "2 of the first 3 lines hold bytes that are not valid UTF-8"},
        {"an XLSX workbook", "", kWorkbooks + "items-calc.xlsx", "--layout CSV",
         "it is an XLSX workbook: try --layout XLSX"},
        {"an ODS workbook", "", kWorkbooks + "items-calc.ods", "--layout CSV",
         "it is an ODS workbook: try --layout ODS"},
        {"a DIF file", "", kWorkbooks + "items-calc.dif", "--layout CSV",
         "it is a DIF file: try --layout DIF"},
        {"a worksheet file", "", kExamples + "items.tbx", "--layout CSV",
         "it is a worksheet file: try --layout TBX"},
        {"no header", "HT 1,Mug,10,J\r\nHT 2,Cup,10,J\r\n", "", "--layout CSV",
         "No column of the header of "},
    };
    const std::size_t before = Items().size();
    for (const Case& c : cases) {
        const Outcome r = c.file.empty() ? Post(c.bytes, c.options) : PostFile(c.file, c.options);
        EXPECT_EQ(r.status, 2) << c.name << r.err;
        EXPECT_NE((r.err + r.out).find(c.hint), std::string::npos) << c.name << "\n"
                                                                   << r.err << r.out;
        EXPECT_EQ((r.err + r.out).find("Entry 1"), std::string::npos) << c.name;
    }
    EXPECT_EQ(Items().size(), before);
}

// Without --layout the content tells it where it can, and the run says which it took.
TEST_F(TableValuesCli, TheLayoutIsTakenFromTheContent) {
    struct Case {
        std::string file, options, taken;
    } cases[] = {
        {kWorkbooks + "items-calc.xlsx", "", "the import is taken as XLSX"},
        {kWorkbooks + "items-calc.ods", "", "the import is taken as ODS"},
        {kWorkbooks + "items-calc.dif", "", "the import is taken as DIF"},
        {kExamples + "items.tbx", "--fields " + kExamples + "items-tbx.fld",
         "the import is taken as TBX"},
        {kExamples + "items.csv", "", "the import is taken as CSV"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "LAY" + std::to_string(++n);
        const Outcome r = PostFile(c.file, c.options, name);
        EXPECT_NE(r.err.find("itpost post: " + c.taken + " (from its content"), std::string::npos)
            << c.file << r.err;
        EXPECT_LE(r.status, 1) << c.file << r.err;
    }
    // A semicolon file: CSV with its delimiter found.
    const Outcome semicolons =
        Post("ItemID;Description;DepartmentID;BuyerID\r\nHT 3301;Mug;10;J\r\n", "", "LAYS");
    EXPECT_EQ(semicolons.status, 0) << semicolons.err;
    EXPECT_NE(semicolons.err.find("the import is taken as CSV with --delimiter ';'"),
              std::string::npos)
        << semicolons.err;
    EXPECT_EQ(Items().count("HT  3301"), 1u);
    // SDF and DEL never tell theirs.
    const Outcome sdf =
        PostFile(kExamples + "items.sdf", "--fields " + kExamples + "items-sdf.fld");
    EXPECT_EQ(sdf.status, 2);
    EXPECT_NE(sdf.err.find("--layout is needed"), std::string::npos) << sdf.err;
}

}  // namespace
}  // namespace itpost
