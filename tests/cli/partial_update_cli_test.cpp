// A sheet that gives only some fields, posted over items that have every field set, in each
// table layout: the update changes the fields the sheet gives and nothing else (the records
// compared whole, as itpost dump --raw prints them), an empty cell keeps its field unless the
// user asks for it to be cleared, and a sheet without a Description column can update items but
// not create them. --changes lists what a trial would change and what a run changed.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ic/record_fields.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/item_dump.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::StoredItemId;
using testing::TempDir;

const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";
const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/partial/";

// Two items with every field an import can give set to something other than its default.
const char* const kEveryField =
    "ItemID,Description,ItemType,UnitCost,SuggestedRetail,Taxable,VendorID,VendorPart,"
    "Manufacturer,MfrPartNumber,DepartmentID,BarCode,StockingUnit,SellingMultiple,SellingUnit,"
    "PurchaseMultiple,PurchaseUnit,StockUnitPrice,SellingUnitPrice,BuyerID,UserCategory,"
    "UserClass,UserGroup,SpiffGroup,SpiffAmount,CommissionGroup,RoyaltyGroup,FloorGroup,"
    "PhysicalCountGroup,CoopGroup,ReceiveSerialNumbers\n"
    "HT 7001,Claw hammer 16 oz,T,16.20,28.95,Y,4410,CH-16,Stanwick,51-163,10,5012345678900,box,"
    "12,each,4,case,30.00,2.75,J,A,B12,G1,S,0.50,C,R,F,P,K,Y\n"
    "HT 7002,Mallet rubber,T,5.10,11.50,Y,4411,ML-2,Stanwick,51-200,10,5012345678917,box,6,each,"
    "3,case,9.00,2.10,J,B,C13,G2,T,0.25,D,S,G,Q,L,Y\n";

// The records of a company file by item ID, every field and the record's bytes.
using Records = std::map<std::string, nlohmann::json>;
Records Dump(const TempDir& dir, const std::string& data, const char* file) {
    const Outcome r = Itpost(dir, {"dump", "--data", data, "--raw", file});
    EXPECT_EQ(r.status, 0) << r.err;
    Records records;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        records[j["ItemID"].get<std::string>()] = j;
    }
    return records;
}

// The record's bytes in hex with the bytes of the named fields blanked out.
std::string RawBut(const nlohmann::json& record, std::span<const RecordField> fields,
                   const std::set<std::string>& names) {
    std::string raw = record["raw"].get<std::string>();
    for (const RecordField& f : fields)
        if (names.count(std::string(f.name)))
            raw.replace(2 * f.offset, 2 * f.size, std::string(2 * f.size, '-'));
    return raw;
}

// Every field of before and after alike but for the named ones (and the marks of an update).
void ExpectOnlyChanged(const nlohmann::json& before, const nlohmann::json& after,
                       std::set<std::string> names, std::span<const RecordField> fields,
                       const std::string& what) {
    names.insert({"UpdateCount", "ChangeMarkA", "ChangeMarkB"});
    for (const auto& [key, value] : before.items()) {
        if (key == "raw" || names.count(key)) continue;
        EXPECT_EQ(after[key], value) << what << ": " << key;
    }
    EXPECT_EQ(RawBut(after, fields, names), RawBut(before, fields, names)) << what;
}

struct Company {
    TempDir dir;
    std::string data = dir.file("company");
    Company() {
        EXPECT_EQ(Itpost(dir, {"setup", "--data", data, kCompany}).status, 0);
        const Outcome r =
            Itpost(dir, {"post", "--data", data, "--import", dir.write("every.csv", kEveryField),
                         "--layout", "CSV", "--exceptions", "SETUP"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    Outcome post(const std::string& file, const std::string& layout,
                 std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"post", "--data",   data,   "--import",
                                         file,   "--layout", layout, "--exceptions",
                                         "EXC",  "--again"};
        args.insert(args.end(), more.begin(), more.end());
        return Itpost(dir, args);
    }
};

struct Layout {
    const char* extension;
    const char* keyword;
};
constexpr Layout kLayouts[] = {{"csv", "CSV"}, {"xlsx", "XLSX"}, {"ods", "ODS"}, {"dif", "DIF"}};

TEST(PartialUpdate, ASheetChangesOnlyTheFieldsItGivesInEveryTableLayout) {
    const std::string a = StoredItemId("HT 7001"), b = StoredItemId("HT 7002");
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.keyword);
        const std::string sheet = kFixtures + "price-list." + layout.extension;
        for (const bool clear : {false, true}) {
            Company c;
            const Records master = Dump(c.dir, c.data, "ICMASTER");
            const Records aux = Dump(c.dir, c.data, "ICAUX");
            std::vector<std::string> more;
            if (clear) more = {"--empty-cells", "clear"};
            const Outcome r = c.post(sheet, layout.keyword, more);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Entries that created items: 0; that updated existing items: 2."),
                      std::string::npos)
                << r.out;
            const Records masterAfter = Dump(c.dir, c.data, "ICMASTER");
            const Records auxAfter = Dump(c.dir, c.data, "ICAUX");
            // The first row gives a new description and retail: the margin follows the retail.
            EXPECT_EQ(masterAfter.at(a)["Description"], "Claw hammer 20 oz");
            EXPECT_EQ(masterAfter.at(a)["SuggestedRetail"], "31.00");
            EXPECT_EQ(masterAfter.at(a)["DefaultMargin"], "47.74");
            ExpectOnlyChanged(master.at(a), masterAfter.at(a),
                              {"Description", "SuggestedRetail", "DefaultMargin"},
                              ItemMasterFields(), "HT 7001");
            // The second row's retail is an empty cell: kept, or cleared when asked.
            EXPECT_EQ(masterAfter.at(b)["Description"], "Mallet");
            if (clear) {
                EXPECT_EQ(masterAfter.at(b)["SuggestedRetail"], "0");
                ExpectOnlyChanged(master.at(b), masterAfter.at(b),
                                  {"Description", "SuggestedRetail", "DefaultMargin"},
                                  ItemMasterFields(), "HT 7002 cleared");
            } else {
                ExpectOnlyChanged(master.at(b), masterAfter.at(b), {"Description"},
                                  ItemMasterFields(), "HT 7002");
            }
            // The auxiliary records are rewritten, none of their fields changed.
            for (const std::string& id : {a, b}) {
                ExpectOnlyChanged(aux.at(id), auxAfter.at(id), {}, ItemAuxFields(), id);
                EXPECT_EQ(auxAfter.at(id)["UpdateCount"], aux.at(id)["UpdateCount"].get<int>() + 2);
            }
            if (clear) continue;
            EXPECT_NE(r.out.find("Fields the updates changed: 4, in 2 items."), std::string::npos)
                << r.out;
        }
    }
}

TEST(PartialUpdate, WithoutADescriptionColumnOnlyExistingItemsAreUpdated) {
    const std::string a = StoredItemId("HT 7001");
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.keyword);
        Company c;
        const Records master = Dump(c.dir, c.data, "ICMASTER");
        const Outcome r = c.post(kFixtures + "no-description." + layout.extension, layout.keyword);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const Records after = Dump(c.dir, c.data, "ICMASTER");
        EXPECT_EQ(after.count(StoredItemId("HT 7003")), 0u);
        EXPECT_EQ(after.at(a)["SuggestedRetail"], "29.50");
        EXPECT_EQ(after.at(a)["UnitCost"], "17.25");
        ExpectOnlyChanged(master.at(a), after.at(a),
                          {"SuggestedRetail", "UnitCost", "DefaultMargin"}, ItemMasterFields(),
                          "HT 7001");
        std::vector<nlohmann::json> errors;
        std::istringstream lines(ReadWholeFile(c.data + "/EXC.ERR.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json j = nlohmann::json::parse(line);
            if (j["type"] == "error") errors.push_back(j);
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["itemId"], "HT 7003");
        EXPECT_EQ(errors[0]["number"], 200);
        EXPECT_NE(errors[0]["message"].get<std::string>().find("A new item needs a description"),
                  std::string::npos)
            << errors[0];
    }
}

// What --changes lists is what the records say: the trial's list is the run's, each field's old
// and new values are the records' before and after, and every field that differs is listed.
TEST(PartialUpdate, ChangesListWhatTheRecordsSay) {
    Company c;
    const std::string sheet = c.dir.write("prices.csv",
                                          "SKU,RRP,Cost,Manufacturer\nHT 7001,31,16.20,Stanwick\n"
                                          "HT 7002,,5.50,Mallory\nHT 7010,12,6,\n");
    // HT 7010 is new and has no description: the sheet gives a Manufacturer column but no
    // Description one, so it is rejected and not listed.
    const Records master = Dump(c.dir, c.data, "ICMASTER");
    const Outcome trial = c.post(sheet, "CSV", {"--dry-run", "--changes", "--json"});
    EXPECT_EQ(trial.status, 1) << trial.err;
    EXPECT_EQ(Dump(c.dir, c.data, "ICMASTER"), master) << "a trial kept something";
    const Outcome run = c.post(sheet, "CSV", {"--changes", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Records after = Dump(c.dir, c.data, "ICMASTER");
    const nlohmann::json changes = nlohmann::json::parse(run.out)["changes"];
    EXPECT_EQ(nlohmann::json::parse(trial.out)["changes"], changes);
    ASSERT_EQ(changes.size(), 2u) << changes;
    for (const nlohmann::json& change : changes) {
        EXPECT_EQ(change["action"], "update");
        const std::string id = change["itemId"];
        std::set<std::string> differ;
        for (const auto& [key, value] : master.at(id).items())
            if (key != "raw" && key != "UpdateCount" && key != "ChangeMarkA" &&
                key != "ChangeMarkB" && after.at(id)[key] != value)
                differ.insert(key);
        std::set<std::string> listed;
        for (const auto& [name, values] : change["fields"].items()) {
            listed.insert(name);
            EXPECT_EQ(values[0], master.at(id)[name]) << id << " " << name;
            EXPECT_EQ(values[1], after.at(id)[name]) << id << " " << name;
        }
        EXPECT_EQ(listed, differ) << id;
    }
    EXPECT_EQ(changes[0]["entry"], 1);
    EXPECT_EQ(changes[0]["fields"], nlohmann::json::parse(R"({"SuggestedRetail":["28.95","31.00"],
        "DefaultMargin":["44.04","47.74"]})"));
    // The list for people says the same, and a trial says it would.
    EXPECT_NE(trial.err.find("What the posted entries would change:\n  entry 1, HT  7001:\n"
                             "    DefaultMargin: 44.04 \u2192 47.74\n"),
              std::string::npos)
        << trial.err;
    EXPECT_NE(run.err.find("    Manufacturer: \"Stanwick\" \u2192 \"Mallory\"\n"),
              std::string::npos)
        << run.err;

    // Without --changes the records and the report are the same.
    Company plain;
    EXPECT_EQ(plain.post(sheet, "CSV").status, 1);
    EXPECT_EQ(Dump(plain.dir, plain.data, "ICMASTER"), after);
    const auto report = [](const std::string& data) {
        std::string text = ReadWholeFile(data + "/EXC.RPT");
        // The report's clock line differs from run to run.
        std::istringstream lines(text);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.find(':') == std::string::npos || line.find("Time") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(report(plain.data), report(c.data));
}

}  // namespace
}  // namespace itpost
