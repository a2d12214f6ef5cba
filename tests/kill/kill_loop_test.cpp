// The kill loop: `itpost post` on a 10,000-entry import (new items of every kind, updates of
// existing items, entries rejected by validation and entries that cannot be read) is killed with
// SIGKILL at random moments. After every kill the store is sound, no entry is half-posted and the
// rejected entries file holds only whole import lines. Then the same import, run again to its
// end, leaves the same items and values as one clean run (update counts and change marks aside),
// the same rejected entries file and a whole report; the user's print settings are never left
// changed. Stop signals (Ctrl-C, SIGTERM, SIGHUP) at random moments are the second loop. The
// third stops runs (SIGKILL, SIGTERM, Ctrl-C) that each go on (--resume) from where the one
// before was stopped, with --commit-every 1 and with the default: at the end the records, the
// report, the rejected entries file and the rejects file are byte for byte those of one clean
// run. The fourth does the same on PostgreSQL, where the server crashes under the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ic/company.h"
#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/pg_server.h"
#include "support/reliability.h"
#include "support/same_text.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::StoredItems;
using testing::TempDir;

constexpr int kEntries = 10000;
constexpr int kKills = 10;

const char* const kFields =
    "ItemID,21\nDescription,40\nItemType,1\nDepartmentID,4\nBuyerID,1\nUnitCost,12\n"
    "SuggestedRetail,12\n";

// New Tangible items of three departments, Other Intangible items, updates of items created
// earlier in the import and of the company's own item, entries of a department that does not
// exist and entries whose cost cannot be read.
std::string GenerateImport(unsigned seed, int entries = kEntries) {
    std::mt19937 rng(seed);
    struct Prefix {
        const char* code;
        int department;
        const char* buyer;
    };
    const Prefix prefixes[] = {{"HT", 10, "J"}, {"PL", 20, "M"}, {"GD", 30, "R"}};
    std::vector<std::string> created;
    std::string text;
    for (int i = 0; i < entries; ++i) {
        const int kind = static_cast<int>(rng() % 100);
        const std::string cost =
            std::to_string(1 + rng() % 900) + "." + std::to_string(rng() % 90 + 10);
        const std::string n = std::to_string(10000 + i);
        std::string line;
        if (kind < 55) {
            const Prefix& p = prefixes[rng() % 3];
            const std::string id = std::string(p.code) + " " + n;
            created.push_back(id);
            line = "\"" + id + "\",\"Item " + n + "\",\"\"," + std::to_string(p.department) +
                   ",\"" + p.buyer + "\",\"" + cost + "\",\"" + cost + "9\"";
        } else if (kind < 65) {
            line = "\"SV " + n + "\",\"Service " + n + "\",\"I\",40,\"\",\"0\",\"" + cost + "\"";
        } else if (kind < 80) {
            const std::string id =
                created.empty() ? std::string("HT 1001") : created[rng() % created.size()];
            line = "\"" + id + "\",\"Updated by " + n + "\",\"\",10,\"J\",\"" + cost + "\",\"" +
                   cost + "9\"";
        } else if (kind < 90) {
            line = "\"HT " + n + "\",\"No such department\",\"\",99,\"J\",\"1.00\",\"2.00\"";
        } else {
            line = "\"HT " + n + "\",\"Unreadable cost\",\"\",10,\"J\",\"1-2-3\",\"2.00\"";
        }
        text += line + "\r\n";
    }
    return text;
}

struct Paths {
    std::string data, import, fields;
    std::vector<std::string> options;  // more options of every run, such as --commit-every 1
};

// The run's last option: --again by default (the loops post one import over and over). With
// errors, what the run says goes to that file.
pid_t StartPost(const Paths& p, const char* last = "--again", const std::string& errors = "") {
    std::vector<std::string> args = {"itpost",       "post",     "--data", p.data,       "--import",
                                     p.import,       "--layout", "DEL",    "--fields",   p.fields,
                                     "--exceptions", "EXC",      "--date", "2026-03-16", "--quiet"};
    args.insert(args.end(), p.options.begin(), p.options.end());
    if (last) args.emplace_back(last);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errors.empty() ? null : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
               2);
        ::execv(ITPOST_BINARY, argv.data());
        ::_exit(127);
    }
    return pid;
}

// How a run ended: its exit status, or the signal that ended it.
struct Ended {
    bool exited = false;
    int status = 0;  // the exit status, or the signal
};

Ended WaitEnded(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? Ended{true, WEXITSTATUS(status)} : Ended{false, WTERMSIG(status)};
}

// The exit status, or 128 + the signal that ended it.
int Wait(pid_t pid) {
    const Ended e = WaitEnded(pid);
    return e.exited ? e.status : 128 + e.status;
}

// The user's own print settings, which no run may leave changed.
const char* const kUserContext =
    "{\"DataPath1\": \"\", \"DataPath2\": \"\", \"PageLength\": 60, "
    "\"PrintDestination\": \"LPT2\", \"PrintSetting358\": 7, \"PrintSetting398\": 2}\n";

std::string SetUpCompany(const TempDir& dir) {
    const std::string data = dir.file("company");
    std::string error;
    const std::string json = testing::ExampleCompany().dump();
    EXPECT_EQ(SetupCompany(json, data, error), 0) << error;
    return data;
}

// The report with its clock time (the header's HH:MM) masked: the runs happen at other minutes.
std::string WithoutTime(const std::string& report) {
    static const std::regex time("\\b[0-2][0-9]:[0-5][0-9]\\b");
    return std::regex_replace(report, time, "HH:MM");
}

TEST(KillLoop, AKilledPostingLeavesTheCompanySoundAndARunToTheEndFinishesIt) {
    TempDir dir;
    const std::string import = GenerateImport(20260316);
    Paths clean{
        SetUpCompany(dir), dir.write("items.del", import), dir.write("items.fld", kFields), {}};
    ASSERT_FALSE(::testing::Test::HasFailure());

    // One clean run: the items, the rejected entries file and the report it leaves.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartPost(clean)), 1);  // some entries rejected
    const auto duration = std::chrono::steady_clock::now() - begin;
    const StoredItems expected = testing::ReadStoredItems(clean.data);
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    const std::string expectedRejects = dir.read("company/EXC.DEL");
    const std::string expectedReport = WithoutTime(dir.read("company/EXC.RPT"));
    ASSERT_FALSE(expectedRejects.empty());
    ASSERT_FALSE(expectedReport.empty());
    EXPECT_GT(expected.masters.size(), 5000u);

    TempDir killedDir;
    Paths killed = clean;
    killed.data = SetUpCompany(killedDir);
    killedDir.write("company/context.json", kUserContext);
    const StoredItems before = testing::ReadStoredItems(killed.data);
    ASSERT_TRUE(before.error.empty()) << before.error;

    // Kill moments spread over the length of a clean run (some land before the posting starts,
    // some after it ended; each is a moment a user could pull the plug on the process).
    std::mt19937 rng(7);
    // Most moments fall inside the run; a killed run ends sooner each time, as more is done.
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 3 / 4;
    int landed = 0;
    for (int k = 0; k < kKills; ++k) {
        const pid_t pid = StartPost(killed);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<long>(rng() % static_cast<unsigned>(span + 1))));
        ::kill(pid, SIGKILL);
        const int status = Wait(pid);
        landed += status == 128 + SIGKILL;
        const std::string what = "kill " + std::to_string(k + 1);
        EXPECT_EQ(testing::StoreIntegrity(killed.data), "ok") << what;
        const StoredItems after = testing::ReadStoredItems(killed.data);
        for (const std::string& f : testing::HalfPosted(before, after))
            ADD_FAILURE() << what << ": " << f;
        for (const std::string& f :
             testing::RejectedLinesNotInImport(killedDir.read("company/EXC.DEL"), import))
            ADD_FAILURE() << what << ": " << f;
        // The report's print settings were the run's alone, killed in its middle or not.
        EXPECT_EQ(killedDir.read("company/context.json"), kUserContext) << what;
    }
    std::printf("%d of %d kills landed while itpost ran (moments spread over %.1f s)\n", landed,
                kKills, static_cast<double>(span) / 1e6);

    // The same import run to its end finishes what the killed runs began.
    ASSERT_EQ(Wait(StartPost(killed)), 1);
    EXPECT_EQ(testing::StoreIntegrity(killed.data), "ok");
    const StoredItems final = testing::ReadStoredItems(killed.data);
    for (const std::string& f : testing::HalfPosted(before, final)) ADD_FAILURE() << f;
    const std::vector<std::string> diffs = testing::CompareItems(expected, final);
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences from the clean run";
    for (std::size_t i = 0; i < diffs.size() && i < 20; ++i) ADD_FAILURE() << diffs[i];
    EXPECT_TRUE(testing::SameText(killedDir.read("company/EXC.DEL"), expectedRejects));
    EXPECT_TRUE(testing::SameText(WithoutTime(killedDir.read("company/EXC.RPT")), expectedReport));
    EXPECT_EQ(killedDir.read("company/context.json"), kUserContext);
}

// Ctrl-C, SIGTERM and SIGHUP at random moments: a run that was inside its loop ends at the next
// entry with its exit status (128 + the signal), its rejected entries file closed with Ctrl-Z and
// its report with the note of the interruption; one that had not yet begun or had already ended
// is as a kill or a whole run leaves it. Either way the store is sound, nothing is half-posted,
// the print settings are the user's and the posting lock is free for the run that finishes it.
TEST(KillLoop, AStoppedPostingClosesItsFilesAndARunToTheEndFinishesIt) {
    TempDir dir;
    const std::string import = GenerateImport(20260317);
    Paths clean{
        SetUpCompany(dir), dir.write("items.del", import), dir.write("items.fld", kFields), {}};
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartPost(clean)), 1);
    const auto duration = std::chrono::steady_clock::now() - begin;
    const StoredItems expected = testing::ReadStoredItems(clean.data);
    const std::string expectedRejects = dir.read("company/EXC.DEL");

    TempDir stoppedDir;
    Paths stopped = clean;
    stopped.data = SetUpCompany(stoppedDir);
    stoppedDir.write("company/context.json", kUserContext);
    const StoredItems before = testing::ReadStoredItems(stopped.data);
    ASSERT_TRUE(before.error.empty()) << before.error;

    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::mt19937 rng(11);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 3 / 4;
    int interrupted = 0;
    for (int k = 0; k < kKills; ++k) {
        const int signal = signals[k % 3];
        const pid_t pid = StartPost(stopped);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<long>(rng() % static_cast<unsigned>(span + 1))));
        ::kill(pid, signal);
        const Ended end = WaitEnded(pid);
        const std::string what =
            "signal " + std::to_string(signal) + ", run " + std::to_string(k + 1);
        EXPECT_EQ(testing::StoreIntegrity(stopped.data), "ok") << what;
        const StoredItems after = testing::ReadStoredItems(stopped.data);
        for (const std::string& f : testing::HalfPosted(before, after))
            ADD_FAILURE() << what << ": " << f;
        const std::string rejects = stoppedDir.read("company/EXC.DEL");
        for (const std::string& f : testing::RejectedLinesNotInImport(rejects, import))
            ADD_FAILURE() << what << ": " << f;
        EXPECT_EQ(stoppedDir.read("company/context.json"), kUserContext) << what;
        if (end.exited && end.status == 128 + signal) {
            ++interrupted;
            // A run stopped before its first rejected entry has no report (the stop came while
            // it started, or at its first entry); one with a report says where it stopped.
            const std::string report = stoppedDir.read("company/EXC.RPT");
            if (!report.empty()) {
                EXPECT_NE(report.rfind("The run was interrupted after "), std::string::npos)
                    << what;
            }
            if (!rejects.empty()) {
                EXPECT_EQ(rejects.back(), '\x1A') << what;
            }
        } else {
            // Before the handlers were there (the signal's own end), or after the run's end.
            EXPECT_TRUE((!end.exited && end.status == signal) || (end.exited && end.status == 1))
                << what << ": " << (end.exited ? "exit " : "signal ") << end.status;
        }
    }
    std::printf("%d of %d signals stopped a run inside its loop\n", interrupted, kKills);

    ASSERT_EQ(Wait(StartPost(stopped)), 1);  // the lock is free
    EXPECT_EQ(testing::StoreIntegrity(stopped.data), "ok");
    const std::vector<std::string> diffs =
        testing::CompareItems(expected, testing::ReadStoredItems(stopped.data));
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences from the clean run";
    for (std::size_t i = 0; i < diffs.size() && i < 20; ++i) ADD_FAILURE() << diffs[i];
    EXPECT_TRUE(testing::SameText(stoppedDir.read("company/EXC.DEL"), expectedRejects));
    EXPECT_EQ(stoppedDir.read("company/context.json"), kUserContext);
}

// Every record of the company's I/C files, byte for byte (itpost dump --raw).
std::string RawRecords(const TempDir& dir, const std::string& data) {
    std::string all;
    for (const char* file :
         {"ICMASTER", "ICAUX", "ICQTY", "ICDEPT", "ICBUYER", "ICLOC", "ICSTATUS"}) {
        const testing::Outcome r = testing::Itpost(dir, {"dump", "--data", data, "--raw", file});
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        all += std::string(file) + "\n" + r.out;
    }
    return all;
}

// The files a run writes beside the records: the rejected entries file, the report and the
// rejects file.
const char* const kOutputs[] = {"company/EXC.DEL", "company/EXC.RPT", "company/EXC.ERR.jsonl"};

// What one clean run of an import left, and how long it took.
struct CleanRun {
    std::string records;               // RawRecords
    std::vector<std::string> outputs;  // of kOutputs, the report's time masked
    std::chrono::microseconds duration{0};
};

CleanRun PostClean(const TempDir& dir, const Paths& p) {
    CleanRun run;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(StartPost(p, "--quiet")), 1);  // some entries rejected
    run.duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    run.records = RawRecords(dir, p.data);
    for (const char* f : kOutputs) {
        run.outputs.push_back(WithoutTime(dir.read(f)));
        EXPECT_FALSE(run.outputs.back().empty()) << f;
    }
    return run;
}

// How a run of a resume loop was stopped, and how it ended.
struct Stopped {
    int status = 0;              // its exit status, or 128 + the signal that ended it
    std::string how;             // what stopped it, for the failure messages
    bool serverStopped = false;  // its store went away under it: the run may end on that failure
};

// What a run that stopped on a failure said, and what the run after it said.
struct Failure {
    std::string said, next;
};

// Stops run k of a resume loop (started as pid) and waits for its end.
using StopRun = std::function<Stopped(int k, pid_t pid)>;

// The runs of the import into the company of p, each stopped by stop at a random moment of the
// first third of the clean run's time, each going on (--resume) from where the one before was
// stopped; then one run to the end. The records, the report (its time masked), the rejected
// entries file and the rejects file are then byte for byte the clean run's. A run stopped before
// it wrote its journal record leaves nothing to go on with: --resume then says so, posting
// nothing, and the next run begins the import as the first one did. What the runs stopped on a
// failure said goes to failures, each with what the run after it said.
void ResumeLoop(const TempDir& dir, const Paths& p, const CleanRun& clean, unsigned seed,
                const StopRun& stop, std::vector<Failure>& failures) {
    std::mt19937 rng(seed);
    const auto span = clean.duration.count() / 3;
    const std::string errors = dir.file("errors.txt");
    const char* next = "--quiet";
    int landed = 0;
    for (int k = 0; k < kKills; ++k) {
        const pid_t pid = StartPost(p, next, errors);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<long>(rng() % static_cast<unsigned>(span + 1))));
        const Stopped s = stop(k, pid);
        const std::string said = dir.read("errors.txt");
        if (!failures.empty() && failures.back().next.empty()) failures.back().next = said;
        const std::string what = "run " + std::to_string(k + 1) + " (" + s.how + ", exit " +
                                 std::to_string(s.status) + ", " + next + "): " + said;
        if (s.status == 1) {  // it reached its end before it was stopped
            next = nullptr;
            break;
        }
        EXPECT_EQ(testing::StoreIntegrity(p.data), "ok") << what;
        if (s.status == 2 && said.find("was posted to its end") != std::string::npos) {
            next = nullptr;  // the run before was stopped after its end
            break;
        }
        if (s.status == 2 && said.find("nothing to resume") != std::string::npos) {
            next = "--quiet";
            continue;
        }
        if (s.status == 2 && s.serverStopped) {
            ++landed;
            failures.push_back({said, ""});
            next = "--resume";
            continue;
        }
        ASSERT_TRUE(s.status == 128 + SIGKILL || s.status == 128 + SIGTERM ||
                    s.status == 128 + SIGINT)
            << what;
        ++landed;
        next = "--resume";
    }
    std::printf("%d of %d runs were stopped while itpost ran\n", landed, kKills);
    if (next) {
        int last = Wait(StartPost(p, next, errors));
        if (!failures.empty() && failures.back().next.empty())
            failures.back().next = dir.read("errors.txt");
        if (last == 2 && dir.read("errors.txt").find("nothing to resume") != std::string::npos &&
            dir.read("errors.txt").find("was posted to its end") == std::string::npos)
            last = Wait(StartPost(p, "--quiet", errors));
        EXPECT_TRUE(last == 1 ||
                    dir.read("errors.txt").find("was posted to its end") != std::string::npos)
            << last << ": " << dir.read("errors.txt");
    }
    EXPECT_EQ(testing::StoreIntegrity(p.data), "ok");
    EXPECT_TRUE(testing::SameText(RawRecords(dir, p.data), clean.records));
    for (std::size_t i = 0; i < clean.outputs.size(); ++i)
        EXPECT_TRUE(testing::SameText(WithoutTime(dir.read(kOutputs[i])), clean.outputs[i]))
            << kOutputs[i];
}

// Ends run pid with signal and waits for its end.
Stopped Signal(pid_t pid, int signal) {
    ::kill(pid, signal);
    return {Wait(pid), signal == SIGKILL ? "SIGKILL" : signal == SIGTERM ? "SIGTERM" : "SIGINT"};
}

struct ResumeCase {
    const char* name;
    std::vector<std::string> options;
    unsigned seed;
};

class KillLoopResume : public ::testing::TestWithParam<ResumeCase> {};

// SIGKILL, SIGTERM and Ctrl-C in turn. A run stopped by a signal it handles closes its files
// with the note of the stop, which the run that goes on must take back.
TEST_P(KillLoopResume, RunsThatGoOnWhereTheKilledOneStoppedEndAsOneCleanRun) {
    TempDir dir;
    const std::string import = GenerateImport(GetParam().seed);
    Paths clean{SetUpCompany(dir), dir.write("items.del", import), dir.write("items.fld", kFields),
                GetParam().options};
    ASSERT_FALSE(::testing::Test::HasFailure());
    const CleanRun expected = PostClean(dir, clean);
    ASSERT_FALSE(::testing::Test::HasFailure());

    TempDir killedDir;
    Paths killed = clean;
    killed.data = SetUpCompany(killedDir);
    killedDir.write("company/context.json", kUserContext);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGINT};
    std::vector<Failure> failures;
    ResumeLoop(
        killedDir, killed, expected, GetParam().seed % 1000,
        [&](int k, pid_t pid) { return Signal(pid, signals[k % 4]); }, failures);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(killedDir.read("company/context.json"), kUserContext);
}

INSTANTIATE_TEST_SUITE_P(
    KillLoop, KillLoopResume,
    ::testing::Values(ResumeCase{"DefaultCommitEvery", {}, 20260318},
                      ResumeCase{"CommitEvery1", {"--commit-every", "1"}, 20260319}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A run killed as soon as its start is seen in the store (the I/C status record's stamp of the
// run's use of I/C), and gone on with, ends as one clean run. Points come only every 200 ms here
// (no count of entries is reached). The stamp is stored with the run's first entries and first
// point: the run that goes on from a point does not stamp again, and one that goes on from no
// point finds no stamp of the killed run. A short import is stored whole at its end, in one
// group with the stamp; killed after that, the run that goes on finds every entry stored and
// only finishes the files, from the point of the import's last entry.
struct StartKill {
    const char* name;
    int entries;
};

class KillLoopStart : public ::testing::TestWithParam<StartKill> {};

TEST_P(KillLoopStart, ARunKilledOnceItsStartIsStoredAndGoneOnWithEndsAsOneCleanRun) {
    TempDir dir;
    const std::string import = GenerateImport(20260321, GetParam().entries);
    Paths clean{SetUpCompany(dir),
                dir.write("items.del", import),
                dir.write("items.fld", kFields),
                {"--commit-every", "1000000"}};
    ASSERT_FALSE(::testing::Test::HasFailure());
    const CleanRun expected = PostClean(dir, clean);
    ASSERT_FALSE(::testing::Test::HasFailure());

    TempDir killedDir;
    Paths killed = clean;
    killed.data = SetUpCompany(killedDir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const int updates = testing::ReadStoredItems(killed.data).icStatus.UpdateCount.get();
    const std::string errors = killedDir.file("errors.txt");
    const pid_t pid = StartPost(killed, "--quiet", errors);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0 &&
           testing::ReadStoredItems(killed.data).icStatus.UpdateCount.get() == updates) {
    }
    ::kill(pid, SIGKILL);
    Wait(pid);
    int last = Wait(StartPost(killed, "--resume", errors));
    if (last == 2 && killedDir.read("errors.txt").find("nothing to resume") != std::string::npos)
        last = Wait(StartPost(killed, "--quiet", errors));
    EXPECT_TRUE(last == 1 ||
                killedDir.read("errors.txt").find("was posted to its end") != std::string::npos)
        << last << ": " << killedDir.read("errors.txt");
    EXPECT_TRUE(testing::SameText(RawRecords(killedDir, killed.data), expected.records));
    for (std::size_t i = 0; i < expected.outputs.size(); ++i)
        EXPECT_TRUE(
            testing::SameText(WithoutTime(killedDir.read(kOutputs[i])), expected.outputs[i]))
            << kOutputs[i];
}

INSTANTIATE_TEST_SUITE_P(KillLoop, KillLoopStart,
                         ::testing::Values(StartKill{"LongerThanAPoint", kEntries},
                                           StartKill{"StoredWholeAtItsEnd", 3000}),
                         [](const ::testing::TestParamInfo<StartKill>& info) {
                             return std::string(info.param.name);
                         });

// A company on PostgreSQL whose server crashes (pg_ctl stop -m immediate) at a random moment of
// the run, and now and then itpost is killed instead. The run that lost its server ends on that
// failure, saying after which entry its entries are stored; the server is started again and the
// next run goes on from there. The clean run posts into another schema of the same server. The
// cluster is the test's own: the server the other tests share is never stopped.
struct PgResumeCase {
    const char* name;
    std::vector<std::string> options;
    int entries;  // fewer with a commit of each entry, which is a round trip to the server each
    unsigned seed;
};

class KillLoopPg : public ::testing::TestWithParam<PgResumeCase> {};

TEST_P(KillLoopPg, RunsThatGoOnAfterTheirServerCrashedEndAsOneCleanRun) {
    testing::PgCluster cluster;
    if (cluster.missing()) GTEST_SKIP() << cluster.reason();
    ASSERT_TRUE(cluster.ok()) << cluster.reason();
    testing::PgSchema cleanSchema(cluster.connection()), schema(cluster.connection());
    ASSERT_TRUE(cleanSchema.ok()) << cleanSchema.error();
    ASSERT_TRUE(schema.ok()) << schema.error();
    auto setUp = [](const TempDir& dir, const testing::PgSchema& on) {
        const std::string data = dir.file("company");
        std::string error;
        EXPECT_EQ(SetupCompany(testing::ExampleCompany().dump(), data, error, on.settings()), 0)
            << error;
        return data;
    };

    TempDir dir;
    const std::string import = GenerateImport(GetParam().seed, GetParam().entries);
    Paths clean{setUp(dir, cleanSchema), dir.write("items.del", import),
                dir.write("items.fld", kFields), GetParam().options};
    ASSERT_FALSE(::testing::Test::HasFailure());
    const CleanRun expected = PostClean(dir, clean);
    ASSERT_FALSE(::testing::Test::HasFailure());

    TempDir crashedDir;
    Paths crashed = clean;
    crashed.data = setUp(crashedDir, schema);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::vector<Failure> failures;
    ResumeLoop(
        crashedDir, crashed, expected, GetParam().seed % 1000,
        [&](int k, pid_t pid) {
            if (k % 4 == 3) return Signal(pid, SIGKILL);
            Stopped s;
            s.how = "the server stopped";
            s.serverStopped = true;
            EXPECT_TRUE(cluster.stop()) << cluster.log();
            s.status = Wait(pid);
            EXPECT_TRUE(cluster.start()) << cluster.log();
            return s;
        },
        failures);
    EXPECT_FALSE(failures.empty()) << "no run was stopped by its server";
    // A run that lost its server says which entries are stored for certain, that the server may
    // have stored the ones after them, and how to go on; the run that goes on says where it
    // takes up the import: at that entry, or later when the server had stored more. A run whose
    // server went away while it started says so, not that the company must be set up again.
    static const std::regex lost(
        "could not store (the entries after entry ([0-9,]+)|the run's first entries) \\(status "
        "[0-9]+: [^)]+\\): ([0-9,]+ entr(y is|ies are)|no entry is) posted; the entries after "
        "(entry [0-9,]+|the start) were not confirmed by the server, which may have stored some "
        "of them; --resume goes on after the last entry the database holds \\(entry ([0-9,]+) "
        "if it holds none of them\\)\n");
    static const std::regex goingOn("going on with the run of items.del after its entry ([0-9,]+)");
    auto number = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        return text.empty() ? 0L : std::stol(text);
    };
    // What the server's going away looks like to libpq, or to itpost.
    auto namesServer = [](const std::string& text) {
        return text.find("PostgreSQL") != std::string::npos ||
               text.find("server closed the connection") != std::string::npos;
    };
    for (const Failure& f : failures) {
        std::printf("a run whose server stopped said: %sthe run after it said: %s", f.said.c_str(),
                    f.next.c_str());
        EXPECT_EQ(f.said.find("set the company up again"), std::string::npos) << f.said;
        EXPECT_EQ(f.said.find("cannot write the run journal"), std::string::npos) << f.said;
        std::smatch m, next;
        if (std::regex_search(f.said, m, lost)) {
            const long stored = number(m[2].str());
            EXPECT_EQ(number(m[6].str()), stored + 1) << f.said;
            if (std::regex_search(f.next, next, goingOn))
                EXPECT_GE(number(next[1].str()), stored) << f.said << "then: " << f.next;
            else  // the next run was stopped before it began, or goes on from no entry
                EXPECT_TRUE(stored == 0 || namesServer(f.next)) << f.said << "then: " << f.next;
        } else {
            // Stopped while it started: the server is named, and nothing was posted.
            EXPECT_TRUE(namesServer(f.said)) << f.said;
            EXPECT_EQ(f.said.find("entries are posted"), std::string::npos) << f.said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, KillLoopPg,
    ::testing::Values(PgResumeCase{"DefaultCommitEvery", {}, kEntries, 20260320},
                      // Long enough that a run sent its entries without waiting for each answer
                      // is still going when the server is stopped, however long the stop takes
                      // to start on a loaded machine.
                      PgResumeCase{"CommitEvery1", {"--commit-every", "1"}, 2000, 20260322}),
    [](const ::testing::TestParamInfo<PgResumeCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace itpost
