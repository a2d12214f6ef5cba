// Two stations of one company on a PostgreSQL store: two data directories, one database. The
// posting lock keeps them apart across processes, and a station killed in the middle of an entry
// leaves nothing of that entry and frees the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/records/pg_store.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::PgSchema;
using testing::TempDir;

constexpr int kEntries = 3000;  // new tangible items, so a run lasts long enough to be caught

using testing::Itpost;
using testing::Outcome;

pid_t Start(const TempDir& dir, const std::string& tag, std::vector<std::string> args) {
    return testing::StartItpost(dir, tag, std::move(args));
}
Outcome Finish(const TempDir& dir, const std::string& tag, pid_t pid) {
    return testing::FinishItpost(dir, tag, pid);
}

class Stations : public ::testing::Test {
  protected:
    void SetUp() override {
        ITPOST_REQUIRE_PG();
        ASSERT_TRUE(schema_.ok()) << schema_.error();
        // The stations' sessions carry a name of their own, so that the test can tell them
        // from those of other tests on the server.
        app_ = schema_.name() + "_station";
        store_ = schema_.connection() + " application_name=" + app_;
        a_ = dir_.file("a");
        b_ = dir_.file("b");
        Outcome r = Itpost(dir_, {"setup", "--data", a_, "--store", store_,
                                  ITPOST_SOURCE_DIR "/examples/company.json"});
        ASSERT_EQ(0, r.status) << r.err;
        r = Itpost(dir_, {"setup", "--data", b_, "--store", store_});
        ASSERT_EQ(0, r.status) << r.err;

        std::ostringstream lines;
        for (int i = 0; i < kEntries; ++i)
            lines << "\"HT " << (100000 + i) << "\",\"Generated item " << i
                  << "\",\"\",10,\"J\",\"each\",1,\"each\",6,\"box\",\"16.20\",\"28.95\","
                     "\"28.95\",\"28.95\",\"Y\",4410,\"Stanwick\",\"\"\r\n";
        big_ = dir_.write("big.del", lines.str());
        admin_ = PQconnectdb(schema_.connection().c_str());
        ASSERT_EQ(CONNECTION_OK, PQstatus(admin_)) << PQerrorMessage(admin_);
    }
    void TearDown() override {
        if (admin_) PQfinish(admin_);
    }

    std::vector<std::string> Post(const std::string& data, const std::string& import) {
        return {"post",         "--data",   data,
                "--import",     import,     "--layout",
                "DEL",          "--fields", ITPOST_SOURCE_DIR "/examples/items-del.fld",
                "--exceptions", "EXC",      "--quiet",
                "--again"};
    }

    std::string Query(const std::string& sql) {
        PGresult* r = PQexec(admin_, sql.c_str());
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                            ? PQgetvalue(r, 0, 0)
                            : "?" + std::string(PQerrorMessage(admin_));
        PQclear(r);
        return v;
    }

    // Whether a session holds the posting lock of the company (its words 0, 0, 2).
    bool PostingLockHeld() {
        const auto key = static_cast<std::uint64_t>(PgLockKey(schema_.name(), 0, 0, 2));
        return Query(
                   "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted "
                   "AND classid = " +
                   std::to_string(key >> 32) + " AND objid = " + std::to_string(key & 0xffffffffu) +
                   " AND objsubid = 1") != "0";
    }

    // Runs the station until it holds the posting lock, then stops it there (SIGSTOP).
    ::testing::AssertionResult StopOnceLocked(pid_t pid) {
        for (int i = 0; i < 20000; ++i) {
            if (PostingLockHeld()) {
                ::kill(pid, SIGSTOP);
                if (PostingLockHeld()) return ::testing::AssertionSuccess();
                return ::testing::AssertionFailure() << "the run ended before it was stopped";
            }
            int ws = 0;
            if (::waitpid(pid, &ws, WNOHANG) == pid)
                return ::testing::AssertionFailure() << "the run ended before it took the lock";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ::testing::AssertionFailure() << "the run never took the posting lock";
    }

    // Lets the station run on until it is stopped in the middle of an entry: its store session
    // inside a transaction, with some entries committed before.
    ::testing::AssertionResult StopInsideAnEntry(pid_t pid) {
        const std::string inEntry =
            "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app_ +
            "' AND state LIKE 'idle in transaction%'";
        for (int i = 0; i < 20000; ++i) {
            ::kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(300 + (i % 7) * 100));
            ::kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (Query(inEntry) != "0" &&
                std::stol("0" + Query("SELECT count(*) FROM \"ICMASTER\"")) > 2)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "never stopped inside an entry";
    }

    // The items of the company, each with its auxiliary record and its number of quantity
    // records, and the I/C status record's count of items added.
    struct Items {
        std::map<std::string, int> quantities;  // ItemID -> quantity records
        std::set<std::string> masters, auxiliaries;
        long itemsAdded = -1;
    };
    Items Dump(const std::string& data) {
        Items items;
        auto each = [&](const char* file, auto&& use) {
            Outcome r = Itpost(dir_, {"dump", "--data", data, file});
            EXPECT_EQ(0, r.status) << r.err;
            std::istringstream in(r.out);
            std::string line;
            while (std::getline(in, line)) use(nlohmann::json::parse(line));
        };
        each("ICMASTER", [&](const nlohmann::json& j) { items.masters.insert(j["ItemID"]); });
        each("ICAUX", [&](const nlohmann::json& j) { items.auxiliaries.insert(j["ItemID"]); });
        each("ICQTY", [&](const nlohmann::json& j) { ++items.quantities[j["ItemID"]]; });
        each("ICSTATUS", [&](const nlohmann::json& j) { items.itemsAdded = j["ItemsAdded"]; });
        return items;
    }

    TempDir dir_;
    PgSchema schema_;
    std::string app_, store_, a_, b_, big_;
    PGconn* admin_ = nullptr;
};

TEST_F(Stations, WhileOneStationPostsTheOtherIsRefusedAtOnceAndPostsAfterIt) {
    const pid_t first = Start(dir_, "first", Post(a_, big_));
    ASSERT_TRUE(StopOnceLocked(first));

    Outcome second = Itpost(dir_, Post(b_, ITPOST_SOURCE_DIR "/examples/items.del"));
    EXPECT_EQ(2, second.status);
    EXPECT_NE(std::string::npos, second.err.find("the company's posting is in use")) << second.err;
    EXPECT_FALSE(dir_.exists("b/EXC.RPT")) << "the refused run wrote a report";

    ::kill(first, SIGCONT);
    const Outcome done = Finish(dir_, "first", first);
    EXPECT_EQ(0, done.status) << done.err;

    second = Itpost(dir_, Post(b_, ITPOST_SOURCE_DIR "/examples/items.del"));
    EXPECT_EQ(1, second.status) << second.err;  // the sample rejects some of its entries

    // Each station's report and rejected entries are its own; the records are the company's.
    EXPECT_FALSE(dir_.exists("a/EXC.RPT"));
    EXPECT_TRUE(dir_.exists("b/EXC.RPT"));
    EXPECT_TRUE(dir_.exists("b/EXC.DEL"));
    const Outcome shown = Itpost(dir_, {"exceptions", "--data", b_, "EXC"});
    EXPECT_EQ(0, shown.status) << shown.err;
    EXPECT_NE(std::string::npos, shown.out.find("I/C Inventory Item Exception Report"));

    const Items a = Dump(a_), b = Dump(b_);
    EXPECT_EQ(a.masters, b.masters);
    EXPECT_TRUE(a.masters.count("HT  100000") && a.masters.count("HT  1002")) << "both runs";
    EXPECT_EQ(static_cast<long>(a.masters.size()) - 2, a.itemsAdded);  // 2 items set up
}

// A station posting an import while another posts the same one under the same exceptions name
// (as it stands, going on with it, or from the start) is refused by the posting lock: the run on
// the other station is in progress, not stopped, and its journal record is left alone.
TEST_F(Stations, TheSameImportPostedOnTwoStationsAtOnceIsThePostingInProgress) {
    std::vector<std::string> args = Post(a_, big_);
    args.pop_back();  // no --again: the journal is asked
    const pid_t first = Start(dir_, "first", args);
    ASSERT_TRUE(StopOnceLocked(first));
    ASSERT_TRUE(StopInsideAnEntry(first));  // entries stored: its run record and a point
    const std::string runs = Itpost(dir_, {"runs", "--data", b_, "--json"}).out;
    ASSERT_EQ(testing::Lines(runs), 1) << runs;

    args[2] = b_;
    for (const char* more : {"", "--resume", "--restart"}) {
        SCOPED_TRACE(more);
        std::vector<std::string> second = args;
        if (*more) second.push_back(more);
        const Outcome r = Itpost(dir_, second);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the company's posting is in use: another station "
                                                "is posting to the PostgreSQL database"))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("stopped")) << r.err;
        EXPECT_EQ(runs, Itpost(dir_, {"runs", "--data", b_, "--json"}).out)
            << "the refused run wrote to the journal";
        EXPECT_FALSE(dir_.exists("b/EXC.RPT")) << "the refused run wrote a report";
    }

    ::kill(first, SIGCONT);
    const Outcome done = Finish(dir_, "first", first);
    EXPECT_EQ(0, done.status) << done.err;
    const nlohmann::json run =
        nlohmann::json::parse(Itpost(dir_, {"runs", "--data", b_, "--json"}).out);
    EXPECT_EQ(run["end"], "finished");
    EXPECT_EQ(run["resumes"], 0);
    EXPECT_EQ(run["read"], kEntries);
}

TEST_F(Stations, AStationKilledInsideAnEntryFreesTheLockAndLeavesNothingOfTheEntry) {
    const pid_t first = Start(dir_, "first", Post(a_, big_));
    ASSERT_TRUE(StopOnceLocked(first));
    ASSERT_TRUE(StopInsideAnEntry(first));
    ::kill(first, SIGKILL);
    const Outcome killed = Finish(dir_, "first", first);
    EXPECT_EQ(-1, killed.status);

    // The server drops the lock with the session; it may take it a moment to see the end.
    Outcome second;
    for (int tries = 0; tries < 200; ++tries) {
        second = Itpost(dir_, Post(b_, ITPOST_SOURCE_DIR "/examples/items.del"));
        if (second.err.find("in use") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(1, second.status) << second.err;

    // Every item is whole: the entry in hand when the station died left no record at all.
    const Items items = Dump(b_);
    int generated = 0;
    for (const std::string& id : items.masters) {
        if (id.rfind("HT  10", 0) != 0 || id.size() != 10) continue;
        ++generated;
        EXPECT_TRUE(items.auxiliaries.count(id)) << id;
        EXPECT_EQ(3, items.quantities.count(id) ? items.quantities.at(id) : 0) << id;
    }
    for (const std::string& id : items.auxiliaries) EXPECT_TRUE(items.masters.count(id)) << id;
    for (const auto& [id, n] : items.quantities) EXPECT_TRUE(items.masters.count(id)) << id;
    EXPECT_GT(generated, 0);
    EXPECT_LT(generated, kEntries) << "the run was not stopped in the middle";
    EXPECT_EQ(static_cast<long>(items.masters.size()) - 2, items.itemsAdded);

    // And the first station posts the import once more: what was posted is updated, the rest
    // is added, every item whole.
    const Outcome again = Itpost(dir_, Post(a_, big_));
    EXPECT_EQ(0, again.status) << again.err;
    const Items after = Dump(a_);
    generated = 0;
    for (const std::string& id : after.masters) {
        if (id.rfind("HT  10", 0) != 0 || id.size() != 10) continue;
        ++generated;
        EXPECT_EQ(3, after.quantities.count(id) ? after.quantities.at(id) : 0) << id;
    }
    EXPECT_EQ(kEntries, generated);
}

// A run stopped on one station goes on only there, where its report and rejected entries files
// are: --resume from the other station is refused before it goes on with anything, and the
// station of the run then ends it as one run.
TEST_F(Stations, AStoppedRunGoesOnOnlyFromItsOwnStation) {
    const pid_t first = Start(dir_, "first", Post(a_, big_));
    ASSERT_TRUE(StopOnceLocked(first));
    ASSERT_TRUE(StopInsideAnEntry(first));
    ::kill(first, SIGKILL);
    EXPECT_EQ(-1, Finish(dir_, "first", first).status);
    const std::set<std::string> posted = Dump(b_).masters;

    auto resume = [&](const std::string& data) {
        std::vector<std::string> args = Post(data, big_);
        args.back() = "--resume";  // in place of --again
        Outcome r;
        // The server drops the killed station's lock with its session, a moment after it died.
        for (int tries = 0; tries < 200; ++tries) {
            r = Itpost(dir_, args);
            if (r.err.find("in use") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return r;
    };
    const Outcome elsewhere = resume(b_);
    EXPECT_EQ(2, elsewhere.status) << elsewhere.err;
    EXPECT_NE(std::string::npos, elsewhere.err.find("that stopped was made from the station " +
                                                    std::filesystem::path(a_).string() +
                                                    ", which holds its report and rejected "
                                                    "entries files: --resume goes on with it "
                                                    "only there; nothing was posted"))
        << elsewhere.err;
    EXPECT_EQ(std::string::npos, (elsewhere.out + elsewhere.err).find("going on")) << elsewhere.err;
    EXPECT_EQ(posted, Dump(b_).masters);
    EXPECT_FALSE(dir_.exists("b/EXC.RPT"));
    EXPECT_FALSE(dir_.exists("b/EXC.ERR.jsonl"));

    const Outcome own = resume(a_);
    EXPECT_EQ(0, own.status) << own.err;
    EXPECT_NE(std::string::npos, own.err.find("going on with the run of")) << own.err;
    const Items after = Dump(a_);
    int generated = 0;
    for (const std::string& id : after.masters)
        if (id.rfind("HT  10", 0) == 0 && id.size() == 10) ++generated;
    EXPECT_EQ(kEntries, generated);
    EXPECT_EQ(static_cast<long>(after.masters.size()) - 2, after.itemsAdded);  // each added once
}

// The same imports posted into a SQLite company and a PostgreSQL one leave the same records,
// byte for byte, and the same rejected entries: new items, items updated by a later entry of
// the same import and by a second run, entries rejected among them, departments and buyers
// changing from entry to entry and staying the same for runs of entries.
TEST_F(Stations, APostingStoresOnPostgreSQLWhatItStoresOnSQLite) {
    const std::string lite = dir_.file("lite");
    Outcome r = Itpost(dir_, {"setup", "--data", lite, ITPOST_SOURCE_DIR "/examples/company.json"});
    ASSERT_EQ(0, r.status) << r.err;
    const char* refs[][2] = {{"10", "J"}, {"20", "M"}, {"30", "R"}, {"99", "J"}, {"10", "Q"}};
    std::ostringstream lines;
    for (int i = 0; i < 120; ++i) {
        const auto& ref = refs[(i / 7) % 5];  // runs of seven entries with the same references
        lines << "\"MX " << (500 + i % 100) << "\",\"Mixed item " << i << "\",\"\"," << ref[0]
              << ",\"" << ref[1]
              << "\",\"each\",1,\"each\",6,\"box\",\"16.20\",\"28.95\",\"28.95\",\"28.95\",\"Y\","
                 "4410,"
                 "\"Stanwick\",\"\"\r\n";
    }
    const std::string mixed = dir_.write("mixed.del", lines.str());
    const std::string sample = ITPOST_SOURCE_DIR "/examples/items.del";
    for (const std::string& import : {sample, mixed, sample}) {
        SCOPED_TRACE(import);
        auto post = [&](const std::string& data) {
            std::vector<std::string> args = Post(data, import);
            args.insert(args.end(), {"--date", "2026-03-16"});
            return Itpost(dir_, args);
        };
        const Outcome onLite = post(lite), onPg = post(a_);
        EXPECT_EQ(onLite.status, onPg.status) << onPg.err;
        EXPECT_EQ(dir_.read("lite/EXC.DEL"), dir_.read("a/EXC.DEL"));
    }
    for (const char* file : {"ICMASTER", "ICAUX", "ICQTY", "ICSTATUS", "ICDEPT", "ICBUYER"}) {
        SCOPED_TRACE(file);
        const Outcome fromLite = Itpost(dir_, {"dump", "--raw", "--data", lite, file});
        const Outcome fromPg = Itpost(dir_, {"dump", "--raw", "--data", a_, file});
        ASSERT_EQ(0, fromPg.status) << fromPg.err;
        EXPECT_FALSE(fromLite.out.empty());
        EXPECT_EQ(fromLite.out, fromPg.out);
    }
}

// Two first set-ups started at once into one empty schema: one makes its company, whole; the
// other says that the schema holds a company and writes nothing, as it does when it comes
// second. Repeated, for the two meet at a different moment each time.
TEST(FirstSetUps, TwoStartedAtOnceIntoOneEmptySchemaMakeOneCompanyAndTheOtherSaysSo) {
    ITPOST_REQUIRE_PG();
    const TempDir dir;
    const std::string harbour = ITPOST_SOURCE_DIR "/examples/company.json";
    std::string text = testing::ReadWholeFile(harbour);
    const std::string name = "Harbour Lane Hardware Ltd";
    ASSERT_NE(text.find(name), std::string::npos);
    text.replace(text.find(name), name.size(), "Quay Street Supplies Ltd");
    const std::string quay = dir.write("quay.json", text);
    const Outcome departments = Itpost(dir, {"setup", "--data", dir.file("lite"), harbour});
    ASSERT_EQ(0, departments.status) << departments.err;
    const Outcome liteDepartments =
        Itpost(dir, {"dump", "--raw", "--data", dir.file("lite"), "ICDEPT"});
    const Outcome liteMasters =
        Itpost(dir, {"dump", "--raw", "--data", dir.file("lite"), "ICMASTER"});
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        PgSchema schema;
        ASSERT_TRUE(schema.ok()) << schema.error();
        const std::string a = dir.file("a" + std::to_string(round));
        const std::string b = dir.file("b" + std::to_string(round));
        const pid_t first =
            Start(dir, "a", {"setup", "--data", a, "--store", schema.connection(), harbour});
        const pid_t second =
            Start(dir, "b", {"setup", "--data", b, "--store", schema.connection(), quay});
        const Outcome ra = Finish(dir, "a", first), rb = Finish(dir, "b", second);
        ASSERT_TRUE((ra.status == 0) != (rb.status == 0)) << ra.err << rb.err;
        const Outcome& lost = ra.status == 0 ? rb : ra;
        const std::string& made = ra.status == 0 ? a : b;
        const std::string& notMade = ra.status == 0 ? b : a;
        EXPECT_EQ(2, lost.status);
        EXPECT_NE(lost.err.find(" holds a company already; to set up one more station of it, leave "
                                "out the company description\nitpost setup: nothing was written"),
                  std::string::npos)
            << lost.err;
        EXPECT_FALSE(std::filesystem::exists(notMade));
        const Outcome gl = Itpost(dir, {"dump", "--data", made, "GLSTATUS"});
        ASSERT_EQ(0, gl.status) << gl.err;
        EXPECT_NE(gl.out.find(ra.status == 0 ? name : "Quay Street Supplies Ltd"),
                  std::string::npos)
            << gl.out;
        EXPECT_EQ(liteDepartments.out,
                  Itpost(dir, {"dump", "--raw", "--data", made, "ICDEPT"}).out);
        EXPECT_EQ(liteMasters.out, Itpost(dir, {"dump", "--raw", "--data", made, "ICMASTER"}).out);
        const Outcome checked = Itpost(dir, {"check", "--data", made});
        EXPECT_EQ(0, checked.status) << checked.out << checked.err;
    }
}

// What keeps a command from its store is said in one line, never with a password, exit 2.
TEST_F(Stations, AStoreThatCannotServeIsOneMessageAndExitTwo) {
    PgSchema empty;  // a database without the company's files
    ASSERT_TRUE(empty.ok()) << empty.error();
    const std::string nowhere = "host=" + dir_.path() + " port=1 dbname=company";
    const std::string items = ITPOST_SOURCE_DIR "/examples/items.del";
    const std::string company = ITPOST_SOURCE_DIR "/examples/company.json";
    dir_.makeDirectory("c");
    dir_.write("c/store.conf", empty.connection() + "\n");
    // A schema that is not there: the company's files cannot be made in it.
    std::string noSchema = empty.connection();
    noSchema.replace(noSchema.find(empty.name()), empty.name().size(), "no_such_schema");
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"setup", "--data", dir_.file("x"), "--store",
          "postgresql://station:hunter2@localhost/company", company},
         "holds a password"},
        {{"setup", "--data", dir_.file("x"), "--store", nowhere, company}, "cannot connect"},
        {{"setup", "--data", dir_.file("x"), "--store", empty.connection()}, "holds no company"},
        {{"setup", "--data", dir_.file("x"), "--store", store_, company},
         "holds a company already"},
        {Post(b_, items), ""},  // placeholder replaced below
        {{"dump", "--data", b_, "--store", nowhere, "ICMASTER"}, "cannot connect"},
        {{"dump", "--data", b_, "--store", "host=db password=hunter2", "ICMASTER"},
         "holds a password"},
        {Post(dir_.file("c"), items), "holds no company files"},
        // Named by the data directory to be, never by the directory set-up writes it in first.
        {{"setup", "--data", dir_.file("x"), "--store", noSchema, company},
         "cannot create the company files in " + dir_.file("x") + ": "},
    };
    cases[4].args.insert(cases[4].args.end(), {"--store", nowhere});
    cases[4].says = "cannot connect";
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Outcome r = Itpost(dir_, c.args);
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("hunter2")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find(".setup-")) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n') -
                         (r.err.find("nothing was written") != std::string::npos ? 1 : 0))
            << r.err;
        EXPECT_FALSE(dir_.exists("x")) << "a refused setup left a data directory";
    }
}

}  // namespace
}  // namespace itpost
