// Company set-up from a description: what it refuses, and that a refusal or a failure leaves no
// data directory behind.
#include "ic/company.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "ic/dump.h"
#include "support/company_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExampleCompany;
using testing::TempDir;
namespace fs = std::filesystem;

// Nothing but the given names in a directory.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SetupCompany, ABadDescriptionNamesTheKeyAndWritesNothing) {
    struct Case {
        std::function<void(Json&)> edit;
        const char* message;  // the start of the message
    };
    const Case cases[] = {
        {[](Json& d) { d["departments"][2]["leadTime"] = 40000; },
         "departments[2].leadTime: must be an integer 0..32767"},
        {[](Json& d) { d["departments"][1]["leadTime"] = "14"; },
         "departments[1].leadTime: must be an integer 0..32767"},
        {[](Json& d) { d["departments"][0]["colour"] = "red"; },
         "departments[0].colour: unknown key"},
        {[](Json& d) { d["glstatus"] = Json::object(); }, "glstatus: unknown key"},
        {[](Json& d) { d.erase("icStatus"); }, "icStatus: is required"},
        {[](Json& d) { d["icStatus"].erase("setupStage"); }, "icStatus.setupStage: is required"},
        {[](Json& d) { d["icStatus"]["periodEndDate"] = "2026-02-29"; },
         "icStatus.periodEndDate: must be a date YYYY-MM-DD"},
        {[](Json& d) { d["icStatus"]["safetyFactorA"] = 1.65; },
         "icStatus.safetyFactorA: must be a decimal amount as a string"},
        {[](Json& d) { d["icStatus"]["safetyFactorB"] = "1,28"; },
         "icStatus.safetyFactorB: must be a decimal amount"},
        {[](Json& d) { d["icStatus"]["itemIdPrefixWidth"] = 0; },
         "icStatus.itemIdPrefixWidth: must be an integer 1..20"},
        {[](Json& d) { d["icStatus"]["defaultDepartment"] = 50; },
         "icStatus.defaultDepartment: is not a listed department"},
        {[](Json& d) { d["glStatus"]["companyName"] = std::string(41, 'x'); },
         "glStatus.companyName: must be a text of at most 40 printable ASCII characters"},
        {[](Json& d) { d["glStatus"]["companyName"] = "Caf\xc3\xa9"; },
         "glStatus.companyName: must be a text"},
        {[](Json& d) { d["glStatus"]["ready"] = 1; }, "glStatus.ready: must be true or false"},
        {[](Json& d) { d["buyers"][2]["id"] = "J"; }, "buyers[2].id: is listed twice"},
        {[](Json& d) { d["locations"][0]["code"] = "AB"; }, "locations[0].code: must be a text"},
        {[](Json& d) { d["departments"][3]["location"] = "Z"; },
         "departments[3].location: is not a listed location"},
        {[](Json& d) { d["departments"][0]["salesProjectionCategory"] = "Guess"; },
         "departments[0].salesProjectionCategory: must be one of \"None\", \"Use Last Year\""},
        {[](Json& d) { d["departments"][0]["overstockAllocationCategory"] = 2; },
         "departments[0].overstockAllocationCategory: must be an integer 0..1"},
        {[](Json& d) { d["items"][0]["ItemID"] = "HT 1001"; },
         "items[0].ItemID: must be given in its stored form, \"HT  1001\""},
        {[](Json& d) { d["items"][0]["ItemID"] = "ht  1001"; },
         "items[0].ItemID: must be given in its stored form, \"HT  1001\""},
        {[](Json& d) { d["items"][1]["ItemID"] = "SERV 100"; },
         "items[1].ItemID: does not fit the item ID format"},
        {[](Json& d) { d["items"][1]["ItemID"] = "HT  1001"; }, "items[1].ItemID: is listed twice"},
        {[](Json& d) { d["items"][1]["aux"] = Json::object(); },
         "items[1].aux: only a Tangible item (ItemType 0) has an auxiliary record"},
        {[](Json& d) { d["items"][0]["aux"]["BuyerID"] = "X"; },
         "items[0].aux.BuyerID: is not a listed buyer"},
        {[](Json& d) { d["items"][0]["quantities"][1] = "A"; },
         "items[0].quantities[1]: is listed twice"},
        {[](Json& d) { d["items"][0]["UpdateCount"] = 4; }, "items[0].UpdateCount: unknown key"},
        {[](Json& d) { d["items"][0]["UnitCost"] = "12.5.0"; },
         "items[0].UnitCost: must be a decimal amount"},
        {[](Json& d) { d["fiscalCalendar"]["periodsPerYear"] = 5; },
         "fiscalCalendar.periodsPerYear: must be 1, 2, 3, 4, 6 or 12"},
        {[](Json& d) { d["fiscalCalendar"]["lastPeriod"] = 13; },
         "fiscalCalendar.lastPeriod: must be an integer 0..12"},
        {[](Json& d) { d["fiscalCalendar"]["periodStates"]["37"] = 3; },
         "fiscalCalendar.periodStates.37: is not a G/L period number of this calendar"},
        {[](Json& d) { d["fiscalCalendar"]["years"] = Json::array(); },
         "fiscalCalendar: give either \"years\""},
        {[](Json& d) {
             d["fiscalCalendar"] = Json{
                 {"years", Json::array({Json{{"periods", Json::array({Json{{"start", "2025-01-01"},
                                                                           {"end", "2026-01-31"},
                                                                           {"glPeriod", 1}}})}},
                                        Json{{"periods", Json::array()}},
                                        Json{{"periods", Json::array()}}})}};
         },
         "fiscalCalendar.years[0].periods[0].start: a period covers at most one year"},
        {[](Json& d) {
             d["fiscalCalendar"] = Json{{"years", Json::array({Json{{"periods", Json::array()}},
                                                               Json{{"periods", Json::array()}},
                                                               Json{{"periods", Json::array()}}})}};
         },
         "fiscalCalendar.years[0].periods: must list 1 to 13 periods"},
    };
    for (const Case& c : cases) {
        Json d = ExampleCompany();
        ASSERT_FALSE(d.empty());
        c.edit(d);
        TempDir dir;
        const std::string data = dir.file("company");
        std::string error;
        EXPECT_EQ(SetupCompany(d.dump(), data, error), st::kInvalidData) << c.message;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "expected: " << c.message << "\ngot: " << error;
        EXPECT_TRUE(Entries(dir.path()).empty()) << c.message << ": something was left behind";
    }
}

TEST(SetupCompany, TextThatIsNotJsonIsRefused) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(SetupCompany("{\"glStatus\": ", dir.file("company"), error), st::kInvalidData);
    EXPECT_EQ(error.rfind("not valid JSON", 0), 0u) << error;
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(SetupCompany, AnExistingDataDirectoryIsLeftAlone) {
    TempDir dir;
    const std::string data = dir.makeDirectory("company");
    dir.write("company/notes.txt", "mine");
    std::string error;
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), data, error), st::kFileExists);
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(Entries(data), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"company"});

    // An empty directory is taken (replaced whole by the new one).
    const std::string empty = dir.makeDirectory("empty");
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), empty, error), 0) << error;
    EXPECT_EQ(Entries(empty), std::vector<std::string>{"records.db"});

    // A parent that does not exist.
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), dir.file("no/such/place"), error),
              st::kPathNotFound);
}

TEST(SetupCompany, DefaultsAndGeneratedCalendarForms) {
    Json d = ExampleCompany();
    d["icStatus"].erase("numberOfLocations");
    d["fiscalCalendar"] = Json{{"firstYearStart", "2024-07-01"},
                               {"periodsPerYear", 13},
                               {"lastPeriod", 13},
                               {"numbering", "perYear"},
                               {"periodStates", Json{{"2", 3}}}};
    CompanyRecords r;
    std::string error;
    ASSERT_TRUE(ParseCompany(d.dump(), r, error)) << error;
    EXPECT_EQ(r.icStatus.NumberOfLocations, 3) << "the locations listed";
    EXPECT_EQ(r.icStatus.SetupStage, 4);
    EXPECT_EQ(r.icStatus.ItemsAdded, 0);
    EXPECT_EQ(r.calendar.LastPeriod, 13);
    for (const FiscalYear& y : r.calendar.Years) {
        ASSERT_EQ(y.NumberOfPeriods, 13);
        EXPECT_EQ(y.Periods[0].GLPeriodNumber, 1);
        EXPECT_EQ(y.Periods[12].GLPeriodNumber, 13);
        EXPECT_EQ(y.Periods[1].State, 3);
        EXPECT_EQ(y.Periods[2].State, 0);
    }
    // Four-week periods: the second year starts 364 days after the first.
    const PeriodEntry& first = r.calendar.Years[1].Periods[0];
    EXPECT_EQ(first.StartMonth, 5);  // June
    EXPECT_EQ(first.StartDay, 30);
    EXPECT_EQ(first.EndMonth, 6);  // July
    EXPECT_EQ(first.EndDay, 27);
    EXPECT_EQ(first.EndYear, 125);

    // Half years: two periods of six months each, over the turn of the year.
    d["fiscalCalendar"] = Json{{"firstYearStart", "2024-10-01"}, {"periodsPerYear", 2}};
    ASSERT_TRUE(ParseCompany(d.dump(), r, error)) << error;
    const PeriodEntry& h = r.calendar.Years[0].Periods[0];
    EXPECT_EQ(h.StartMonth, 9);
    EXPECT_EQ(h.EndMonth, 2);
    EXPECT_EQ(h.EndDay, 31);
    EXPECT_EQ(h.EndYear, 125);
    EXPECT_EQ(r.calendar.Years[2].Periods[1].GLPeriodNumber, 6);
    EXPECT_EQ(r.calendar.LastPeriod, 0);
}

TEST(SetupCompany, ItemsAreWrittenAsDescribed) {
    testing::CompanyFixture company(ExampleCompany());
    ASSERT_TRUE(company.ok()) << company.error();
    std::ostringstream master, aux, qty;
    std::string error;
    ASSERT_EQ(DumpFile(company.dataDirectory(), "ICMASTER", true, master, error), 0) << error;
    ASSERT_EQ(DumpFile(company.dataDirectory(), "icaux", false, aux, error), 0) << error;
    ASSERT_EQ(DumpFile(company.dataDirectory(), "ICQTY", false, qty, error), 0) << error;

    std::vector<Json> masters;
    std::istringstream lines(master.str());
    for (std::string line; std::getline(lines, line);) masters.push_back(Json::parse(line));
    ASSERT_EQ(masters.size(), 2u);
    EXPECT_EQ(masters[0]["ItemID"], "HT  1001");
    EXPECT_EQ(masters[0]["UnitCost"], "14.00");
    EXPECT_EQ(masters[0]["Taxable"], true);
    EXPECT_EQ(masters[0]["UpdateCount"], 0);
    EXPECT_EQ(masters[1]["ItemType"], 3);
    // The raw bytes: the record whole, bytes nothing set at 0.
    const std::string raw = masters[0]["raw"];
    ASSERT_EQ(raw.size(), 2u * sizeof(ItemMasterRecord));
    EXPECT_EQ(raw.substr(0, 18), "084854202031303031");  // length 8, "HT  1001"
    EXPECT_EQ(raw.substr(2 * 254, 32), std::string(32, '0'));

    const std::string auxLines = aux.str();
    EXPECT_EQ(std::count(auxLines.begin(), auxLines.end(), '\n'), 1);
    EXPECT_NE(aux.str().find("\"ItemID\":\"HT  1001\""), std::string::npos) << aux.str();
    EXPECT_EQ(qty.str(),
              "{\"ItemID\":\"HT  1001\",\"Location\":\"A\",\"UpdateCount\":0}\n"
              "{\"ItemID\":\"HT  1001\",\"Location\":\"B\",\"UpdateCount\":0}\n"
              "{\"ItemID\":\"HT  1001\",\"Location\":\"W\",\"UpdateCount\":0}\n");
}

TEST(Dump, TextBytesAboveAsciiAndUnknownFiles) {
    ItemQuantityRecord q{};
    q.ItemID.assign("\xe9t\xe9 1");
    q.Location.assign("\x01");
    const std::string j =
        RecordJson("ICQTY", reinterpret_cast<const std::uint8_t*>(&q), sizeof q, 0, false);
    EXPECT_EQ(Json::parse(j)["ItemID"], "\xc3\xa9t\xc3\xa9 1");  // Latin-1, as UTF-8
    EXPECT_EQ(Json::parse(j)["Location"], "\x01");

    TempDir dir;
    std::ostringstream out;
    std::string error;
    EXPECT_NE(DumpFile(dir.path(), "ICNOTHING", false, out, error), 0);
    EXPECT_NE(error.find("ICMASTER"), std::string::npos) << error;
    EXPECT_NE(DumpFile(dir.file("absent"), "ICMASTER", false, out, error), 0);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace itpost
