// Taking a posting back, as a clerk meets it, on SQLite and on PostgreSQL: a mixed import
// (items created, items updated, entries rejected) posted and undone leaves every company file
// byte for byte as it was, also when the run was killed and resumed on the way; an item changed
// by a later run is named and left, the rest undone; what cannot be undone is refused. itpost
// runs lists every run with who made it and from where, and --prune drops the before-images.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/records/run_images.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "ic/schemas.h"
#include "support/cli_run.h"
#include "support/earlier_images.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

const std::string kFields = ITPOST_SOURCE_DIR "/examples/items-del.fld";
const char* const kFiles[] = {"ICMASTER", "ICAUX",    "ICQTY",    "ICDEPT",  "ICBUYER",
                              "ICLOC",    "ICSTATUS", "GLSTATUS", "GLFINCAL"};

// A DEL entry of items-del.fld: a Tangible item of department 10 (99: none, rejected).
std::string Entry(int id, const std::string& description, int department = 10) {
    return "\"HT " + std::to_string(id) + "\",\"" + description + "\",\"\"," +
           std::to_string(department) +
           ",\"J\",\"each\",1,\"each\",6,\"box\",\"16.20\",\"28.95\",\"28.95\",\"28.95\",\"Y\","
           "4410,\"Stanwick\",\"\"\r\n";
}

class Undo : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        std::vector<std::string> setup = {"setup", "--data", data_};
        if (GetParam()) {
            ITPOST_REQUIRE_PG();
            schema_ = std::make_unique<testing::PgSchema>();
            ASSERT_TRUE(schema_->ok()) << schema_->error();
            setup.insert(setup.end(), {"--store", schema_->connection()});
        }
        setup.push_back(ITPOST_SOURCE_DIR "/examples/company.json");
        const Outcome r = Itpost(dir_, setup);
        ASSERT_EQ(r.status, 0) << r.err;
        // Items for the runs to update, posted by a run of their own.
        std::string seed;
        for (int i = 0; i < 40; ++i) seed += Entry(5000 + i, "Seeded item " + std::to_string(i));
        ASSERT_EQ(Post(dir_.write("seed.del", seed), "SEED").status, 0);
    }

    Outcome Post(const std::string& import, const std::string& exceptions,
                 std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"post",  "--data",   data_,          "--import",
                                         import,  "--layout", "DEL",          "--fields",
                                         kFields, "--quiet",  "--exceptions", exceptions};
        args.insert(args.end(), more.begin(), more.end());
        return Itpost(dir_, args);
    }
    Outcome Run(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--data", data_});
        return Itpost(dir_, args);
    }
    // Every company file as dump --raw prints it.
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> files;
        for (const char* f : kFiles) {
            const Outcome r = Run({"dump", f, "--raw"});
            EXPECT_EQ(r.status, 0) << f << ": " << r.err;
            files[f] = r.out;
        }
        return files;
    }
    int Added() {
        const std::string status = Run({"dump", "ICSTATUS"}).out;
        const std::size_t at = status.find("\"ItemsAdded\":");
        return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 13);
    }
    // A mixed import of n entries: every third updates a seeded item (each of them several
    // times over, some after they were created by the run itself), one in ten is rejected,
    // the rest create items.
    std::string Mixed(int n) {
        std::string lines;
        for (int i = 0; i < n; ++i) {
            if (i % 10 == 7)
                lines += Entry(90000 + i, "Rejected", 99);
            else if (i % 3 == 0)
                lines += Entry(5000 + i % 40, "Updated by entry " + std::to_string(i));
            else if (i % 10 == 5 && i > 20)
                lines += Entry(20000 + i - 20, "Created, then updated");
            else
                lines += Entry(20000 + i, "Created by entry " + std::to_string(i));
        }
        return lines;
    }
    static void ExpectSame(const std::map<std::string, std::string>& now,
                           const std::map<std::string, std::string>& before) {
        for (const auto& [file, dump] : before)
            EXPECT_TRUE(now.at(file) == dump) << file << " is not as before the run";
    }

    TempDir dir_;
    std::string data_;
    std::unique_ptr<testing::PgSchema> schema_;
};

// Posted whole, and posted by a run killed twice and gone on with: undone, every file is as it
// was before the run, byte for byte. A trial of the undo changes nothing and says what it would
// do; the run is then shown as undone, a second undo is refused, and the import posts again.
TEST_P(Undo, AMixedRunUndoneLeavesEveryFileAsBeforeAlsoAfterKillsAndResumes) {
    const std::map<std::string, std::string> before = Files();
    const std::string mixed = dir_.write("mixed.del", Mixed(60));
    Outcome r = Post(mixed, "MIXED");
    ASSERT_EQ(r.status, 1) << r.err;
    const std::map<std::string, std::string> posted = Files();
    ASSERT_NE(posted.at("ICMASTER"), before.at("ICMASTER"));

    r = Run({"undo", "2", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* says :
         {"HT  20001: created by the run: would be removed (ICAUX, ICMASTER, 3 ICQTY)",
          "HT  5000: updated by the run: would be put back as it was (ICAUX, ICMASTER)",
          "nothing is changed"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
    EXPECT_EQ(r.out.find("changed since"), std::string::npos) << r.out;
    ExpectSame(Files(), posted);

    r = Run({"undo", "2"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Run 2 undone"), std::string::npos) << r.out;
    ExpectSame(Files(), before);
    r = Run({"undo", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("run 2 was undone on "), std::string::npos) << r.err;
    r = Run({"runs", "2"});
    EXPECT_NE(r.out.find("finished, undone "), std::string::npos) << r.out;
    // The undo is taken back by posting the import again, which is no second posting now.
    EXPECT_EQ(Post(mixed, "AGAIN").status, 1);
    ExpectSame(Files(), posted);

    // Killed twice while it posts, gone on with each time; then undone.
    const std::string big = dir_.write("big.del", Mixed(6000));
    const std::map<std::string, std::string> beforeBig = Files();
    for (int kill = 1; kill <= 2; ++kill) {
        std::vector<std::string> args = {
            "post",     "--data", data_,     "--import",     big,   "--layout",       "DEL",
            "--fields", kFields,  "--quiet", "--exceptions", "BIG", "--commit-every", "20"};
        if (kill == 2) args.push_back("--resume");
        const int from = Added();
        const pid_t pid = testing::StartItpost(dir_, "big" + std::to_string(kill), args);
        for (int i = 0; i < 20000 && Added() < from + 800; ++i) ::usleep(1000);
        ::kill(pid, SIGKILL);
        ASSERT_EQ(testing::FinishItpost(dir_, "big" + std::to_string(kill), pid).status, -1)
            << "the run ended before it was killed";
    }
    r = Post(big, "BIG", {"--resume"});
    ASSERT_EQ(r.status, 1) << r.err;
    r = Run({"runs", "--json"});
    const nlohmann::json last = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(last["import"], big);
    EXPECT_EQ(last["resumes"], 2);
    EXPECT_EQ(last["read"], 6000);
    r = Run({"undo", std::to_string(last["run"].get<int>())});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ExpectSame(Files(), beforeBig);
}

// A run whose first steps kept their images as earlier builds did (RUNIMAGES: whole records as
// they were, SHA-256 digests) and the rest as this build does (a run begun by an earlier build
// and gone on with by this one): undone, every file is as it was before the run.
TEST_P(Undo, ImagesKeptAsEarlierBuildsKeptThemAreTakenBackExactly) {
    const std::map<std::string, std::string> before = Files();
    ASSERT_EQ(Post(dir_.write("mixed.del", Mixed(60)), "MIXED", {"--commit-every", "20"}).status,
              1);
    const std::map<std::string, std::string> posted = Files();
    {
        RecordStore store(schema_ ? schema_->settings() : StoreSettings{});
        std::map<std::string, FileSchema> schemas;
        for (const FileSchema& f : CompanyFileSchemas()) {
            store.declare(f);
            schemas[f.name] = f;
        }
        std::vector<StepImages> steps;
        std::string error;
        ASSERT_EQ(ReadRunImages(store, data_, 2, steps, error), st::kOk) << error;
        // The first group's chain, and the last step it holds.
        Status status = st::kOk;
        Handle groups = kNoHandle;
        store.openKeyed(status, data_ + "/" + std::string(kRunImageGroupsFile), 1, groups);
        ASSERT_EQ(status, st::kOk) << store.lastError();
        RunImageGroupRecord first{};
        first.Run = 2;
        store.read(status, groups, &first, kReadAtOrAfter);
        ASSERT_EQ(status, st::kOk) << store.lastError();
        const std::int32_t last = first.Step.get();
        ASSERT_LT(last, steps.back().step) << "the run kept a single group";

        // The records as each step left them, from the run's end back to its start.
        std::map<std::string, std::optional<std::vector<std::uint8_t>>> state;
        auto now = [&](const std::string& file, const std::vector<std::uint8_t>& key) {
            const std::string name = file + std::string(key.begin(), key.end());
            if (!state.count(name)) {
                Handle h = kNoHandle;
                Status s = st::kOk;
                store.openKeyed(s, data_ + "/" + file, 1, h);
                std::vector<std::uint8_t> record = key;
                store.read(s, h, record.data(), kReadExact);
                state[name] = s == st::kOk ? std::optional(record) : std::nullopt;
                store.close(s, h);
            }
            return &state[name];
        };
        std::vector<StepImages> earlier;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            StepImages kept;
            kept.step = step->step;
            for (auto r = step->records.rbegin(); r != step->records.rend(); ++r) {
                RecordImage e = *r;
                e.sha256 = true;
                if (r->kind != RecordImage::kNumbered) {
                    const std::vector<std::uint8_t> key = RecordToFind(schemas.at(r->file), *r);
                    auto* record = now(r->file, key);
                    ASSERT_TRUE(record->has_value()) << r->file << " of step " << step->step;
                    e.written = testing::Sha256Of(**record);
                    if (r->kind == RecordImage::kRewritten) {
                        e.before = BeforeImage(*r, **record);
                        e.key.clear();
                        e.changes.clear();
                        *record = e.before;
                    } else {
                        record->reset();
                    }
                }
                kept.records.insert(kept.records.begin(), e);
            }
            if (kept.step <= last) earlier.insert(earlier.begin(), kept);
        }
        ASSERT_FALSE(earlier.empty());
        for (std::uint16_t part = 0;; ++part) {
            RunImageGroupRecord r{};
            r.Run = 2;
            r.Step = last;
            r.Part = part;
            store.remove(status, groups, &r);
            if (status == st::kNotFound) break;
            ASSERT_EQ(status, st::kOk) << store.lastError();
        }
        store.close(status, groups);
        ASSERT_EQ(testing::WriteEarlierStepImages(store, data_, 2, earlier), st::kOk)
            << store.lastError();
    }
    Outcome r = Run({"undo", "2", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out.find("changed since"), std::string::npos) << r.out;
    ExpectSame(Files(), posted);
    r = Run({"undo", "2"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ExpectSame(Files(), before);
}

// An item a later run changed is named with what changed and left as that run left it; every
// other item of the run is undone, and the I/C status record still counts the item left.
TEST_P(Undo, AnItemChangedByALaterRunIsNamedAndLeftAndTheRestUndone) {
    const std::map<std::string, std::string> before = Files();
    const int added = Added();
    std::string first;
    for (int i = 0; i < 6; ++i) first += Entry(30000 + i, "First run");
    first += Entry(5001, "Updated by the first run");
    ASSERT_EQ(Post(dir_.write("first.del", first), "FIRST").status, 0);
    ASSERT_EQ(Post(dir_.write("later.del", Entry(30002, "Changed later")), "LATER").status, 0);

    const Outcome r = Run({"undo", "2"});
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("HT  30002: changed since the run (its item master record (ICMASTER) is "
                         "not as the run left it): left as it is"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 item was left"), std::string::npos) << r.out;
    const std::string items = Run({"dump", "ICMASTER"}).out;
    EXPECT_NE(items.find("Changed later"), std::string::npos) << "the later run's item is kept";
    EXPECT_EQ(items.find("First run"), std::string::npos) << "the rest is removed";
    EXPECT_EQ(items.find("Updated by the first run"), std::string::npos);
    // Nothing but the item left differs from before the run.
    const std::map<std::string, std::string> now = Files();
    EXPECT_EQ(now.at("ICDEPT"), before.at("ICDEPT"));
    EXPECT_EQ(Added(), added + 1);
    EXPECT_NE(Run({"runs", "2"}).out.find("undone "), std::string::npos);
    EXPECT_NE(Run({"runs", "2"}).out.find("but for 1 item"), std::string::npos);
}

// What cannot be put back exactly is refused, and nothing changes: a run that stopped before
// its end (until it is gone on with), a trial, a run not in the journal, a run whose
// before-images were pruned.
TEST_P(Undo, WhatCannotBePutBackIsRefused) {
    const std::string big = dir_.write("big.del", Mixed(6000));
    const int from = Added();
    const pid_t pid =
        testing::StartItpost(dir_, "stopped",
                             {"post", "--data", data_, "--import", big, "--layout", "DEL",
                              "--fields", kFields, "--quiet", "--exceptions", "BIG"});
    for (int i = 0; i < 20000 && Added() < from + 500; ++i) ::usleep(1000);
    ::kill(pid, SIGKILL);
    testing::FinishItpost(dir_, "stopped", pid);
    ASSERT_EQ(Post(dir_.write("trial.del", Entry(40000, "Trial")), "TRIAL", {"--dry-run"}).status,
              0);
    const std::map<std::string, std::string> files = Files();
    struct Case {
        const char* run;
        const char* says;
    } cases[] = {
        {"2", "run 2 (BIG) stopped before its end; go on with it (itpost post ... --resume)"},
        {"3", "run 3 was a trial"},
        {"9", "the run journal has no run 9"},
    };
    for (const Case& c : cases) {
        const Outcome r = Run({"undo", c.run});
        EXPECT_EQ(r.status, 2) << c.run;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.run << "\n" << r.err;
        ExpectSame(Files(), files);
    }
    // Pruned: the seed run (1) ended before tomorrow; the stopped one keeps its images.
    Outcome r = Run({"runs", "--prune", "2999-01-01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The before-images of 1 run ended before 2999-01-01 were dropped"),
              std::string::npos)
        << r.out;
    r = Run({"undo", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("run 1's before-images were dropped"), std::string::npos) << r.err;
    EXPECT_NE(Run({"runs", "1"}).out.find("before-images pruned"), std::string::npos);
    ExpectSame(Files(), files);
    // The stopped run goes on and can then be undone.
    ASSERT_EQ(Post(big, "BIG", {"--resume"}).status, 1);
    r = Run({"undo", "2"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
}

// itpost runs: a line per run, newest first, naming the user and the station; one run whole
// with the files it wrote; the same as JSON Lines.
TEST_P(Undo, RunsListsEveryRunWithItsUserStationAndEnd) {
    ASSERT_EQ(Post(dir_.write("trial.del", Entry(40000, "Trial")), "TRIAL", {"--dry-run"}).status,
              0);
    ASSERT_EQ(Post(dir_.write("mixed.del", Mixed(30)), "MIXED").status, 1);
    const std::string user = StationUser(), host = StationHostName();
    Outcome r = Run({"runs"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.out;  // the heading and three runs
    EXPECT_EQ(lines[0].rfind("Run  Started", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("  3  ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" " + user + " "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(host), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("MIXED"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("finished"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("trial, finished"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("  1  ", 0), 0u) << lines[3];

    r = Run({"runs", "3"});
    for (const std::string& says :
         {std::string("Import        ") + dir_.file("mixed.del"),
          std::string("User          ") + user, std::string("Rejected      3"),
          std::string("Files         ") + data_ + "/MIXED.RPT"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;

    r = Run({"runs", "--json"});
    std::istringstream json(r.out);
    std::vector<nlohmann::json> runs;
    for (std::string line; std::getline(json, line);) runs.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["run"], 3);
    EXPECT_EQ(runs[0]["user"], user);
    EXPECT_EQ(runs[0]["host"], host);
    EXPECT_EQ(runs[0]["read"], 30);
    EXPECT_EQ(runs[0]["rejected"], 3);
    EXPECT_EQ(runs[0]["created"].get<int>() + runs[0]["updated"].get<int>(), 27);
    EXPECT_EQ(runs[0]["end"], "finished");
    EXPECT_EQ(runs[0]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(runs[1]["trial"], true);
    EXPECT_EQ(runs[2]["exceptions"], "SEED");
    // On PostgreSQL the station is also known by the address the server sees (over the test's
    // Unix socket: local).
    if (GetParam()) {
        EXPECT_EQ(runs[0]["clientAddress"], "local");
    }
}

// A clerk's file names need be neither UTF-8 nor harmless to a terminal, and the columns a run
// did not read are kept with its reading but are no option of it.
TEST_P(Undo, RunsShowWhatTheirImportsHoldAsTextAndTheColumnsNotReadApart) {
    const std::string import = dir_.write("prices\x1b]0;owned\x07\xe9.csv",
                                          "Item ID,Description,Department ID,Colour\r\n"
                                          "HT 50001,Claw hammer,10,red\r\n");
    Outcome r =
        Run({"post", "--import", import, "--layout", "CSV", "--quiet", "--exceptions", "PRICES"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = Run({"runs"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;  // the heading, this run and the company's seed
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(lines[1].find("prices\\x1b]0;owned\\x07"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("Colour"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("skipped"), std::string::npos) << lines[1];

    r = Run({"runs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nNot read      column Colour\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skippedColumns"), std::string::npos) << r.out;

    r = Run({"runs", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(run["run"], 2);
    EXPECT_EQ(run["skippedColumns"], nlohmann::json::array({"Colour"}));
    EXPECT_FALSE(run["options"].contains("skippedColumns")) << run["options"].dump();
    EXPECT_EQ(run["options"]["--header"], "yes");
    // The byte that is no UTF-8 stands as U+FFFD, the rest of the path as it is.
    EXPECT_EQ(run["import"], dir_.file("prices\x1b]0;owned\x07\xef\xbf\xbd.csv"));
}

INSTANTIATE_TEST_SUITE_P(Stores, Undo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "PostgreSQL" : "SQLite";
                         });

}  // namespace
}  // namespace itpost
