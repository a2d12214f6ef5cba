// itpost setup and itpost dump as a new user meets them: the sample company set up from
// examples/company.json and dumped back, every described value found again under its field.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ic/record_fields.h"
#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Outcome;

// Runs itpost from the source tree, so that examples/ is found as a user there finds it.
Outcome ItpostInSources(const testing::TempDir& dir, const std::string& args) {
    return testing::Itpost(dir, args, ITPOST_SOURCE_DIR);
}

using Json = nlohmann::ordered_json;
using testing::TempDir;

// Each line must hold one JSON value: a blank or broken line makes the parse throw, which fails
// the calling test. The newline that ends the text adds no extra entry, and empty text gives an
// empty list.
std::vector<Json> Lines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// The value a description gives, as the dump prints it (a code named by its text is its code).
Json Expected(const RecordField& f, const Json& given) {
    // Text is translated only for a field that has a list; a code given as a number is compared as
    // it stands.
    if (!f.list.empty() && given.is_string()) return ListPosition(f.list, given.get<std::string>());
    return given;
}

// Every key of a described record is found under its field's name in the dumped record.
void ExpectFields(std::span<const RecordField> fields, const Json& described, const Json& dumped,
                  const std::string& where, std::initializer_list<const char*> skip = {}) {
    // The walk follows the description's keys, so a field that only the dump has is not compared.
    // Values that setup fills in by itself need checks of their own.
    for (auto it = described.begin(); it != described.end(); ++it) {
        if (std::find_if(skip.begin(), skip.end(), [&](const char* s) { return it.key() == s; }) !=
            skip.end())
            continue;
        const RecordField* field = nullptr;
        for (const RecordField& f : fields)
            if (f.key == it.key()) field = &f;
        // ASSERT_NE returns from this function alone: the record's remaining keys go uncompared,
        // but the calling test goes on.
        ASSERT_NE(field, nullptr) << where << "." << it.key();
        // A field missing from the dump reads as null, so it shows up as a mismatch with the whole
        // record printed instead of an exception.
        EXPECT_EQ(dumped.value(std::string(field->name), Json()), Expected(*field, it.value()))
            << where << "." << it.key() << " against " << dumped.dump();
    }
}

// The result points into records, so the vector must outlive it: keep a dump in a named variable,
// not a temporary. The first match wins, and null means that no record matched, so callers assert
// before they dereference.
const Json* FindBy(const std::vector<Json>& records, const char* name, const Json& value) {
    for (const Json& r : records)
        if (r.value(name, Json()) == value) return &r;
    return nullptr;
}

TEST(SetupAndDump, TheSampleCompanyRoundTrips) {
    TempDir dir;
    const std::string data = dir.file("company");
    const Outcome setup = ItpostInSources(dir, "setup --data '" + data + "' examples/company.json");
    ASSERT_EQ(setup.status, 0) << setup.err;
    EXPECT_NE(setup.out.find("set up in"), std::string::npos) << setup.out;

    // The file that setup has just read also supplies the expected values, so the field checks
    // follow edits to the sample; the calendar checks further down hold literal dates and do not.
    const Json company =
        testing::LoadCompanyDescription(std::string(ITPOST_SOURCE_DIR) + "/examples/company.json");
    ASSERT_FALSE(company.empty());
    auto dump = [&](const char* file) {
        const Outcome o = ItpostInSources(dir, "dump --data '" + data + "' " + file);
        // The lambda returns a value, where gtest's fatal ASSERT macros do not compile. A failed
        // dump is therefore recorded and its lines still returned, which is why callers check the
        // size before they index.
        EXPECT_EQ(o.status, 0) << file << ": " << o.err;
        EXPECT_TRUE(o.err.empty()) << o.err;
        return Lines(o.out);
    };

    const auto gl = dump("GLSTATUS");
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl[0]["number"], 0);
    ExpectFields(GLStatusFields(), company["glStatus"], gl[0], "glStatus");

    const auto ic = dump("ICSTATUS");
    ASSERT_EQ(ic.size(), 1u);
    ExpectFields(ICStatusFields(), company["icStatus"], ic[0], "icStatus");
    for (const char* zero : {"ItemsAdded", "TangibleItemsAdded", "UpdateCount"})
        EXPECT_EQ(ic[0][zero], 0) << zero;
    EXPECT_TRUE(ic[0]["LastUseDate"].is_null());

    // key and field name the same identifier on the two sides: a department's "number" in the
    // description is "DepartmentNumber" in the dump.
    struct List {
        const char* section;
        const char* file;
        std::span<const RecordField> fields;
        const char* key;
        const char* field;
    };
    for (const List& l :
         {List{"departments", "ICDEPT", DepartmentFields(), "number", "DepartmentNumber"},
          List{"buyers", "ICBUYER", BuyerFields(), "id", "BuyerID"},
          List{"locations", "ICLOC", LocationFields(), "code", "Location"}}) {
        const auto records = dump(l.file);
        EXPECT_EQ(records.size(), company[l.section].size()) << l.file;
        for (const Json& described : company[l.section]) {
            // The identifiers are compared without going through Expected, so the sample must
            // write them with the value and JSON type that the dump prints.
            const Json* r = FindBy(records, l.field, described[l.key]);
            ASSERT_NE(r, nullptr) << l.section << " " << described.dump();
            ExpectFields(l.fields, described, *r, l.section);
            EXPECT_EQ((*r)["UpdateCount"], 0);
        }
    }

    const auto masters = dump("ICMASTER");
    const auto auxes = dump("ICAUX");
    const auto quantities = dump("ICQTY");
    EXPECT_EQ(masters.size(), company["items"].size());
    // These count the auxiliary and quantity records that the sample calls for. Compared with the
    // dump sizes after the loop, they catch surplus records, which the lookups by item would miss.
    std::size_t auxCount = 0, qtyCount = 0;
    for (const Json& item : company["items"]) {
        const Json* m = FindBy(masters, "ItemID", item["ItemID"]);
        ASSERT_NE(m, nullptr) << item["ItemID"];
        // The two skipped keys hold no field of the item master: their contents are looked up in
        // ICAUX and ICQTY below.
        ExpectFields(ItemMasterFields(), item, *m, "items", {"aux", "quantities"});
        if (item.contains("aux")) {
            ++auxCount;
            const Json* a = FindBy(auxes, "ItemID", item["ItemID"]);
            ASSERT_NE(a, nullptr) << item["ItemID"];
            ExpectFields(ItemAuxFields(), item["aux"], *a, "items.aux");
        }
        // An item's quantities are a list of location codes, and each code must have its own ICQTY
        // record. An item without the key gets an empty array and asks for none.
        for (const Json& code : item.value("quantities", Json::array())) {
            ++qtyCount;
            bool found = false;
            // A quantity record is identified by item and location together, so FindBy, which
            // matches one field, is not enough here.
            for (const Json& q : quantities)
                found = found || (q["ItemID"] == item["ItemID"] && q["Location"] == code);
            EXPECT_TRUE(found) << item["ItemID"] << " " << code;
        }
    }
    EXPECT_EQ(auxes.size(), auxCount);
    EXPECT_EQ(quantities.size(), qtyCount);

    // The generated calendar: three years of twelve months from the first fiscal year's start.
    const auto cal = dump("GLFINCAL");
    ASSERT_EQ(cal.size(), 1u);
    EXPECT_EQ(cal[0]["LastPeriod"], company["fiscalCalendar"]["lastPeriod"]);
    ASSERT_EQ(cal[0]["Years"].size(), 3u);
    // Index 1 is the middle of the three years. Periods count from 0 as well, so its Periods[2] is
    // March 2026, and Years[2] with Periods[11] is December 2027.
    const Json& current = cal[0]["Years"][1];
    EXPECT_EQ(current["NumberOfPeriods"], 12);
    EXPECT_EQ(current["Periods"][2]["Start"], "2026-03-01");
    EXPECT_EQ(current["Periods"][2]["End"], "2026-03-31");
    EXPECT_EQ(current["Periods"][2]["GLPeriodNumber"], company["icStatus"]["periodNumber"]);
    EXPECT_EQ(cal[0]["Years"][0]["Periods"][0]["Start"],
              company["fiscalCalendar"]["firstYearStart"]);
    EXPECT_EQ(cal[0]["Years"][2]["Periods"][11]["End"], "2027-12-31");

    // --raw adds the bytes.
    const Outcome raw = ItpostInSources(dir, "dump --data '" + data + "' --raw icbuyer");
    ASSERT_EQ(raw.status, 0) << raw.err;
    const auto buyers = Lines(raw.out);
    ASSERT_FALSE(buyers.empty());
    // The bytes are printed as two characters each, so a record of 38 bytes gives a text of 76.
    EXPECT_EQ(buyers[0]["raw"].get<std::string>().size(), 2u * 38);

    // A second set-up into the same directory is refused and changes nothing.
    const Outcome again = ItpostInSources(dir, "setup --data '" + data + "' examples/company.json");
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(dump("ICMASTER").size(), masters.size());
}

TEST(SetupAndDump, ABadDescriptionNamesTheKeyAndLeavesNoDirectory) {
    TempDir dir;
    Json d =
        testing::LoadCompanyDescription(std::string(ITPOST_SOURCE_DIR) + "/examples/company.json");
    // The value lies just below the allowed range, and the index counts from 0, as it does in the
    // expected message: this is the third department.
    d["departments"][2]["leadTime"] = -1;
    const std::string description = dir.write("bad.json", d.dump(2));
    const Outcome o =
        ItpostInSources(dir, "setup --data '" + dir.file("company") + "' '" + description + "'");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("departments[2].leadTime: must be an integer 0..32767"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("company")));
    // The target's absence is not enough: a partly built directory under a similar name would also
    // count as left behind. The search covers every entry whose name contains "company"; bad.json
    // does not match.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("company"), std::string::npos)
            << e.path() << " was left behind";

    const Outcome missing =
        ItpostInSources(dir, "setup --data '" + dir.file("c2") + "' no-such.json");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

TEST(SetupAndDump, DumpSaysWhichFilesThereAre) {
    TempDir dir;
    // The directory holds no company, yet the error must be about the unknown file name and list
    // the valid ones.
    const Outcome o = ItpostInSources(dir, "dump --data '" + dir.path() + "' ITEMS");
    EXPECT_EQ(o.status, 2);
    for (const char* name : {"ICMASTER", "ICAUX", "ICQTY", "ICDEPT", "ICBUYER", "ICLOC", "ICSTATUS",
                             "GLSTATUS", "GLFINCAL"})
        EXPECT_NE(o.err.find(name), std::string::npos) << name << "\n" << o.err;
    EXPECT_TRUE(o.out.empty());
}

}  // namespace
}  // namespace itpost
