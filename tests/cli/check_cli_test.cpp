// itpost check, and the same explanation after itpost setup and after a posting refused at its
// start: for a company description that fails each condition of the start, what each command
// shows and its exit status.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/pg_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExampleCompany;
using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

const std::string kItems = std::string(ITPOST_SOURCE_DIR) + "/examples/items.csv";

struct Company {
    TempDir dir;
    std::string data = dir.file("company");
    Outcome setup;

    explicit Company(const Json& description) {
        dir.write("company.json", description.dump(2));
        setup = Itpost(dir, {"setup", "--data", data, dir.file("company.json")});
    }
    Outcome check() const { return Itpost(dir, {"check", "--data", data}); }
    Outcome post() const {
        return Itpost(dir, {"post", "--data", data, "--import", kItems, "--layout", "CSV",
                            "--exceptions", "EXC", "--date", "2026-03-16"});
    }
};

TEST(CheckCommand, ASampleCompanyCanPostAndSetupSaysNothingMore) {
    Company company(ExampleCompany());
    ASSERT_EQ(company.setup.status, 0) << company.setup.err;
    EXPECT_EQ(company.setup.err, "");
    const Outcome check = company.check();
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    for (const char* part :
         {"ok       G/L status: General Ledger is ready for use (glStatus.ready).\n",
          "ok       Set-up stage: The I/C set-up stage is 4: the set-up is complete",
          "ok       I/C period: The I/C period, G/L period 15 ending 2026-03-31, fits the G/L "
          "fiscal calendar",
          "ok       Company files: ", "ok       Locations: ", "ok       Default department: ",
          "can start.\n"})
        EXPECT_NE(check.out.find(part), std::string::npos) << part << "\n" << check.out;
    EXPECT_EQ(check.out.find("REFUSED"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

TEST(CheckCommand, EachRefusalIsExplainedBySetupCheckAndPost) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        const char* shownToday;  // the message a refused posting shows, as before
        std::vector<std::string> says;
    };
    auto ic = [](const char* key, Json value) {
        return [=](Json& d) { d["icStatus"][key] = value; };
    };
    const Case cases[] = {
        {"G/L not ready",
         [](Json& d) { d["glStatus"]["ready"] = false; },
         "General Ledger is not ready for use.",
         {"REFUSED  G/L status: General Ledger is not ready for use",
          "set \"ready\": true in the \"glStatus\" section"}},
        {"set-up not started",
         ic("setupStage", 0),
         "Inventory Control has not been set up.",
         {"REFUSED  Set-up stage: The I/C set-up stage is 0: Inventory Control has not been set "
          "up.",
          "set \"setupStage\": 4"}},
        {"set-up stage 1",
         ic("setupStage", 1),
         "The Inventory Control set-up has not been finished (stage 1).",
         {"REFUSED  Set-up stage: The I/C set-up stage is 1: the set-up has not been finished."}},
        {"set-up stage 3",
         ic("setupStage", 3),
         "The Inventory Control set-up has not been finished (stage 3).",
         {"REFUSED  Set-up stage: The I/C set-up stage is 3: the set-up has not been finished."}},
        {"I/C period before the current period",
         [](Json& d) {
             d["icStatus"]["periodEndDate"] = "2025-06-30";
             d["icStatus"]["periodNumber"] = 6;
         },
         "The Inventory Control period does not fit the G/L fiscal calendar.",
         {"REFUSED  I/C period: The Inventory Control period does not fit the G/L fiscal "
          "calendar.",
          "The I/C period is G/L period 6, ending 2025-06-30 (icStatus.periodNumber, "
          "icStatus.periodEndDate).",
          "2025-06-30 falls in G/L period 6 (2025-06-01 to 2025-06-30).",
          "The current G/L period is 15 (2026-03-01 to 2026-03-31)",
          "A posting may use G/L periods 15 to 32 (2026-03-01 to 2027-08-31)",
          "its period is before the current one.",
          "set \"periodEndDate\": \"2026-03-31\" and \"periodNumber\": 15"}},
        {"I/C period the last one open",
         [](Json& d) { d["fiscalCalendar"]["periodStates"]["16"] = 3; },
         "The Inventory Control period does not fit the G/L fiscal calendar.",
         {"A posting may use only G/L period 15 (2026-03-01 to 2026-03-31): the periods from the "
          "current one up to the first closed one, 16 (state 3).",
          "No period a posting may use comes after the I/C period 15",
          "Change: no I/C period fits this calendar"}},
        {"current period closed",
         [](Json& d) { d["fiscalCalendar"]["periodStates"]["15"] = 3; },
         "The Inventory Control period does not fit the G/L fiscal calendar.",
         {"The current G/L period 15 is closed (state 3)", "fiscalCalendar.lastPeriod"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        c.edit(d);
        Company company(d);
        // Set up as before, with the explanation as a warning.
        ASSERT_EQ(company.setup.status, 0) << company.setup.err;
        EXPECT_NE(company.setup.out.find("is set up in"), std::string::npos) << company.setup.out;
        EXPECT_EQ(company.setup.err.rfind(
                      "itpost setup: warning: a posting would be refused at its start:\n", 0),
                  0u)
            << company.setup.err;

        const Outcome check = company.check();
        EXPECT_EQ(check.status, 2) << check.out << check.err;
        EXPECT_NE(check.out.find("would be refused at its start"), std::string::npos) << check.out;

        const Outcome post = company.post();
        EXPECT_EQ(post.status, 2) << post.out << post.err;
        // The message it showed before, then the line it ended with before, then why.
        EXPECT_NE(post.out.find(c.shownToday), std::string::npos) << post.out;
        const std::string ended =
            "itpost post: the posting run did not start (see the messages above)\n"
            "itpost post: why:\n";
        EXPECT_EQ(post.err.rfind(ended, 0), 0u) << post.err;

        for (const std::string& part : c.says) {
            EXPECT_NE(company.setup.err.find(part), std::string::npos) << part << "\n"
                                                                       << company.setup.err;
            EXPECT_NE(check.out.find(part), std::string::npos) << part << "\n" << check.out;
            EXPECT_NE(post.err.find(part), std::string::npos) << part << "\n" << post.err;
        }
        // The three show the same explanation of what is not met.
        const std::string why = post.err.substr(ended.size());
        EXPECT_NE(company.setup.err.find(why), std::string::npos) << company.setup.err;
        // Nothing was posted.
        const Outcome items = Itpost(company.dir, {"dump", "--data", company.data, "ICMASTER"});
        EXPECT_EQ(testing::Lines(items.out), 2) << items.out;  // the two items set up
    }
}

// A calendar whose G/L period numbers start again at 1 every year: the I/C period is this year's
// period of its number, the one its state is read from, not the first year's.
TEST(CheckCommand, ACalendarNumberedPerYearPostsInItsCurrentYear) {
    struct Case {
        const char* endDate;
        int status;  // of check and of the posting's start
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"2026-06-30",
         0,
         {"ok       I/C period: The I/C period, G/L period 6 ending 2026-06-30, fits the G/L "
          "fiscal calendar: 2026-06-30 falls in G/L period 6 of the current fiscal year "
          "(2026-06-01 to 2026-06-30).",
          "The current G/L period is 6 (2026-06-01 to 2026-06-30), the one after period 5",
          "A posting may use G/L periods 6 to 12 (2026-06-01 to 2026-12-31)"}},
        {"2025-06-30",
         2,
         {"REFUSED  I/C period: The Inventory Control period does not fit",
          "2025-06-30 falls in G/L period 6 of the fiscal year before the current one "
          "(2025-06-01 to 2025-06-30).",
          "The current G/L period is 6 (2026-06-01 to 2026-06-30)",
          "So the I/C period end date 2025-06-30 is not in a period a posting may use: its "
          "period is before the current one.",
          "set \"periodEndDate\": \"2026-06-30\" and \"periodNumber\": 6 (G/L period 6, "
          "2026-06-01 to 2026-06-30)"}},
        {"2031-06-30",
         2,
         {"2031-06-30 falls in no period of the fiscal calendar (which runs from 2025-01-01 to "
          "2027-12-31)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endDate);
        Json d = ExampleCompany();
        d["fiscalCalendar"]["numbering"] = "perYear";
        d["fiscalCalendar"]["lastPeriod"] = 5;
        d["fiscalCalendar"]["periodStates"] = Json::object();
        d["icStatus"]["periodEndDate"] = c.endDate;
        d["icStatus"]["periodNumber"] = 6;
        Company company(d);
        ASSERT_EQ(company.setup.status, 0) << company.setup.err;
        const Outcome check = company.check();
        EXPECT_EQ(check.status, c.status) << check.out << check.err;
        for (const std::string& part : c.says)
            EXPECT_NE(check.out.find(part), std::string::npos) << part << "\n" << check.out;
        const Outcome post =
            Itpost(company.dir, {"post", "--data", company.data, "--import", kItems, "--layout",
                                 "CSV", "--exceptions", "EXC", "--date", "2026-06-16"});
        if (c.status == 0) {
            // It posts: the sample has entries rejected on purpose, and the rest are items now.
            EXPECT_EQ(post.status, 1) << post.out << post.err;
            const Outcome items = Itpost(company.dir, {"dump", "--data", company.data, "ICMASTER"});
            EXPECT_GT(testing::Lines(items.out), 2) << items.out;
        } else {
            EXPECT_EQ(post.status, 2) << post.out << post.err;
            EXPECT_NE(post.err.find("itpost post: why:\n  REFUSED  I/C period"), std::string::npos)
                << post.err;
        }
    }
}

TEST(CheckCommand, AWarningLetsAPostingStart) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"more locations counted than listed",
         [](Json& d) { d["icStatus"]["numberOfLocations"] = 4; },
         {"WARNING  Locations: The I/C status record counts 4 locations "
          "(icStatus.numberOfLocations), but the company has 3 location records (A, B, W).",
          "set \"numberOfLocations\": 3"}},
        {"no default department",
         [](Json& d) { d["icStatus"].erase("defaultDepartment"); },
         {"WARNING  Default department: The default department 0 (icStatus.defaultDepartment) "
          "does not exist.",
          "(10, 20, 30, 40)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json d = ExampleCompany();
        c.edit(d);
        Company company(d);
        ASSERT_EQ(company.setup.status, 0) << company.setup.err;
        EXPECT_EQ(company.setup.err.rfind("itpost setup: warning: a posting can start, but:\n", 0),
                  0u)
            << company.setup.err;
        const Outcome check = company.check();
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("can start, but read the WARNING above"), std::string::npos)
            << check.out;
        for (const std::string& part : c.says) {
            EXPECT_NE(company.setup.err.find(part), std::string::npos) << part << "\n"
                                                                       << company.setup.err;
            EXPECT_NE(check.out.find(part), std::string::npos) << part << "\n" << check.out;
        }
    }
}

TEST(CheckCommand, AStationOfACompanyInPostgreSqlIsCheckedInItsStore) {
    ITPOST_REQUIRE_PG();
    testing::PgSchema schema;
    ASSERT_TRUE(schema.ok()) << schema.error();
    TempDir dir;
    Json d = ExampleCompany();
    d["icStatus"]["setupStage"] = 1;
    dir.write("company.json", d.dump());
    const std::string a = dir.file("a"), b = dir.file("b");
    const Outcome setup = Itpost(
        dir, {"setup", "--data", a, "--store", schema.connection(), dir.file("company.json")});
    ASSERT_EQ(setup.status, 0) << setup.err;
    EXPECT_NE(setup.err.find("REFUSED  Set-up stage: The I/C set-up stage is 1"), std::string::npos)
        << setup.err;
    ASSERT_EQ(Itpost(dir, {"setup", "--data", b, "--store", schema.connection()}).status, 0);
    // The second station reads the same company from the store.
    const Outcome check = Itpost(dir, {"check", "--data", b});
    EXPECT_EQ(check.status, 2) << check.out << check.err;
    EXPECT_NE(check.out.find("REFUSED  Set-up stage: The I/C set-up stage is 1"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("ok       Posting lock: "), std::string::npos) << check.out;
}

TEST(CheckCommand, ADataDirectoryWithoutACompanyIsOneLineAndExitTwo) {
    TempDir dir;
    Outcome r = Itpost(dir, {"check", "--data", dir.file("none")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testing::Lines(r.err), 1) << r.err;
    EXPECT_NE(
        r.err.find("itpost check: the data directory " + dir.file("none") + " does not exist"),
        std::string::npos)
        << r.err;
    dir.makeDirectory("empty");
    r = Itpost(dir, {"check", "--data", dir.file("empty")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds no company files"), std::string::npos) << r.err;
}

// A data directory on a file system mounted read-only: check says that, not that a posting
// holds the lock or that the company must be set up again. The company in a directory whose
// name wants quoting is named, in the command the run suggests, as the shell takes it.
TEST(CheckCommand, AReadOnlyDataDirectoryIsSaidToBeReadOnly) {
    TempDir dir;
    const std::string disk = dir.makeDirectory("my disk");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string data = disk + "/company";
    dir.write("company.json", ExampleCompany().dump(2));
    ASSERT_EQ(Itpost(dir, {"setup", "--data", data, dir.file("company.json")}).status, 0);
    const std::string rejected = dir.write("r.csv", "ItemID,DepartmentID\r\nHT 9001,99\r\n");
    const Outcome post = Itpost(dir, {"post", "--data", data, "--import", rejected, "--layout",
                                      "CSV", "--exceptions", "EXC", "--date", "2026-03-16"});
    EXPECT_EQ(post.status, 1) << post.err;
    EXPECT_NE(post.out.find("'itpost exceptions --data '" + data + "' EXC'"), std::string::npos)
        << post.out;
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m"), 0);
    const Outcome check = Itpost(dir, {"check", "--data", data});
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("the data directory " + data + " is read-only"), std::string::npos)
        << check.err;
    for (const char* misleading : {"Another posting holds", "set the company up again"})
        EXPECT_EQ((check.out + check.err).find(misleading), std::string::npos)
            << check.out << check.err;
    EXPECT_EQ(check.out.find("REFUSED"), std::string::npos) << check.out;
}

// A disk so full that SQLite cannot make the shared memory it opens the records with: the start
// cannot read a record, and check and post say that the disk is full, naming the file and the
// status, not that the company must be set up again; nothing is written. With room for the
// shared memory but not for the log, the run begins and stops at its first write, and says that
// no entry is posted, which is so. Once there is room, the import posts as a first run does.
TEST(CheckCommand, ADiskTooFullForTheRecordsToOpenIsSaidToBeFull) {
    TempDir dir;
    testing::SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    dir.write("company.json", ExampleCompany().dump(2));
    const std::string clean = dir.file("clean");
    ASSERT_EQ(Itpost(dir, {"setup", "--data", clean, dir.file("company.json")}).status, 0);
    ASSERT_EQ(Itpost(dir, {"post", "--data", clean, "--import", kItems, "--layout", "CSV",
                           "--exceptions", "EXC", "--date", "2026-03-16"})
                  .status,
              1);
    struct Case {
        const char* name;
        std::uintmax_t room;
        std::vector<std::string> said;  // by post
        bool checkRefused;
    } cases[] = {
        {"no room",
         0,
         {"itpost post: the disk holding ", " is full (status 104: the disk is full): ",
          "/records.db-shm, the shared memory of the records, cannot be made (No space left on "
          "device); nothing was posted: make room on it and post again\n"},
         true},
        {"room for the shared memory alone",
         36 * 1024,
         {"could not be written (status 104: the disk is full), so the run stopped: no entry is "
          "posted\n"},
         false},
    };
    for (const Case& c : cases) {
        const std::string data = dir.file("disk/" + std::to_string(c.room));
        ASSERT_EQ(Itpost(dir, {"setup", "--data", data, dir.file("company.json")}).status, 0);
        const std::string items = Itpost(dir, {"dump", "--data", data, "ICMASTER"}).out;
        const std::string status = Itpost(dir, {"dump", "--data", data, "ICSTATUS"}).out;
        ASSERT_TRUE(disk.leave(c.room)) << c.name;
        const auto run = [&] {
            return Itpost(dir, {"post", "--data", data, "--import", kItems, "--layout", "CSV",
                                "--exceptions", "EXC", "--date", "2026-03-16"});
        };
        const Outcome post = run();
        const Outcome check = Itpost(dir, {"check", "--data", data});
        disk.free();
        EXPECT_EQ(post.status, 2) << c.name << ": " << post.err;
        for (const std::string& part : c.said)
            EXPECT_NE(post.err.find(part), std::string::npos) << c.name << ": " << post.err;
        for (const Outcome& r : {post, check})
            for (const char* misleading : {"set the company up again", "entries are posted",
                                           "REFUSED", "Another posting holds"})
                EXPECT_EQ((r.out + r.err).find(misleading), std::string::npos)
                    << c.name << ": " << r.out << r.err;
        if (c.checkRefused) {
            EXPECT_EQ(check.status, 2) << c.name;
            EXPECT_NE(check.err.find("/records.db-shm, the shared memory of the records, cannot be "
                                     "made (No space left on device): a posting there could not "
                                     "open the company's records; make room on it"),
                      std::string::npos)
                << check.err;
            // Nothing of a run was written, not even its journal.
            for (const char* file : {"EXC.RPT", "EXC.CSV", "EXC.ERR.jsonl", "context.json"})
                EXPECT_FALSE(std::filesystem::exists(data + "/" + file)) << file;
            const Outcome runs = Itpost(dir, {"runs", "--data", data});
            EXPECT_NE(runs.out.find("No run is on record"), std::string::npos) << runs.out;
        }
        EXPECT_EQ(Itpost(dir, {"dump", "--data", data, "ICMASTER"}).out, items) << c.name;
        EXPECT_EQ(Itpost(dir, {"dump", "--data", data, "ICSTATUS"}).out, status) << c.name;
        // With room, the import is posted as a first run: its records are one clean run's.
        const Outcome again = run();
        EXPECT_EQ(again.status, 1) << c.name << ": " << again.err;
        for (const char* file : {"ICMASTER", "ICSTATUS"})
            EXPECT_EQ(Itpost(dir, {"dump", "--data", data, file}).out,
                      Itpost(dir, {"dump", "--data", clean, file}).out)
                << c.name << " " << file;
    }
}

// A link (or anything but a file) where SQLite keeps the records' write-ahead log or shared
// memory is named as such by post, check and dump, and nothing is written through it.
TEST(CheckCommand, ALinkWhereTheRecordsKeepTheirLogIsNamedAsSuch) {
    TempDir dir;
    const std::string data = dir.file("company");
    dir.write("company.json", ExampleCompany().dump(2));
    ASSERT_EQ(Itpost(dir, {"setup", "--data", data, dir.file("company.json")}).status, 0);
    const std::string items = Itpost(dir, {"dump", "--data", data, "ICMASTER"}).out;
    const std::string outside = dir.file("outside");
    struct Case {
        const char* file;
        const char* what;
        bool directory;
    } cases[] = {
        {"records.db-wal", "the write-ahead log of the company's records", false},
        {"records.db-shm", "the shared memory of the company's records", false},
        {"records.db-wal", "the write-ahead log of the company's records", true},
    };
    for (const Case& c : cases) {
        const std::string path = data + "/" + c.file;
        if (c.directory)
            std::filesystem::create_directory(path);
        else
            std::filesystem::create_symlink(outside, path);
        const std::string kind = c.directory ? " is a directory" : " is a symbolic link";
        const Outcome post = Itpost(dir, {"post", "--data", data, "--import", kItems, "--layout",
                                          "CSV", "--exceptions", "EXC", "--date", "2026-03-16"});
        EXPECT_EQ(post.status, 2) << c.file;
        EXPECT_EQ(post.err, "itpost post: " + path + kind + " where " + c.what +
                                " should be; itpost opens the company's records only as regular "
                                "files (put the file itself in its place, or remove it when it "
                                "holds nothing of them); nothing was posted\n");
        const Outcome check = Itpost(dir, {"check", "--data", data});
        EXPECT_EQ(check.status, 2) << c.file;
        EXPECT_NE(check.err.find("itpost check: " + path + kind + " where " + c.what),
                  std::string::npos)
            << check.err;
        EXPECT_EQ(check.out.find("set the company up again"), std::string::npos) << check.out;
        // dump has no such check of its own: the store names the file as it fails to open.
        const Outcome dump = Itpost(dir, {"dump", "--data", data, "ICMASTER"});
        EXPECT_EQ(dump.status, 2) << c.file;
        EXPECT_NE(dump.err.find(path + ", where the records keep their"), std::string::npos)
            << dump.err;
        EXPECT_FALSE(std::filesystem::exists(outside)) << c.file;
        EXPECT_FALSE(std::filesystem::exists(data + "/EXC.RPT")) << c.file;
        std::filesystem::remove(path);
        EXPECT_EQ(Itpost(dir, {"dump", "--data", data, "ICMASTER"}).out, items) << c.file;
    }
}

}  // namespace
}  // namespace itpost
