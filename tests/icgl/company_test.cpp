// Company set-up from a description: what it refuses, and that a refusal or a failure leaves no
// data directory behind.
#include "ic/company.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "host/records/company_settings.h"
#include "host/records/store.h"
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
    // directory_iterator yields bare entries of one level, without descending, and throws if the
    // directory does not exist, so a missing directory fails the test instead of looking empty.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // The iteration order is unspecified. Sorting makes the result comparable with a literal list
    // of names.
    std::sort(names.begin(), names.end());
    return names;
}

// Table test of the refusals. A case takes the example description, breaks it with one edit and
// expects kInvalidData, a message that starts with the path of the offending key, and nothing on
// disk.
TEST(SetupCompany, ABadDescriptionNamesTheKeyAndWritesNothing) {
    // The edit changes its own copy of the description in place. The message is compared as a
    // prefix, so a long list of allowed values can be cut short in the table, as "codePage: must
    // be one of \"latin1\"" does.
    struct Case {
        std::function<void(Json&)> edit;
        const char* message;  // the start of the message
    };
    // Indexes in the messages count from 0, so departments[2] is the third one listed. Many values
    // lie just past a rule: 2026-02-29 is no date because 2026 is not a leap year, 41 letters
    // exceed a limit of 40, and "HT 1001" has one space where the stored form has two. When adding
    // a case, break one rule only, or the message may come from another check.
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
         "glStatus.companyName: must be a text of at most 40 printable characters of the code "
         "page latin1"},
        {[](Json& d) { d["glStatus"]["companyName"] = "Snow \u2603 Caf\u00e9"; },
         "glStatus.companyName: the character \"\u2603\" is not in the code page latin1"},
        {[](Json& d) { d["departments"][1]["name"] = "Paint \u20ac"; },
         "departments[1].name: the character \"\u20ac\" is not in the code page latin1"},
        {[](Json& d) {
             // The letter exists in Latin-1 but not in cp437, so this case fails only if the text
             // is checked against the code page the description names.
             d["codePage"] = "cp437";
             d["buyers"][0]["name"] = "\u00c0 la carte";
         },
         "buyers[0].name: the character \"\u00c0\" is not in the code page cp437"},
        {[](Json& d) {
             // The euro sign does exist in windows-1252, so here the length is what fails: 40
             // letters and one more character make 41. The expected message is therefore the one
             // about the limit and not the one about the character.
             d["codePage"] = "windows-1252";
             d["glStatus"]["companyName"] = std::string(40, 'x') + "\u20ac";
         },
         "glStatus.companyName: must be a text of at most 40 printable characters of the code "
         "page windows-1252"},
        {[](Json& d) { d["glStatus"]["reportText"] = "tab\there"; },
         "glStatus.reportText: must be a text of at most"},
        {[](Json& d) { d["glStatus"]["reportText"] = "\u0085next line"; },
         "glStatus.reportText: must be a text of at most"},
        {[](Json& d) { d["glStatus"]["reportText"] = "rub\x7fout"; },
         "glStatus.reportText: must be a text of at most"},
        {[](Json& d) { d["codePage"] = "cp1250"; },
         "codePage: must be one of \"latin1\", \"windows-1252\", \"cp850\", \"cp437\""},
        {[](Json& d) { d["codePage"] = "utf-8"; }, "codePage: must be one of \"latin1\""},
        {[](Json& d) { d["codePage"] = 1252; }, "codePage: must be one of \"latin1\""},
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
             // The period runs from 2025-01-01 to 2026-01-31, which is 365 + 31 = 396 days. The
             // two other years list no periods, which is an error too, so the case also fixes that
             // the first year's fault is the one reported.
             d["fiscalCalendar"] = Json{
                 {"years", Json::array({Json{{"periods", Json::array({Json{{"start", "2025-01-01"},
                                                                           {"end", "2026-01-31"},
                                                                           {"glPeriod", 1}}})}},
                                        Json{{"periods", Json::array()}},
                                        Json{{"periods", Json::array()}}})}};
         },
         "fiscalCalendar.years[0].periods[0].start: a period covers at most one year"},
        {[](Json& d) {
             // All three years are empty and the message names years[0], the first of them.
             d["fiscalCalendar"] = Json{{"years", Json::array({Json{{"periods", Json::array()}},
                                                               Json{{"periods", Json::array()}},
                                                               Json{{"periods", Json::array()}}})}};
         },
         "fiscalCalendar.years[0].periods: must list 1 to 13 periods"},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps one edit from leaking into the next.
        Json d = ExampleCompany();
        // With an empty description the edits would have nothing to break and the messages would
        // mislead, so the test stops here.
        ASSERT_FALSE(d.empty());
        c.edit(d);
        TempDir dir;
        // The path is only a name inside the new temporary directory. Nothing exists there before
        // SetupCompany runs, which the check for leftovers below depends on.
        const std::string data = dir.file("company");
        std::string error;
        EXPECT_EQ(SetupCompany(d.dump(), data, error), st::kInvalidData) << c.message;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "expected: " << c.message << "\ngot: " << error;
        // The parent is listed, not the data path, so a partly built directory left beside it
        // under another name would be caught as well.
        EXPECT_TRUE(Entries(dir.path()).empty()) << c.message << ": something was left behind";
    }
}

TEST(SetupCompany, TextThatIsNotJsonIsRefused) {
    // A cut text, and a number beyond every type (which the parser refuses as out of range).
    for (const char* text : {"{\"glStatus\": ", "{\"glStatus\": 1e400}"}) {
        TempDir dir;
        std::string error;
        EXPECT_EQ(SetupCompany(text, dir.file("company"), error), st::kInvalidData) << text;
        EXPECT_EQ(error.rfind("not valid JSON", 0), 0u) << error;
        EXPECT_TRUE(Entries(dir.path()).empty()) << text;
    }
}

// A key given twice in one object (at the top, or in a department) would keep only its last
// value without a word: refused, naming the key. The same key in two objects is no repeat.
TEST(SetupCompany, AKeyGivenTwiceInOneObjectIsRefused) {
    const std::string company = ExampleCompany().dump();
    // The repeat has to be made in the text, because a Json object holds a key once. substr(1)
    // drops the company's opening brace, which the new beginning supplies.
    const std::string top =
        "{\"codePage\": \"latin1\", \"codePage\": \"cp850\", " + company.substr(1);
    std::string inner = company;
    // The search relies on dump() without indentation, which writes no spaces between tokens. The
    // ASSERT below stops the test if that form or the key changes.
    const std::size_t at = inner.find("\"departments\":[{");
    ASSERT_NE(at, std::string::npos) << inner.substr(0, 400);
    // The pattern is 16 characters long: 13 for the quoted key, then the colon, the bracket and
    // the brace. The insertion so lands just inside the first department, ahead of its own number.
    inner.insert(at + 16, "\"number\": 77, ");
    for (const std::string& text : {top, inner}) {
        TempDir dir;
        std::string error;
        EXPECT_EQ(SetupCompany(text, dir.file("company"), error), st::kInvalidData);
        EXPECT_NE(error.find("is given twice in one object"), std::string::npos) << error;
        EXPECT_TRUE(Entries(dir.path()).empty());
    }
    // The same text without the insertions is accepted, which shows that the repeats caused the
    // refusals above. It repeats keys across its objects, such as the id of each buyer.
    TempDir dir;
    std::string error;
    EXPECT_EQ(SetupCompany(company, dir.file("company"), error), st::kOk) << error;
}

// Three targets are tried: a directory with a file in it is refused, an empty one is accepted, and
// one whose parent is missing fails with kPathNotFound.
TEST(SetupCompany, AnExistingDataDirectoryIsLeftAlone) {
    TempDir dir;
    const std::string data = dir.makeDirectory("company");
    dir.write("company/notes.txt", "mine");
    std::string error;
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), data, error), st::kFileExists);
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(Entries(data), std::vector<std::string>{"notes.txt"});
    // The listing of the parent shows that the refusal left no second directory next to the
    // existing one.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"company"});

    // An empty directory is taken (replaced whole by the new one).
    const std::string empty = dir.makeDirectory("empty");
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), empty, error), 0) << error;
    // The finished directory holds the store alone, with no journal or other working file beside
    // it.
    EXPECT_EQ(Entries(empty), std::vector<std::string>{"records.db"});

    // A parent that does not exist.
    EXPECT_EQ(SetupCompany(ExampleCompany().dump(), dir.file("no/such/place"), error),
              st::kPathNotFound);
}

TEST(SetupCompany, DefaultsAndGeneratedCalendarForms) {
    Json d = ExampleCompany();
    d["icStatus"].erase("numberOfLocations");
    // With "perYear" numbering the G/L period numbers start again at 1 in each year, so the single
    // state key "2" applies to the second period of all three years. A lastPeriod of 13 is in
    // range here because the year has 13 periods.
    d["fiscalCalendar"] = Json{{"firstYearStart", "2024-07-01"},
                               {"periodsPerYear", 13},
                               {"lastPeriod", 13},
                               {"numbering", "perYear"},
                               {"periodStates", Json{{"2", 3}}}};
    CompanyRecords r;
    std::string error;
    // ParseCompany is given no directory: it only turns the text into records, so these rules can
    // be tested without a store.
    ASSERT_TRUE(ParseCompany(d.dump(), r, error)) << error;
    EXPECT_EQ(r.icStatus.NumberOfLocations, 3) << "the locations listed";
    EXPECT_EQ(r.icStatus.SetupStage, 4);
    EXPECT_EQ(r.icStatus.ItemsAdded, 0);
    EXPECT_EQ(r.calendar.LastPeriod, 13);
    for (const FiscalYear& y : r.calendar.Years) {
        // This is an ASSERT because the lines below index up to Periods[12].
        ASSERT_EQ(y.NumberOfPeriods, 13);
        EXPECT_EQ(y.Periods[0].GLPeriodNumber, 1);
        EXPECT_EQ(y.Periods[12].GLPeriodNumber, 13);
        EXPECT_EQ(y.Periods[1].State, 3);
        EXPECT_EQ(y.Periods[2].State, 0);
    }
    // Four-week periods: the second year starts 364 days after the first.
    const PeriodEntry& first = r.calendar.Years[1].Periods[0];
    // Months count from 0, days from 1 and years from 1900. 13 periods of 28 days are 364 days,
    // and 2024-07-01 plus 364 days is 2025-06-30. The period includes both its ends, so it closes
    // 27 days later, on 2025-07-27.
    EXPECT_EQ(first.StartMonth, 5);  // June
    EXPECT_EQ(first.StartDay, 30);
    EXPECT_EQ(first.EndMonth, 6);  // July
    EXPECT_EQ(first.EndDay, 27);
    EXPECT_EQ(first.EndYear, 125);

    // Half years: two periods of six months each, over the turn of the year.
    d["fiscalCalendar"] = Json{{"firstYearStart", "2024-10-01"}, {"periodsPerYear", 2}};
    // The records object is used again on purpose: LastPeriod was 13 after the first parse and
    // must be 0 below, so values from an earlier description may not survive.
    ASSERT_TRUE(ParseCompany(d.dump(), r, error)) << error;
    const PeriodEntry& h = r.calendar.Years[0].Periods[0];
    // The first half year starts in October (9) and ends six months later on 31 March (2) of 2025
    // (125).
    EXPECT_EQ(h.StartMonth, 9);
    EXPECT_EQ(h.EndMonth, 2);
    EXPECT_EQ(h.EndDay, 31);
    EXPECT_EQ(h.EndYear, 125);
    // Without "perYear" the numbers run on through the years: 1 and 2, then 3 and 4, then 5 and 6,
    // so the last period of the third year is 6.
    EXPECT_EQ(r.calendar.Years[2].Periods[1].GLPeriodNumber, 6);
    EXPECT_EQ(r.calendar.LastPeriod, 0);
}

// The description's UTF-8 texts go into the records in the company's code page, capacities
// counted in its characters, and references meet the keys as the records hold them.
TEST(SetupCompany, TextsAreKeptInTheCodePage) {
    Json d = ExampleCompany();
    d["codePage"] = "windows-1252";
    d["glStatus"]["reportText"] = "Corner Caf\u00e9";
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "\u00e9";  // 80 bytes of UTF-8, 40 characters
    d["glStatus"]["companyName"] = forty;
    d["departments"][1]["name"] = "Paint \u20ac \u201cPro\u201d";
    // Keys and the references to them are changed together. A reference left at the old code would
    // be refused as "is not a listed buyer" or "is not a listed location". Each new code is two
    // bytes in UTF-8 but one in windows-1252, so it fits a field of one character.
    d["buyers"][0]["id"] = "\u00c9";
    d["locations"][0]["code"] = "\u00d6";
    d["departments"][0]["location"] = "\u00d6";
    d["items"][0]["aux"]["BuyerID"] = "\u00c9";
    d["items"][0]["aux"]["Location"] = "\u00d6";
    d["items"][0]["quantities"] = Json::array({"\u00d6", "B"});
    CompanyRecords r;
    std::string error;
    ASSERT_TRUE(ParseCompany(d.dump(), r, error)) << error;
    EXPECT_EQ(r.codePage, Charset::kWindows1252);
    EXPECT_EQ(r.glStatus.ReportText.str(), "Corner Caf\xe9");
    EXPECT_EQ(r.glStatus.CompanyName.str(), std::string(40, '\xe9'));
    // A \x escape takes in every hex digit that follows it. The space and the P end the escapes
    // here, but a letter from a to f directly behind one would be read as part of it.
    EXPECT_EQ(r.departments[1].Name.str(), "Paint \x80 \x93Pro\x94");
    EXPECT_EQ(r.buyers[0].BuyerID.str(), "\xc9");
    EXPECT_EQ(r.locations[0].Location.str(), "\xd6");
    EXPECT_EQ(r.departments[0].Location.str(), "\xd6");
    ASSERT_EQ(r.auxiliaries.size(), 1u);
    EXPECT_EQ(r.auxiliaries[0].BuyerID.str(), "\xc9");
    EXPECT_EQ(r.auxiliaries[0].Location.str(), "\xd6");
    ASSERT_EQ(r.quantities.size(), 2u);
    EXPECT_EQ(r.quantities[0].Location.str(), "\xd6");

    // The same keys twice are the same key, however they are written in the description.
    d["buyers"][1]["id"] = "\u00c9";
    EXPECT_FALSE(ParseCompany(d.dump(), r, error));
    EXPECT_EQ(error, "buyers[1].id: is listed twice");

    // Without the key: Latin-1, which has the accented letters but not the euro sign.
    Json plain = ExampleCompany();
    plain["glStatus"]["companyName"] = "Corner Caf\u00e9";
    ASSERT_TRUE(ParseCompany(plain.dump(), r, error)) << error;
    EXPECT_EQ(r.codePage, Charset::kLatin1);
    EXPECT_EQ(r.glStatus.CompanyName.str(), "Corner Caf\xe9");
    plain["codePage"] = "CP850";  // names are taken in any case, aliases too
    ASSERT_TRUE(ParseCompany(plain.dump(), r, error)) << error;
    EXPECT_EQ(r.codePage, Charset::kCp850);
    // The description is the same as in the parse before except for its code page, and the same
    // letter is now stored as byte 82 instead of E9.
    EXPECT_EQ(r.glStatus.CompanyName.str(), "Corner Caf\x82");
}

// The code page is kept with the company in its store; a company set up before it was kept has
// none, and reads as Latin-1.
TEST(SetupCompany, TheCodePageIsKeptInTheStore) {
    for (const char* name : {"windows-1252", "cp437", ""}) {
        SCOPED_TRACE(name);
        Json d = ExampleCompany();
        if (*name) d["codePage"] = name;
        testing::CompanyFixture company(d);
        ASSERT_TRUE(company.ok()) << company.error();
        RecordStore store;
        CompanySettings settings;
        // UTF-8 is not among the code pages a company may have, so if the read left the setting
        // untouched the comparison below would fail.
        settings.codePage = Charset::kUtf8;
        std::string error;
        // The settings are addressed like a file in the data directory, although they are kept as
        // a table of that name in records.db, as the second half of this test shows.
        const std::string path = company.dataDirectory() + "/" + std::string(kCompanySettingsFile);
        ASSERT_EQ(ReadCompanySettings(store, path, settings, error), st::kOk) << error;
        // Latin-1 remains the expectation when no code page was put into the description.
        // Otherwise CharsetFromName replaces it.
        Charset expected = Charset::kLatin1;
        if (*name) {
            ASSERT_TRUE(CharsetFromName(name, expected));
        }
        EXPECT_EQ(settings.codePage, expected);
    }

    testing::CompanyFixture company(ExampleCompany());
    ASSERT_TRUE(company.ok()) << company.error();
    const std::string db = company.dataDirectory() + "/records.db";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // Dropping the table through SQLite itself recreates a company without kept settings. The name
    // is quoted so that it is taken as an identifier whatever characters it has.
    const std::string drop = "DROP TABLE \"" + std::string(kCompanySettingsFile) + "\"";
    EXPECT_EQ(sqlite3_exec(handle, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The direct connection is closed before the store opens the same database, so that it cannot
    // hold a lock on it.
    sqlite3_close(handle);
    RecordStore store;
    CompanySettings settings;
    // Starting from another code page proves that Latin-1 is set by the read. A missing table
    // counts as kOk and not as a failure.
    settings.codePage = Charset::kCp850;
    std::string error;
    EXPECT_EQ(ReadCompanySettings(store,
                                  company.dataDirectory() + "/" + std::string(kCompanySettingsFile),
                                  settings, error),
              st::kOk)
        << error;
    EXPECT_EQ(settings.codePage, Charset::kLatin1);
}

TEST(SetupCompany, ItemsAreWrittenAsDescribed) {
    // The items are checked through the dump, one JSON object per line and record. Only the master
    // file is dumped with raw bytes, and "icaux" in small letters shows that the case of a file
    // name does not matter.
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
    // A description may not give an UpdateCount, which is refused as an unknown key, so a new
    // record has to start at 0.
    EXPECT_EQ(masters[0]["UpdateCount"], 0);
    EXPECT_EQ(masters[1]["ItemType"], 3);
    // The raw bytes: the record whole, bytes nothing set at 0.
    const std::string raw = masters[0]["raw"];
    // Each byte takes two hex digits, which is why sizes and offsets into this text are doubled.
    ASSERT_EQ(raw.size(), 2u * sizeof(ItemMasterRecord));
    EXPECT_EQ(raw.substr(0, 18), "084854202031303031");  // length 8, "HT  1001"
    // These 32 digits are the 16 bytes from offset 254 on. Leftover memory in bytes that no field
    // fills would show up here.
    EXPECT_EQ(raw.substr(2 * 254, 32), std::string(32, '0'));

    const std::string auxLines = aux.str();
    // There are two items but one auxiliary line, since the second has ItemType 3 and only type 0
    // has such a record.
    EXPECT_EQ(std::count(auxLines.begin(), auxLines.end(), '\n'), 1);
    EXPECT_NE(aux.str().find("\"ItemID\":\"HT  1001\""), std::string::npos) << aux.str();
    // The whole text is compared, so a change in the order of the fields, in the spacing or in the
    // line ends breaks this test too.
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
    // JSON forbids a bare control character inside a string, so the parse succeeds only if the
    // dump has escaped this byte.
    EXPECT_EQ(Json::parse(j)["Location"], "\x01");

    // In the company's code page, every byte one character.
    struct Case {
        Charset codePage;
        // The bytes are as a record stores them, one per character, and the other text is the
        // UTF-8 that the dump must give for them.
        const char* bytes;
        const char* shown;
    } cases[] = {
        {Charset::kLatin1, "Caf\xe9 \x80", "Caf\u00e9 \u0080"},
        {Charset::kWindows1252, "Caf\xe9 \x80", "Caf\u00e9 \u20ac"},
        {Charset::kWindows1252, "\x81x", "\u0081x"},
        {Charset::kCp850, "Caf\x82 \xd5", "Caf\u00e9 \u0131"},
        {Charset::kCp437, "Caf\x82 \xdb", "Caf\u00e9 \u2588"},
    };
    // The same byte must follow the code page: 80 is U+0080 in Latin-1 but the euro sign in
    // windows-1252. Byte 81 has no character in windows-1252 and is shown as U+0081, so it is
    // neither lost nor an error.
    for (const Case& c : cases) {
        DepartmentRecord d{};
        d.Name.assign(c.bytes);
        // The earlier call left out the last argument and got Latin-1. Here the code page is
        // passed explicitly.
        const Json dept = Json::parse(RecordJson(
            "ICDEPT", reinterpret_cast<const std::uint8_t*>(&d), sizeof d, 0, false, c.codePage));
        EXPECT_EQ(dept["Name"], c.shown) << CharsetName(c.codePage);
    }

    TempDir dir;
    std::ostringstream out;
    std::string error;
    EXPECT_NE(DumpFile(dir.path(), "ICNOTHING", false, out, error), 0);
    // The message for an unknown name mentions the known ones, so finding ICMASTER in it shows
    // that the name was at fault and not the empty directory.
    EXPECT_NE(error.find("ICMASTER"), std::string::npos) << error;
    EXPECT_NE(DumpFile(dir.file("absent"), "ICMASTER", false, out, error), 0);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    // Both failures share this stream, so a single check shows that neither wrote part of a dump.
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace itpost
