// itpost post --dry-run on the sample imports, as a user runs it: every company file is byte for
// byte what it was (itpost dump --raw before and after), the exit status, the report, the
// rejected entries file and the rejects file are those of the real run on a copy of the company
// but for the trial's own line, on SQLite and on PostgreSQL; and itpost exceptions --json sums
// up the rejects file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using nlohmann::json;
using testing::TempDir;

using testing::Itpost;
using testing::Outcome;

// The lines stay unparsed text, so comparing two of them is a comparison byte for byte. Blank
// lines are kept, which the report check relies on.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

const char* const kFiles[] = {"ICMASTER", "ICAUX",    "ICQTY",    "ICDEPT",  "ICBUYER",
                              "ICLOC",    "ICSTATUS", "GLSTATUS", "GLFINCAL"};

struct Case {
    const char* name;
    const char* layout;
    const char* import;
    const char* fields;
    bool postgres;
};

// Each test gets two companies set up from the same description. One takes the trial and the other
// the real run, so the real run starts from a state that no trial has touched.
class TrialCli : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (GetParam().postgres) {
            ITPOST_REQUIRE_PG();
            // Each company has a schema of its own; with a shared one, the two runs would work on
            // the same records. For SQLite both pointers stay null, so they may be dereferenced
            // only when postgres is set.
            for (auto* s : {&trialSchema_, &realSchema_}) {
                *s = std::make_unique<testing::PgSchema>();
                ASSERT_TRUE((*s)->ok()) << (*s)->error();
            }
        }
        trial_ = dir_.file("trial");
        real_ = dir_.file("real");
        for (const std::string* data : {&trial_, &real_}) {
            std::vector<std::string> args = {"setup", "--data", *data,
                                             ITPOST_SOURCE_DIR "/examples/company.json"};
            // Position 3 is just after the data path, so the option and its value go in before the
            // description file: setup, --data, path, --store, connection, company.json.
            if (GetParam().postgres)
                args.insert(
                    args.begin() + 3,
                    {"--store", (data == &trial_ ? trialSchema_ : realSchema_)->connection()});
            const Outcome r = Itpost(dir_, args);
            // A fatal failure in SetUp keeps the test body from running on a company that was not
            // set up.
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }

    // Both runs get the same arguments but for the data directory and --dry-run. The fixed date
    // keeps the results independent of the day the test runs. The outcome is returned unchecked,
    // since exit status 1 is expected here.
    Outcome Post(const std::string& data, bool dryRun) {
        std::vector<std::string> args = {"post",
                                         "--data",
                                         data,
                                         "--import",
                                         std::string(ITPOST_SOURCE_DIR "/") + GetParam().import,
                                         "--layout",
                                         GetParam().layout,
                                         "--fields",
                                         std::string(ITPOST_SOURCE_DIR "/") + GetParam().fields,
                                         "--exceptions",
                                         "EXC",
                                         "--date",
                                         "2026-03-16"};
        if (dryRun) args.push_back("--dry-run");
        return Itpost(dir_, args);
    }

    // itpost dump --raw of every company file.
    std::string DumpAll(const std::string& data) {
        std::string all;
        for (const char* file : kFiles) {
            const Outcome r = Itpost(dir_, {"dump", "--data", data, file, "--raw"});
            EXPECT_EQ(r.status, 0) << file << ": " << r.err;
            // The file name goes before each dump, so that records are tied to the file they came
            // from when the texts are compared.
            all += std::string(file) + "\n" + r.out;
        }
        return all;
    }

    // The report's lines, the run's time of day on the header (HH:MM) left out.
    std::vector<std::string> Report(const std::string& data) {
        // The temporary directory's read takes a name relative to that directory, so its path and
        // the slash after it are cut off: with the directory /tmp/x, /tmp/x/trial becomes trial,
        // and trial/EXC.RPT is read.
        std::vector<std::string> lines =
            Lines(dir_.read(data.substr(dir_.path().size() + 1) + "/EXC.RPT"));
        // The time is the last five characters of the third line. The two runs can fall in
        // different minutes, so leaving it in would make the comparison fail now and then.
        if (lines.size() > 2 && lines[2].size() >= 5) lines[2].resize(lines[2].size() - 5);
        return lines;
    }

    std::string Read(const std::string& data, const std::string& name) {
        return dir_.read(data.substr(dir_.path().size() + 1) + "/" + name);
    }

    // Members are destroyed in reverse order, so the schemas go before the directory that holds
    // the companies using them.
    TempDir dir_;
    std::unique_ptr<testing::PgSchema> trialSchema_, realSchema_;
    std::string trial_, real_;
};

TEST_P(TrialCli, LeavesTheStoreAsItWasAndFilesWhatTheRealRunFiles) {
    const std::string before = DumpAll(trial_);
    // Without this check, two dumps that both came out empty would compare as equal and the test
    // would prove nothing.
    ASSERT_TRUE(Has(before, "\"raw\"")) << before.substr(0, 400);
    const Outcome trial = Post(trial_, true);
    EXPECT_EQ(DumpAll(trial_), before);

    const Outcome real = Post(real_, false);
    EXPECT_EQ(trial.status, real.status) << trial.err << real.err;
    EXPECT_EQ(real.status, 1) << real.err;  // every sample rejects some entries
    EXPECT_NE(DumpAll(real_), before);      // the real run posts (and stamps its date)

    // What the user is told.
    EXPECT_TRUE(Has(trial.out, "TRIAL RUN - nothing will be posted")) << trial.out;
    EXPECT_TRUE(Has(trial.out, "TRIAL RUN - nothing was posted")) << trial.out;
    EXPECT_TRUE(Has(trial.out, "Trial run: ")) << trial.out;
    EXPECT_TRUE(Has(trial.out, "would be posted")) << trial.out;
    EXPECT_FALSE(Has(trial.out, "could not hold the whole trial")) << trial.out;
    EXPECT_FALSE(Has(real.out, "TRIAL")) << real.out;

    std::vector<std::string> report = Report(trial_);
    const std::vector<std::string> realReport = Report(real_);
    ASSERT_FALSE(report.empty());
    // The trial's line takes the place of a line that is empty in the real report and adds none.
    // Clearing it must therefore make the two reports equal, line for line.
    EXPECT_EQ(report[0], std::string(24, ' ') + "TRIAL RUN - nothing was posted");
    report[0].clear();
    EXPECT_EQ(report, realReport);
    for (const char* file : {"EXC.DEL", "EXC.SDF"})
        EXPECT_EQ(Read(trial_, file), Read(real_, file));

    std::vector<std::string> rejects = Lines(Read(trial_, "EXC.ERR.jsonl"));
    std::vector<std::string> realRejects = Lines(Read(real_, "EXC.ERR.jsonl"));
    // The first line is the header, so more than one line means that at least one error is there
    // to compare.
    ASSERT_GT(rejects.size(), 1u);
    ASSERT_EQ(rejects.size(), realRejects.size());
    json header = json::parse(rejects[0]), realHeader = json::parse(realRejects[0]);
    EXPECT_EQ(header["trial"], true);
    EXPECT_EQ(realHeader["trial"], false);
    // With the trial mark levelled, the headers must agree in every other member. A member that
    // varies from run to run, such as a time of day, would fail here.
    header["trial"] = false;
    EXPECT_EQ(header, realHeader);
    for (std::size_t i = 1; i < rejects.size(); ++i) EXPECT_EQ(rejects[i], realRejects[i]);
}

// The name becomes part of the test's name, where gtest accepts letters, digits and underscores,
// and it must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Samples, TrialCli,
    ::testing::Values(Case{"DEL", "DEL", "examples/items.del", "examples/items-del.fld", false},
                      Case{"SDF", "SDF", "examples/items.sdf", "examples/items-sdf.fld", false},
                      Case{"TBX", "TBX", "examples/items.tbx", "examples/items-tbx.fld", false},
                      Case{"DEL_PostgreSQL", "DEL", "examples/items.del", "examples/items-del.fld",
                           true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The summary for scripts: the header, the number of rejected entries and of errors, and the
// errors counted by message, as the rejects file holds them.
TEST(ExceptionsJson, SumsUpTheRejectsFile) {
    TempDir dir;
    const std::string data = dir.file("company");
    Outcome r = Itpost(dir, {"setup", "--data", data, ITPOST_SOURCE_DIR "/examples/company.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--json"});
    EXPECT_EQ(r.status, 2);  // no run yet
    EXPECT_TRUE(Has(r.err, "there is no rejects file")) << r.err;

    r = Itpost(dir, {"post", "--data", data, "--import", ITPOST_SOURCE_DIR "/examples/items.del",
                     "--layout", "DEL", "--fields", ITPOST_SOURCE_DIR "/examples/items-del.fld",
                     "--exceptions", "EXC", "--quiet"});
    ASSERT_EQ(r.status, 1) << r.err;
    r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json summary = json::parse(r.out);

    const std::vector<std::string> lines = Lines(dir.read("company/EXC.ERR.jsonl"));
    ASSERT_GT(lines.size(), 1u);
    std::set<int> entries;
    std::map<std::pair<int, int>, int> counts;
    std::size_t errors = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const json e = json::parse(lines[i]);
        if (e["type"] != "error") continue;  // the run's closing counts
        ++errors;
        entries.insert(e["entry"].get<int>());
        ++counts[{e["group"].get<int>(), e["number"].get<int>()}];
    }
    EXPECT_EQ(summary["file"], data + "/EXC.ERR.jsonl");
    EXPECT_EQ(summary["header"], json::parse(lines[0]));
    EXPECT_EQ(summary["rejectedEntries"], 6);  // the sample's six rejected entries
    EXPECT_EQ(summary["rejectedEntries"], entries.size());
    EXPECT_EQ(summary["errors"], errors);
    // The run read its import to its end: its counts close the file and the summary.
    EXPECT_EQ(summary["run"], json::parse(R"({"read":11,"posted":5,"created":4,"updated":1,
                                              "rejected":6,"noted":0})"));
    EXPECT_EQ(json::parse(lines.back())["type"], "end");
    ASSERT_EQ(summary["messages"].size(), counts.size());
    auto expected = counts.begin();
    for (const json& m : summary["messages"]) {
        EXPECT_EQ(m["group"], expected->first.first);
        EXPECT_EQ(m["number"], expected->first.second);
        EXPECT_EQ(m["count"], expected->second);
        ++expected;
    }
    // Each message is given by its catalogue text, what differs from entry to entry as %1, %2.
    bool sawDepartment = false, sawUnreadable = false;
    for (const json& m : summary["messages"]) {
        if (m["group"] == 3 && m["number"] == 31) {
            sawDepartment = true;
            EXPECT_EQ(m["text"], "There is no department with this department ID.");
        }
        if (m["group"] == 8 && m["number"] == 10) {
            sawUnreadable = true;
            EXPECT_EQ(m["text"], "Entry %1: the value of field %2 could not be read.");
        }
    }
    EXPECT_TRUE(sawDepartment && sawUnreadable) << summary.dump(2);

    // A file that is not one is said, not summed up.
    dir.write("company/BAD.ERR.jsonl", lines[0] + "\n{\"type\":\"error\",\"entry\":\n");
    r = Itpost(dir, {"exceptions", "--data", data, "BAD", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "line 2")) << r.err;
}

}  // namespace
}  // namespace itpost
