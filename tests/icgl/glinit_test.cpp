// The G/L status and fiscal calendar, and I/C initialisation over them, on companies set up by
// the real set-up.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>

#include "host/forwarding_host.h"
#include "icgl_env.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExampleCompany;
using testing::IcglEnv;

// Changes the company's database behind the host's back: a damaged or incomplete company.
void Sql(const IcglEnv& env, const std::string& statement) {
    // Goes in through a second connection to the database file, so neither the host nor the module
    // objects learn of the change. A test has to apply the damage before the read that is meant to
    // meet it.
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper alone; the calling test carries on, though it is
    // already marked as failed.
    ASSERT_EQ(sqlite3_open((env.company.dataDirectory() + "/records.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    // EXPECT rather than ASSERT, so that a failed statement still reaches the free and the close
    // below.
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    // SQLite allocates the error text, so SQLite has to free it; after a successful statement the
    // pointer is still null, which sqlite3_free accepts.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Turns a civil date into the host's integer form, so that expected dates compare directly with
// what GLPeriodDates returns.
std::int32_t Day(int y, int m, int d) {
    return HostDateFromCivil(y, m, d);
}

// Dates are ISO text, as the company description takes them. The default state 1 leaves a period
// usable; the InitIC cases below close one with state 3.
Json Period(const char* start, const char* end, int glPeriod, int state = 1) {
    return Json{{"start", start}, {"end", end}, {"glPeriod", glPeriod}, {"state", state}};
}

// Monthly periods of one calendar year with the given G/L numbers and states.
Json MonthsOf(int year, std::function<int(int)> number, std::function<int(int)> state) {
    static const int kLast[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Json periods = Json::array();
    // Both callbacks receive the month from 1 to 12, not an index from 0, so a numbering such as
    // 12 + m gives 13 for January.
    for (int m = 1; m <= 12; ++m) {
        char s[16], e[16];
        std::snprintf(s, sizeof s, "%04d-%02d-01", year, m);
        std::snprintf(e, sizeof e, "%04d-%02d-%02d", year, m, kLast[m - 1]);
        periods.push_back(Period(s, e, number(m), state(m)));
    }
    return Json{{"periods", periods}};
}

// Replaces the example's whole calendar, including its lastPeriod and periodStates, so the
// caller's object has to carry everything the test depends on. The rest of the company stays as in
// the example.
Json WithCalendar(const Json& calendar) {
    Json d = ExampleCompany();
    d["fiscalCalendar"] = calendar;
    return d;
}

// lastPeriod counts within the middle year, not in the running numbers. With twelve periods a year
// the current number is 12 + lastPeriod + 1: 2 gives 15, and 12 gives 25, which is already the
// first period of the following year.
TEST(GLCalendar, TheCurrentPeriodFollowsTheLastPeriod) {
    struct Case {
        int lastPeriod;
        int current;
    };
    // Sequential numbers: year 0 has 1-12, year 1 has 13-24, year 2 has 25-36.
    for (const Case c : {Case{0, 13}, Case{2, 15}, Case{11, 24}, Case{12, 25}}) {
        Json d = ExampleCompany();
        d["fiscalCalendar"]["lastPeriod"] = c.lastPeriod;
        // Each case needs its own company and its own objects, because the calendar is loaded once
        // and then kept.
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        GLStatusRecord gl{};
        // Starts non-zero, so the 0 expected below has to be written by ReadGLStatus.
        Status status = 9;
        env.icgl->gl.ReadGLStatus(gl, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(gl.CompanyName, std::string_view("Harbour Lane Hardware Ltd"));
        EXPECT_EQ(env.icgl->gl.CurrentGLPeriod(), c.current) << "last period " << c.lastPeriod;
    }
}

TEST(GLCalendar, PeriodDatesOverTheTurnOfTheYearAndWithinAYear) {
    Json years = Json::array();
    years.push_back(MonthsOf(
        1989, [](int m) { return m; }, [](int) { return 2; }));
    // The middle year has just three periods, and the first runs from December 1990 into January
    // 1991, so its start and end dates need different years. With lastPeriod 0 it is also the
    // current period, 13.
    Json current = Json::array();
    current.push_back(Period("1990-12-01", "1991-01-31", 13));
    current.push_back(Period("1991-02-01", "1991-02-28", 14));
    current.push_back(Period("1991-03-01", "1991-03-31", 15));
    years.push_back(Json{{"periods", current}});
    // Numbering goes on from 15, so January 1992 is 16 and December is 15 + 12 = 27.
    years.push_back(MonthsOf(
        1992, [](int m) { return 15 + m; }, [](int) { return 1; }));
    IcglEnv env(WithCalendar(Json{{"lastPeriod", 0}, {"years", years}}));
    ASSERT_TRUE(env.company.ok()) << env.company.error();
    GLStatusRecord gl{};
    Status status = 0;
    env.icgl->gl.ReadGLStatus(gl, status);
    ASSERT_EQ(status, 0);
    // The calendar keeps the end year as a year field of 91.
    EXPECT_EQ(env.icgl->gl.calendar().Years[1].Periods[0].EndYear, 91);

    struct Case {
        int period;
        std::int32_t start, end;
    };
    const Case cases[] = {
        {13, Day(1990, 12, 1), Day(1991, 1, 31)},
        {15, Day(1991, 3, 1), Day(1991, 3, 31)},
        // Only before the current period (13): found from the start of the calendar.
        {1, Day(1989, 1, 1), Day(1989, 1, 31)},
        {27, Day(1992, 12, 1), Day(1992, 12, 31)},
        // Not in the calendar: the null period, 1 January 1900 for both dates.
        {99, Day(1900, 1, 1), Day(1900, 1, 1)},
        {0, Day(1900, 1, 1), Day(1900, 1, 1)},
    };
    for (const Case& c : cases) {
        // Neither date can come out as -1, so a lookup that left its outputs untouched for an
        // unknown period would show up here.
        std::int32_t start = -1, end = -1;
        env.icgl->gl.GLPeriodDates(static_cast<std::int16_t>(c.period), start, end);
        EXPECT_EQ(start, c.start) << c.period;
        EXPECT_EQ(end, c.end) << c.period;
    }
    // An unknown number gives state 0, which no period of this calendar has: they are all set up
    // with 1 or 2.
    EXPECT_EQ(env.icgl->gl.GLPeriodState(99), 0);
}

// A calendar numbered anew every year: the state and the dates of a number are both those of its
// first period from the current one on, the one a posting means.
TEST(GLCalendar, ADuplicatePeriodNumberIsItsPeriodFromTheCurrentOneOn) {
    // Every year numbers its periods 1 to 12; states tell the years apart: year 0 has 10 + m,
    // year 1 has 20 + m, year 2 has 30 + m.
    Json years = Json::array();
    // The states here are markers, not meaningful states: 25 can come from May of the middle year
    // and from nowhere else. This works because the test reads the calendar without running
    // InitIC, which acts on states.
    years.push_back(MonthsOf(
        2025, [](int m) { return m; }, [](int m) { return 10 + m; }));
    years.push_back(MonthsOf(
        2026, [](int m) { return m; }, [](int m) { return 20 + m; }));
    years.push_back(MonthsOf(
        2027, [](int m) { return m; }, [](int m) { return 30 + m; }));
    // lastPeriod 4 means April 2026 is done, so lookups start at May 2026. Number 5 is found at
    // once, with state 20 + 5 = 25. Number 4 is passed over in 2025 and 2026 and found in April
    // 2027, with state 30 + 4 = 34.
    IcglEnv env(WithCalendar(Json{{"lastPeriod", 4}, {"years", years}}));
    ASSERT_TRUE(env.company.ok()) << env.company.error();
    GLFiles& gl = env.icgl->gl;
    GLStatusRecord record{};
    Status status = 0;
    gl.ReadGLStatus(record, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(gl.CurrentGLPeriod(), 5);  // May 2026

    struct Case {
        int period;
        int state;
        std::int32_t start, end;
    };
    const Case cases[] = {
        {5, 25, Day(2026, 5, 1), Day(2026, 5, 31)},  // the current period itself
        {12, 32, Day(2026, 12, 1), Day(2026, 12, 31)},
        {4, 34, Day(2027, 4, 1), Day(2027, 4, 30)},  // already past this year: next year's
        {1, 31, Day(2027, 1, 1), Day(2027, 1, 31)},
    };
    // State and dates come from separate calls, so both are checked for each number: they have to
    // settle on the same one of the three years.
    for (const Case& c : cases) {
        EXPECT_EQ(gl.GLPeriodState(static_cast<std::int16_t>(c.period)), c.state) << c.period;
        std::int32_t start = 0, end = 0;
        gl.GLPeriodDates(static_cast<std::int16_t>(c.period), start, end);
        EXPECT_EQ(start, c.start) << c.period;
        EXPECT_EQ(end, c.end) << c.period;
    }
}

TEST(GLStatusFile, ACalendarThatCannotBeOpenedFailsTheRead) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    // The table has to go before the first ReadGLStatus; once the calendar is loaded, its loss
    // would go unnoticed.
    Sql(env, "DROP TABLE GLFINCAL");
    GLStatusRecord gl{};
    Status status = 0;
    env.icgl->gl.ReadGLStatus(gl, status);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(env.icgl->gl.calendarLoaded());
    // The G/L status file itself was opened and stays open.
    EXPECT_NE(env.icgl->gl.statusHandle(), kNoHandle);
    // 55 is an arbitrary marker. OpenGLStatus leaves the status alone when the file is already
    // open, so a caller that tests it afterwards must have set it beforehand.
    status = 55;
    env.icgl->gl.OpenGLStatus(status);
    EXPECT_EQ(status, 55) << "an open file leaves the caller's status as it was";
}

TEST(GLStatusFile, OpenGLStatusOpensOnceAndTheCalendarIsLoadedOnce) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    GLFiles& gl = env.icgl->gl;
    // The counterpart of the marker 55 above: when the file does get opened, the status is
    // overwritten, here from 7 to 0.
    Status status = 7;
    gl.OpenGLStatus(status);
    EXPECT_EQ(status, 0);
    const Handle h = gl.statusHandle();
    EXPECT_NE(h, kNoHandle);
    GLStatusRecord record{};
    gl.ReadGLStatus(record, status);
    ASSERT_EQ(status, 0);
    // The same handle shows that ReadGLStatus used the file already open instead of opening it
    // again.
    EXPECT_EQ(gl.statusHandle(), h);
    EXPECT_EQ(gl.CurrentGLPeriod(), 15);
    // A later change of the calendar file is not seen: the calendar is kept for the run.
    Sql(env, "DELETE FROM GLFINCAL");
    gl.ReadGLStatus(record, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gl.CurrentGLPeriod(), 15);
}

// ---- InitIC ------------------------------------------------------------------------------------

// Answers a read of the I/C status record with a status of the test's choice.
class StatusReadFails : public ForwardingHost {
  public:
    StatusReadFails(Host& target, Status s) : ForwardingHost(target), status_(s) {}
    // The open itself goes through, and its handle is noted to recognise later reads. The wrapper
    // must therefore be in place before ICSTATUS is opened; a module that opened it through
    // another host would escape it.
    void openRecordFile(Status& status, Handle& handle, std::string_view path) override {
        ForwardingHost::openRecordFile(status, handle, path);
        // The path includes the company's directory, so just its end is compared. GLSTATUS does
        // not match this ending.
        if (path.ends_with("ICSTATUS")) icStatus_ = handle;
    }
    void readRecordNumber(Status& status, Handle h, void* record, std::int32_t n) override {
        // The caller's record buffer is left untouched here, and reads of other files still reach
        // the target host.
        if (h == icStatus_) {
            status = status_;
            return;
        }
        ForwardingHost::readRecordNumber(status, h, record, n);
    }

  private:
    Status status_;
    Handle icStatus_ = kNoHandle;
};

// The defaults describe a run that passes: no exit, no message and an empty label, matching the
// table rows below with message -1.
struct InitOutcome {
    bool ended = false;
    int message = -1;  // -1: none shown
    std::string label;
};

// Builds a new ICGL on the given host instead of using env.icgl, so that files are opened through
// a wrapper if there is one. Messages and locks are still read from env.host, the host beneath the
// wrapper.
InitOutcome RunInit(IcglEnv& env, Host& host) {
    ICGL icgl(host);
    // The lock is taken first, as otherwise the release checks in the handler would prove nothing.
    // EXPECT is used throughout because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(icgl.trans.LockICPosting());
    InitOutcome out;
    try {
        icgl.init.InitIC(kRunModePosting);
    } catch (const ModuleExit&) {
        out.ended = true;
        // Every way out of initialisation releases the posting lock.
        EXPECT_FALSE(icgl.trans.lockHeld());
        EXPECT_TRUE(env.host->heldLocks().empty());
    }
    // Checked on both paths: whether InitIC returns or throws, it must leave no transaction open.
    EXPECT_FALSE(icgl.trans.transactionOpen());
    const auto& shown = env.host->shownMessages();
    EXPECT_LE(shown.size(), 1u);
    if (!shown.empty()) {
        out.message = shown[0].number;
        out.label = shown[0].label;
        EXPECT_EQ(shown[0].group, 3);
        EXPECT_EQ(MessageParameter(shown[0].params, 1), "");
        EXPECT_EQ(MessageParameter(shown[0].params, 2), "");
    }
    return out;
}

// Reads the bytes from the store, not the module's copy. An empty file gives an all-zero record,
// which looks like one that was never stamped, so a caller that cares must check for records
// first.
ICStatusRecord StoredICStatus(IcglEnv& env) {
    ICStatusRecord r{};
    auto records = env.records("ICSTATUS");
    if (!records.empty()) std::memcpy(&r, records[0].data(), sizeof r);
    return r;
}

TEST(InitIC, ReadyCompanyPassesAndStampsTheRunDate) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.company.ok()) << env.company.error();
    ICGL icgl(*env.host);
    icgl.init.InitIC(kRunModePosting);
    EXPECT_TRUE(env.host->shownMessages().empty());
    EXPECT_EQ(env.host->promptLine(), 3);
    EXPECT_EQ(env.host->promptColumn(), 0);
    EXPECT_EQ(icgl.init.zeroAmount(), Decimal{});
    EXPECT_EQ(icgl.init.glStatus().CompanyName, std::string_view("Harbour Lane Hardware Ltd"));
    EXPECT_FALSE(icgl.trans.transactionOpen());
    EXPECT_FALSE(env.host->store().inTransaction());
    const ICStatusRecord stored = StoredICStatus(env);
    EXPECT_EQ(stored.LastUseDate, testing::DefaultRunDate());
    // The count is 0 as set up, so 1 means that initialisation updated the record exactly once.
    EXPECT_EQ(stored.UpdateCount, 1);
    // Compares every byte, including any padding, so the module's copy has to be the very image
    // that was written.
    EXPECT_EQ(std::memcmp(&stored, &icgl.init.icStatus(), sizeof stored), 0)
        << "the module's copy is the stored record";
    EXPECT_EQ(icgl.files.context().CurrentDate, testing::DefaultRunDate());
}

TEST(InitIC, EachFailedCheckShowsItsMessageAndEndsTheModule) {
    struct Case {
        const char* what;
        // edit changes the description before the company is set up; damage changes the finished
        // database before InitIC runs. Both are called for every row, so rows without a change
        // pass the do-nothing functions below.
        std::function<void(Json&)> edit;
        std::function<void(IcglEnv&)> damage;
        Status statusRead;  // 0: the real read; else the status the read of ICSTATUS gives
        int message;        // -1: initialisation passes
        const char* label;
    };
    auto ic = [](const char* key, Json value) {
        // Captures by value, because the returned function runs long after this call's parameters
        // are gone.
        return [=](Json& d) { d["icStatus"][key] = value; };
    };
    auto none = [](Json&) {};
    auto intact = [](IcglEnv&) {};
    const Case cases[] = {
        {"G/L not ready", [](Json& d) { d["glStatus"]["ready"] = false; }, intact, 0, 2, "Init IC"},
        {"G/L status file missing", none, [](IcglEnv& e) { Sql(e, "DROP TABLE GLSTATUS"); }, 0, 1,
         "InitIC- read GL"},
        {"fiscal calendar missing", none, [](IcglEnv& e) { Sql(e, "DROP TABLE GLFINCAL"); }, 0, 1,
         "InitIC- read GL"},
        {"I/C status record missing (103)", none,
         [](IcglEnv& e) { Sql(e, "DELETE FROM ICSTATUS"); }, 0, 3, "Init IC"},
        {"I/C status read gives 101", none, intact, st::kNotFound, 1, "InitIC- read status"},
        {"I/C status file missing", none, [](IcglEnv& e) { Sql(e, "DROP TABLE ICSTATUS"); }, 0, 1,
         "InitIC- read status"},
        {"stage 0", ic("setupStage", 0), intact, 0, 3, "Init IC"},
        {"stage 1", ic("setupStage", 1), intact, 0, 9, "Init IC"},
        {"stage 2", ic("setupStage", 2), intact, 0, -1, ""},
        {"stage 3", ic("setupStage", 3), intact, 0, 10, "Init IC"},
        {"stage 4", ic("setupStage", 4), intact, 0, -1, ""},
        {"stage 200", ic("setupStage", 200), intact, 0, -1, ""},
        // The I/C period end date against the current period (15, March 2026) and on.
        {"end date on the current period's start", ic("periodEndDate", "2026-03-01"), intact, 0, -1,
         ""},
        {"end date on the current period's end", ic("periodEndDate", "2026-03-31"), intact, 0, -1,
         ""},
        {"end date in a closed period before", ic("periodEndDate", "2026-02-28"), intact, 0, 165,
         "Init IC"},
        {"end date in a later usable period",
         [](Json& d) {
             // May 2026 is period 12 + 5 = 17, two after the current 15 and well before the closed
             // 33.
             d["icStatus"]["periodEndDate"] = "2026-05-31";
             d["icStatus"]["periodNumber"] = 17;
         },
         intact, 0, -1, ""},
        {"I/C period is the last usable one",
         [](Json& d) {
             // Closing 17 leaves 15 and 16 usable. April's end date lies in 16, yet the check
             // refuses it, as no usable period follows.
             d["fiscalCalendar"]["periodStates"]["17"] = 3;
             d["icStatus"]["periodEndDate"] = "2026-04-30";
             d["icStatus"]["periodNumber"] = 16;
         },
         intact, 0, 165, "Init IC"},
        {"current period closed", [](Json& d) { d["fiscalCalendar"]["periodStates"]["15"] = 3; },
         intact, 0, 165, "Init IC"},
        // No period in state 3 ahead: the search ends with the calendar, every period usable.
        {"no closed period ahead", [](Json& d) { d["fiscalCalendar"]["periodStates"].erase("33"); },
         intact, 0, -1, ""},
        // More than ten periods usable: the ten from the current period on are kept.
        {"end date in the tenth period from the current one",
         [](Json& d) {
             // The ten periods kept are 15 to 24, and December 2026 is 12 + 12 = 24, the last of
             // them.
             d["icStatus"]["periodEndDate"] = "2026-12-31";  // period 24
             d["icStatus"]["periodNumber"] = 23;
         },
         intact, 0, -1, ""},
        {"end date in the eleventh period from the current one",
         [](Json& d) {
             // Period 25 exists and is not closed; it is refused because it lies one beyond the
             // ten kept.
             d["icStatus"]["periodEndDate"] = "2027-01-31";  // period 25
             d["icStatus"]["periodNumber"] = 24;
         },
         intact, 0, 165, "Init IC"},
        {"no period after the last closed one: the year after has none",
         [](Json& d) {
             Json years = Json::array();
             years.push_back(MonthsOf(
                 2025, [](int m) { return m; }, [](int) { return 2; }));
             years.push_back(MonthsOf(
                 2026, [](int m) { return 12 + m; }, [](int) { return 2; }));
             years.push_back(Json{{"periods", Json::array()}});
             // lastPeriod 12 uses up the middle year, so the current period would be the first of
             // the third year, whose list is empty. That leaves no usable period for the end date
             // to fall in.
             d["fiscalCalendar"] = Json{{"lastPeriod", 12}, {"years", years}};
             d["icStatus"]["periodEndDate"] = "2026-12-31";
             d["icStatus"]["periodNumber"] = 23;
         },
         intact, 0, 165, "Init IC"},
        {"current period is the first of the year after",
         [](Json& d) {
             Json& cal = d["fiscalCalendar"];
             cal["periodsPerYear"] = 4;  // quarters; the current year's last period closed
             // With quarters the years hold 1-4, 5-8 and 9-12, so after the fourth quarter the
             // current period is 9, which ends on 31 March 2027.
             cal["lastPeriod"] = 4;
             // The example's states are keyed by monthly numbers such as 33, which a calendar of
             // twelve quarters does not have.
             cal["periodStates"] = Json::object();
             d["icStatus"]["periodEndDate"] = "2027-03-31";
             d["icStatus"]["periodNumber"] = 9;
         },
         intact, 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        c.edit(d);
        IcglEnv env(d);
        ASSERT_TRUE(env.ready()) << env.company.error();
        c.damage(env);
        StatusReadFails failing(*env.host, c.statusRead);
        // The cast gives both branches the common type Host; the two host classes would not
        // convert to each other.
        Host& host = c.statusRead ? static_cast<Host&>(failing) : *env.host;
        const InitOutcome out = RunInit(env, host);
        EXPECT_EQ(out.ended, c.message >= 0);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.label, c.label);
        // Passing runs are left out because they do stamp the record. Rows that removed the record
        // or its file are left out too, since the zeros from StoredICStatus would satisfy the
        // checks without proving anything.
        if (c.message >= 0 && c.statusRead == 0 && !env.records("ICSTATUS").empty()) {
            // Nothing was written: the I/C status record is as set up.
            EXPECT_EQ(StoredICStatus(env).UpdateCount, 0);
            EXPECT_EQ(StoredICStatus(env).LastUseDate, 0);
        }
    }
}

TEST(ICPeriodOK, KeepsTheTenPeriodsFromTheCurrentOne) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.company.ok()) << env.company.error();
    ICGL icgl(*env.host);
    icgl.init.InitIC(kRunModePosting);
    const auto& table = icgl.init.periodTable();
    // Periods 15 to 32 come before the closed 33, eighteen in all, so it is the limit of ten that
    // ends the table at 24. ASSERT also protects front() and back() below from an empty table.
    ASSERT_EQ(table.size(), 10u);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].period, 15 + int(i));
    EXPECT_EQ(table.front().start, Day(2026, 3, 1));
    EXPECT_EQ(table.back().end, Day(2026, 12, 31));
}

}  // namespace
}  // namespace itpost
