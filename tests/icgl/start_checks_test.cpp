// The explanation of a posting's start on companies set up by the real set-up: for each way a
// company can fail a condition of the start, what the explanation says, and that its verdict is
// the one InitIC itself comes to.
#include "ic/start_checks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "icgl_env.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExampleCompany;
using testing::IcglEnv;

void Sql(const IcglEnv& env, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((env.company.dataDirectory() + "/records.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

const StartCondition* Find(const StartCheckReport& report, const std::string& name) {
    for (const StartCondition& c : report.conditions)
        if (c.name == name) return &c;
    return nullptr;
}

// Whether InitIC lets the run go on, on a fresh set of the run's objects (a trial's InitIC, which
// writes nothing).
bool InitPasses(Host& host) {
    ICGL icgl(host);
    try {
        icgl.init.InitIC(kRunModePosting, false);
    } catch (const ModuleExit&) {
        return false;
    }
    return true;
}

Json MonthsOf(int year, int firstNumber, int state) {
    static const int kLast[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Json periods = Json::array();
    for (int m = 1; m <= 12; ++m) {
        char s[16], e[16];
        std::snprintf(s, sizeof s, "%04d-%02d-01", year, m);
        std::snprintf(e, sizeof e, "%04d-%02d-%02d", year, m, kLast[m - 1]);
        periods.push_back(
            Json{{"start", s}, {"end", e}, {"glPeriod", firstNumber + m - 1}, {"state", state}});
    }
    return Json{{"periods", periods}};
}

TEST(StartChecks, ASampleCompanyMeetsEveryConditionAndEachSaysWhatItFound) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    const StartCheckReport report = ExplainStartChecks(*env.host);
    EXPECT_TRUE(report.canStart());
    EXPECT_FALSE(report.anyUnmet());
    std::vector<std::string> names;
    for (const StartCondition& c : report.conditions) {
        names.push_back(c.name);
        EXPECT_TRUE(c.met) << c.name;
        EXPECT_FALSE(c.lines.empty()) << c.name;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"G/L status", "Set-up stage", "I/C period", "Company files",
                                        "Locations", "Default department", "Item ID format"}));
    const std::string text = Joined(StartCheckLines(report, false));
    EXPECT_NE(text.find("ok       Item ID format: An item ID is a prefix of 1 to 3 characters, a "
                        "blank and a suffix of up to 17 characters, with no \"*\" (for example "
                        "ABC 1001); the prefix width is icStatus.itemIdPrefixWidth, 3.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ok       I/C period: The I/C period, G/L period 15 ending 2026-03-31, "
                        "fits the G/L fiscal calendar: 2026-03-31 falls in G/L period 15 "
                        "(2026-03-01 to 2026-03-31).\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("A posting may use G/L periods 15 to 32 (2026-03-01 to 2027-08-31): the "
                        "periods from the current one up to the first closed one, 33 (state 3)."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Only the ten from the current period on count for the I/C period: 15 to "
                        "24 (2026-03-01 to 2026-12-31)."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("3 location records (A, B, W)"), std::string::npos) << text;
    EXPECT_TRUE(StartCheckLines(report, true).empty());

    // Nothing was written: the I/C status record is as set up, and a posting still starts.
    ICStatusRecord stored{};
    std::memcpy(&stored, env.records("ICSTATUS").at(0).data(), sizeof stored);
    EXPECT_EQ(stored.UpdateCount, 0);
    EXPECT_EQ(stored.LastUseDate, 0);
    EXPECT_TRUE(env.host->shownMessages().empty());
    EXPECT_TRUE(env.host->heldLocks().empty());
}

TEST(StartChecks, AConditionMetSaysWhatItFound) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        const char* condition;
        const char* says;
    };
    const Case cases[] = {
        {"stage 2", [](Json& d) { d["icStatus"]["setupStage"] = 2; }, "Set-up stage",
         "The I/C set-up stage is 2, which a posting accepts (icStatus.setupStage)."},
        {"stage 200", [](Json& d) { d["icStatus"]["setupStage"] = 200; }, "Set-up stage",
         "The I/C set-up stage is 200: the set-up is complete (icStatus.setupStage)."},
        {"fewer locations counted than there are",
         [](Json& d) { d["icStatus"]["numberOfLocations"] = 2; }, "Locations",
         "The I/C status record counts 2 locations (icStatus.numberOfLocations) of the 3 location "
         "records (A, B, W): a Tangible item gets quantity records for the first 2 only."},
        {"no locations counted", [](Json& d) { d["icStatus"]["numberOfLocations"] = 0; },
         "Locations",
         "The I/C status record counts no locations (icStatus.numberOfLocations): a Tangible item "
         "is posted without quantity records."},
        {"no closed period ahead", [](Json& d) { d["fiscalCalendar"]["periodStates"].erase("33"); },
         "I/C period",
         "A posting may use G/L periods 15 to 36 (2026-03-01 to 2027-12-31): the periods from the "
         "current one to the end of the calendar, where no period is closed."},
        {"the current period the first of its year",
         [](Json& d) {
             d["fiscalCalendar"]["lastPeriod"] = 0;
             d["icStatus"]["periodEndDate"] = "2026-01-31";
             d["icStatus"]["periodNumber"] = 13;
         },
         "I/C period",
         "The current G/L period is 13 (2026-01-01 to 2026-01-31), the first period of the current "
         "fiscal year (fiscalCalendar.lastPeriod is 0)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        c.edit(d);
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        const StartCheckReport report = ExplainStartChecks(*env.host);
        EXPECT_FALSE(report.anyUnmet());
        const StartCondition* found = Find(report, c.condition);
        ASSERT_NE(found, nullptr);
        EXPECT_NE(Joined(found->lines).find(c.says), std::string::npos) << Joined(found->lines);
    }
}

TEST(StartChecks, ThePostingLockIsAskedForOnlyWhenWantedAndGivenBack) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    EXPECT_EQ(Find(ExplainStartChecks(*env.host), "Posting lock"), nullptr);
    {
        const StartCheckReport report = ExplainStartChecks(*env.host, true);
        const StartCondition* lock = Find(report, "Posting lock");
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(lock->met);
        EXPECT_TRUE(env.host->heldLocks().empty()) << "given back";
    }
    // Another posting of the company holds it: a second host on the same data directory.
    RealHost other(env.company.hostOptions());
    ASSERT_TRUE(other.acquireLock(0, 0, 2));
    const StartCheckReport report = ExplainStartChecks(*env.host, true);
    const StartCondition* lock = Find(report, "Posting lock");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->met);
    EXPECT_FALSE(report.canStart());
    EXPECT_NE(Joined(lock->lines).find("Another posting holds the company's posting lock now"),
              std::string::npos);
    other.releaseLock(0, 0, 2);
    EXPECT_TRUE(ExplainStartChecks(*env.host, true).canStart());
}

TEST(StartChecks, EachFailingConditionIsExplainedWithWhatToChange) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        std::string damage;     // SQL run on the company after set-up
        const char* condition;  // the one condition not met
        bool refusal;           // a refusal of the start (else a warning)
        std::vector<std::string> says;
    };
    auto ic = [](const char* key, Json value) {
        return [=](Json& d) { d["icStatus"][key] = value; };
    };
    auto none = [](Json&) {};
    const Case cases[] = {
        {"G/L not ready",
         [](Json& d) { d["glStatus"]["ready"] = false; },
         "",
         "G/L status",
         true,
         {"General Ledger is not ready for use",
          "set \"ready\": true in the \"glStatus\" section of the company description "
          "(glStatus.ready)"}},
        {"fiscal calendar missing",
         none,
         "DELETE FROM GLFINCAL",
         "G/L status",
         true,
         {"The G/L status record or the fiscal calendar cannot be read (status 103: no such "
          "record number)",
          "set the company up again"}},
        {"I/C status record missing",
         none,
         "DELETE FROM ICSTATUS",
         "Set-up stage",
         true,
         {"The I/C status record is missing: Inventory Control has not been set up."}},
        {"stage 0",
         ic("setupStage", 0),
         "",
         "Set-up stage",
         true,
         {"The I/C set-up stage is 0: Inventory Control has not been set up.",
          "set \"setupStage\": 4 in the \"icStatus\" section"}},
        {"stage 1",
         ic("setupStage", 1),
         "",
         "Set-up stage",
         true,
         {"The I/C set-up stage is 1: the set-up has not been finished.",
          "A posting needs stage 2, or 4 (set-up complete) and above.", "(icStatus.setupStage)"}},
        {"stage 3",
         ic("setupStage", 3),
         "",
         "Set-up stage",
         true,
         {"The I/C set-up stage is 3: the set-up has not been finished."}},
        {"end date in a closed period before the current one",
         ic("periodEndDate", "2026-02-28"),
         "",
         "I/C period",
         true,
         {"The Inventory Control period does not fit the G/L fiscal calendar.",
          "The I/C period is G/L period 15, ending 2026-02-28 (icStatus.periodNumber, "
          "icStatus.periodEndDate).",
          "2026-02-28 falls in G/L period 14 (2026-02-01 to 2026-02-28).",
          "The current G/L period is 15 (2026-03-01 to 2026-03-31), the one after period 2 of "
          "the current fiscal year (fiscalCalendar.lastPeriod is 2).",
          "So the I/C period end date 2026-02-28 is not in a period a posting may use: its "
          "period is before the current one.",
          "set \"periodEndDate\": \"2026-03-31\" and \"periodNumber\": 15 (G/L period 15, "
          "2026-03-01 to 2026-03-31)"}},
        {"I/C period is the last usable one",
         [](Json& d) {
             d["fiscalCalendar"]["periodStates"]["17"] = 3;
             d["icStatus"]["periodEndDate"] = "2026-04-30";
             d["icStatus"]["periodNumber"] = 16;
         },
         "",
         "I/C period",
         true,
         {"2026-04-30 falls in G/L period 16 (2026-04-01 to 2026-04-30).",
          "A posting may use G/L periods 15 to 16 (2026-03-01 to 2026-04-30): the periods from "
          "the current one up to the first closed one, 17 (state 3).",
          "No period a posting may use comes after the I/C period 16 (the last one that counts "
          "is 16): a posting needs one, to move the I/C period on to.",
          "\"periodEndDate\": \"2026-03-31\" and \"periodNumber\": 15"}},
        {"current period closed",
         [](Json& d) { d["fiscalCalendar"]["periodStates"]["15"] = 3; },
         "",
         "I/C period",
         true,
         {"The current G/L period 15 is closed (state 3): no period is open to a posting.",
          "Change: the state of period 15 in fiscalCalendar.periodStates"}},
        {"end date in the eleventh period from the current one",
         [](Json& d) {
             d["icStatus"]["periodEndDate"] = "2027-01-31";
             d["icStatus"]["periodNumber"] = 24;
         },
         "",
         "I/C period",
         true,
         {"2027-01-31 falls in G/L period 25 (2027-01-01 to 2027-01-31).",
          "Only the ten from the current period on count for the I/C period: 15 to 24 "
          "(2026-03-01 to 2026-12-31).",
          "its period is more than ten periods after the current one.",
          "\"periodEndDate\": \"2026-11-30\" and \"periodNumber\": 23"}},
        {"end date outside the calendar",
         ic("periodEndDate", "2031-06-30"),
         "",
         "I/C period",
         true,
         {"2031-06-30 falls in no period of the fiscal calendar (which runs from 2025-01-01 to "
          "2027-12-31)."}},
        {"no period after the last closed one",
         [](Json& d) {
             Json years = Json::array();
             years.push_back(MonthsOf(2025, 1, 2));
             years.push_back(MonthsOf(2026, 13, 2));
             years.push_back(Json{{"periods", Json::array()}});
             d["fiscalCalendar"] = Json{{"lastPeriod", 12}, {"years", years}};
             d["icStatus"]["periodEndDate"] = "2026-12-31";
             d["icStatus"]["periodNumber"] = 23;
         },
         "",
         "I/C period",
         true,
         {"The fiscal calendar has no current period: nothing is open to I/C.",
          "the one after period 12 of the current fiscal year (fiscalCalendar.lastPeriod)"}},
        {"a file of the run missing",
         none,
         "DROP TABLE ICBUYER",
         "Company files",
         true,
         {"Not every file of the posting run opens.", "The Buyer file does not open (status"}},
        {"more locations counted than there are",
         ic("numberOfLocations", 5),
         "",
         "Locations",
         false,
         {"The I/C status record counts 5 locations (icStatus.numberOfLocations), but the company "
          "has 3 location records (A, B, W).",
          "The posting of the first Tangible item fails",
          "set \"numberOfLocations\": 3 in the \"icStatus\" section"}},
        {"no default department",
         [](Json& d) { d["icStatus"].erase("defaultDepartment"); },
         "",
         "Default department",
         false,
         {"The default department 0 (icStatus.defaultDepartment) does not exist.",
          "rejected with \"There is no department with this department ID.\"",
          "to one of the departments (10, 20, 30, 40)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        c.edit(d);
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        if (!c.damage.empty()) Sql(env, c.damage);
        const StartCheckReport report = ExplainStartChecks(*env.host);
        const StartCondition* failing = Find(report, c.condition);
        ASSERT_NE(failing, nullptr);
        EXPECT_FALSE(failing->met);
        EXPECT_EQ(failing->kind == StartCondition::Kind::kRefusal, c.refusal);
        EXPECT_EQ(report.canStart(), !c.refusal);
        EXPECT_TRUE(report.anyUnmet());
        // The others are met, or depend on what could not be read (and are then left out).
        for (const StartCondition& other : report.conditions)
            if (&other != failing) {
                EXPECT_TRUE(other.met) << other.name;
            }
        const std::string unmet = Joined(StartCheckLines(report, true));
        for (const std::string& part : c.says)
            EXPECT_NE(unmet.find(part), std::string::npos) << part << "\n" << unmet;
        EXPECT_EQ(
            unmet.rfind(std::string(c.refusal ? "REFUSED  " : "WARNING  ") + c.condition + ": ", 0),
            0u)
            << unmet;
        EXPECT_NE(unmet.find("Change: "), std::string::npos) << unmet;

        // The verdict on the conditions of InitIC is InitIC's own.
        bool initConditionsMet = true;
        for (const char* name : {"G/L status", "Set-up stage", "I/C period"})
            if (const StartCondition* x = Find(report, name); x && !x->met)
                initConditionsMet = false;
        EXPECT_EQ(InitPasses(*env.host), initConditionsMet);
    }
}

TEST(StartChecks, ThePeriodCheckAcceptsWhatTheStartAcceptsAndNotesAStrayPeriodNumber) {
    struct Case {
        const char* what;
        const char* endDate;
        int number;
        bool fits;
    };
    const Case cases[] = {
        {"on the current period's start", "2026-03-01", 15, true},
        {"in a later usable period", "2026-05-31", 17, true},
        {"the tenth period from the current one", "2026-12-31", 23, true},
        {"a number that is not the date's period", "2026-03-31", 20, true},
        {"a number past the last period that counts", "2026-03-31", 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        d["icStatus"]["periodEndDate"] = c.endDate;
        d["icStatus"]["periodNumber"] = c.number;
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        const StartCheckReport report = ExplainStartChecks(*env.host);
        ASSERT_NE(Find(report, "I/C period"), nullptr);
        EXPECT_EQ(Find(report, "I/C period")->met, c.fits);
        EXPECT_EQ(InitPasses(*env.host), c.fits);
    }
    Json d = ExampleCompany();
    d["icStatus"]["periodNumber"] = 20;
    IcglEnv env(d);
    ASSERT_TRUE(env.ready()) << env.company.error();
    const StartCheckReport report = ExplainStartChecks(*env.host);
    ASSERT_NE(Find(report, "I/C period"), nullptr);
    const std::string text = Joined(Find(report, "I/C period")->lines);
    EXPECT_NE(text.find("Note: the I/C period number 20 is not the period its end date falls in, "
                        "15."),
              std::string::npos)
        << text;
}

TEST(StartChecks, EverySuggestedPeriodIsOneTheStartAccepts) {
    // For each refused I/C period, the values the explanation suggests are set up and checked.
    const std::pair<const char*, int> refused[] = {
        {"2026-02-28", 15}, {"2027-01-31", 24}, {"2026-12-31", 24}, {"2025-06-30", 6}};
    for (const auto& [endDate, number] : refused) {
        SCOPED_TRACE(endDate);
        Json d = ExampleCompany();
        d["icStatus"]["periodEndDate"] = endDate;
        d["icStatus"]["periodNumber"] = number;
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        const StartCheckReport report = ExplainStartChecks(*env.host);
        const StartCondition* period = Find(report, "I/C period");
        ASSERT_NE(period, nullptr);
        ASSERT_FALSE(period->met);
        const std::string change = period->lines.back();
        const std::string dateKey = "\"periodEndDate\": \"";
        const std::size_t at = change.find(dateKey);
        ASSERT_NE(at, std::string::npos) << change;
        const std::string date = change.substr(at + dateKey.size(), 10);
        const std::string numberKey = "\"periodNumber\": ";
        const std::size_t n = change.find(numberKey);
        ASSERT_NE(n, std::string::npos) << change;
        const int suggested = std::stoi(change.substr(n + numberKey.size()));

        Json fixed = ExampleCompany();
        fixed["icStatus"]["periodEndDate"] = date;
        fixed["icStatus"]["periodNumber"] = suggested;
        IcglEnv again(fixed);
        ASSERT_TRUE(again.ready()) << again.company.error();
        EXPECT_TRUE(InitPasses(*again.host)) << date << " " << suggested;
        EXPECT_TRUE(ExplainStartChecks(*again.host).canStart());
    }
}

TEST(StartChecks, ACompanyWithoutAPeriodThatCanFitSaysToChangeTheCalendar) {
    // Only the current period is open: no I/C period has a usable period after it.
    Json d = ExampleCompany();
    d["fiscalCalendar"]["periodStates"]["16"] = 3;
    IcglEnv env(d);
    ASSERT_TRUE(env.ready()) << env.company.error();
    const StartCheckReport report = ExplainStartChecks(*env.host);
    const StartCondition* period = Find(report, "I/C period");
    ASSERT_NE(period, nullptr);
    EXPECT_FALSE(period->met);
    const std::string text = Joined(period->lines);
    EXPECT_NE(text.find("A posting may use only G/L period 15 (2026-03-01 to 2026-03-31)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Change: no I/C period fits this calendar; open a later period with "
                        "fiscalCalendar.periodStates"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace itpost
