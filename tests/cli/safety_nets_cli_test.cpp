// itpost post's safety nets and its words for people and scripts: an import that does not look
// like its layout is refused (and --force posts it), --max-rejects stops a run, --json sums a
// run up for scripts, the key wait and --no-wait, the counters and the progress on a terminal,
// and the small texts of the end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/lock.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::ItpostOnTerminal;
using testing::Lines;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;

const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";
const std::string kDelFields = kExamples + "items-del.fld";
const std::string kSdfFields = kExamples + "items-sdf.fld";
const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/";

// An entry of the DEL layout of items-del.fld; department 99 does not exist, which rejects it.
std::string DelLine(const std::string& id, int department = 10) {
    return "\"" + id + "\",\"Item " + id + "\",\"\"," + std::to_string(department) +
           ",\"J\",\"each\",1,\"each\",1,\"each\",\"1.00\",\"2.00\",\"2.00\",\"2.00\",\"Y\",4410,"
           "\"\",\"\"\r\n";
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SafetyNets : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        ASSERT_EQ(Itpost(dir_, {"setup", "--data", data_, kExamples + "company.json"}).status, 0);
    }
    Outcome Post(const std::string& import, const std::string& layout, const std::string& fields,
                 const std::string& exceptions, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"post",     "--data",   data_,       "--import",
                                         import,     "--layout", layout,      "--exceptions",
                                         exceptions, "--date",   "2026-03-16"};
        if (!fields.empty()) args.insert(args.end(), {"--fields", fields});
        args.insert(args.end(), more.begin(), more.end());
        return Itpost(dir_, args);
    }
    std::vector<std::string> PostArgs(const std::string& import, const std::string& exceptions,
                                      std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "post",     "--data",   data_,          "--import", import,   "--layout",  "DEL",
            "--fields", kDelFields, "--exceptions", exceptions, "--date", "2026-03-16"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string Items() {
        const Outcome r = Itpost(dir_, {"dump", "--data", data_, "ICMASTER"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::string Data(const std::string& name) const { return data_ + "/" + name; }
    bool Exists(const std::string& name) const {
        std::error_code ec;
        return std::filesystem::exists(Data(name), ec);
    }

    TempDir dir_;
    std::string data_;
};

// ---- The layout check ------------------------------------------------------------------------

TEST_F(SafetyNets, AnImportOfAnotherLayoutIsRefusedAndForcePostsIt) {
    // The SDF sample with the commas of its descriptions made blanks.
    const auto NoCommas = [this](const std::string& path) {
        std::string bytes = ReadWholeFile(path);
        std::replace(bytes.begin(), bytes.end(), ',', ' ');
        return dir_.write("no-commas.sdf", bytes);
    };
    struct Case {
        std::string import, layout, fields;
        const char* hint;
        int forced;  // the exit status of the run with --force
        bool junk;   // and whether that run posts some of it (the rest is rejected)
    } cases[] = {
        // The two the user meets most: a comma-delimited file as SDF and the other way round.
        {kExamples + "items.csv", "SDF", kSdfFields,
         "this looks like a comma-delimited file: try --layout CSV or DEL", 1, true},
        {kExamples + "items.del", "SDF", kSdfFields, "try --layout CSV or DEL", 1, false},
        {kExamples + "items.sdf", "DEL", kDelFields,
         "this looks like a fixed-width file: try --layout SDF", 1, true},
        // A CSV file one of whose values holds a line break: as DEL, each half of that record
        // would be an entry, and the quoted texts with "" in them would be cut short.
        {kFixtures + "csv/sqlite3.csv", "DEL", kDelFields,
         "goes on over its line end, as values of a CSV file do", 1, true},
        // CSV's texts need no quotes: only lines without a delimiter tell a fixed-width file.
        {NoCommas(kExamples + "items.sdf"), "CSV", kSdfFields, "try --layout SDF", 1, false},
        // A file that is no workbook or worksheet: forced, its reader refuses it all the same.
        {kExamples + "items.csv", "XLSX", "", "it is a comma-delimited text file", 2, false},
        {kExamples + "items.csv", "TBX", kExamples + "items-tbx.fld",
         "does not look like a worksheet file (TBX)", 2, false},
        {kExamples + "items.xlsx", "ODS", "", "an XLSX workbook: try --layout XLSX", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.import + " as " + c.layout);
        // A company of its own: what a forced run posts is not taken for another's.
        TempDir fresh;
        data_ = fresh.file("company");
        ASSERT_EQ(Itpost(fresh, {"setup", "--data", data_, kExamples + "company.json"}).status, 0);
        const std::string before = Items();
        std::vector<std::string> more;
        if (c.layout == "CSV") more = {"--no-header"};
        const Outcome refused = Post(c.import, c.layout, c.fields, "REF", more);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(
            refused.err.find("itpost post: the import file " + c.import + " does not look like"),
            std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find(c.hint), std::string::npos) << refused.err;
        EXPECT_NE(
            refused.err.find("nothing was posted (--force posts it as " + c.layout + " anyway)"),
            std::string::npos)
            << refused.err;
        EXPECT_EQ(Items(), before) << "a refused import posted something";
        EXPECT_FALSE(Exists("REF.RPT"));
        EXPECT_TRUE(refused.out.empty()) << refused.out;  // the host never started

        more.push_back("--force");
        const Outcome forced = Post(c.import, c.layout, c.fields, "FORCED", more);
        EXPECT_EQ(forced.status, c.forced) << forced.err;
        EXPECT_EQ(forced.err.find("does not look like"), std::string::npos) << forced.err;
        // Forced, the entries were read (and posted when they passed the checks).
        if (c.forced == 1) {
            EXPECT_NE(forced.out.find("Note: You attempted to import"), std::string::npos)
                << forced.out;
        }
        EXPECT_EQ(Items() != before, c.junk);
    }
}

TEST_F(SafetyNets, EverySampleInItsOwnLayoutIsPosted) {
    struct Sample {
        std::string file;
        const char* layout;
        std::string fields;
        int status;  // each sample has rejected entries on purpose
    } samples[] = {
        {kExamples + "items.sdf", "SDF", kSdfFields, 1},
        {kExamples + "items.del", "DEL", kDelFields, 1},
        {kExamples + "items.tbx", "TBX", kExamples + "items-tbx.fld", 1},
        {kExamples + "items.csv", "CSV", "", 1},
        {kExamples + "items.xlsx", "XLSX", "", 1},
        // Lines of 3 of the description's 31 fields, few of them quoted, as a spreadsheet saves
        // them: every entry posts.
        {kFixtures + "del/items-short-calc.del", "DEL", kFixtures + "del/items-31.fld", 0},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const Outcome r = Post(s.file, s.layout, s.fields, "EXC", {"--dry-run"});
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_EQ(r.err.find("does not look like"), std::string::npos) << r.err;
    }
}

// ---- --max-rejects --------------------------------------------------------------------------

TEST_F(SafetyNets, MaxRejectsStopsTheRunWithItsFilesWholeAndExitTwo) {
    // Entries 2, 4 and 6 are rejected; a limit of 2 stops the run at entry 4.
    std::string lines;
    for (int i = 1; i <= 7; ++i) lines += DelLine("HT 70" + std::to_string(i), i % 2 ? 10 : 99);
    const std::string import = dir_.write("limit.del", lines);

    const Outcome r = Itpost(dir_, PostArgs(import, "LIM", {"--max-rejects", "2"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("itpost post: the run stopped after 2 rejected entries (--max-rejects 2) "
                         "at entry 4: the 2 entries posted before stay posted"),
              std::string::npos)
        << r.err;
    // Neither the summary note nor the end-of-run notice: the run did not end.
    EXPECT_EQ(r.out.find("Note: You attempted"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("The run is complete."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Items Posted: 2   Rejected: 2"), std::string::npos) << r.out;
    const std::string items = Items();
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(items.find("HT 70" + std::to_string(i)) != std::string::npos, i == 1 || i == 3)
            << "entry " << i;

    // The report ends with where the run stopped; the rejected entries file holds the two
    // rejected lines whole and its closing Ctrl-Z; the rejects file their two entries.
    const std::string report = ReadWholeFile(Data("LIM.RPT"));
    // Its last line, and the report ended as every report is, with its page's form feed.
    const std::string last =
        "The run stopped at entry 4: 2 entries rejected, the most allowed; the rest was not read.";
    ASSERT_GE(report.size(), last.size() + 2);
    EXPECT_EQ(report.substr(report.size() - last.size() - 2), last + "\n\f") << report;
    EXPECT_EQ(Count(report, "HT 702"), Count(report, "HT 704"));
    EXPECT_EQ(Count(report, "HT 706"), 0u);
    EXPECT_EQ(ReadWholeFile(Data("LIM.DEL")),
              DelLine("HT 702", 99) + DelLine("HT 704", 99) + "\x1A");
    EXPECT_EQ(Lines(ReadWholeFile(Data("LIM.ERR.jsonl"))), 3);  // its header and two entries

    // Without the limit, as before: the run reads to the end. A limit not reached changes
    // nothing.
    const Outcome all = Itpost(dir_, PostArgs(import, "ALL", {"--again"}));
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_NE(all.out.find(" Items Posted: 4   Rejected: 3"), std::string::npos) << all.out;
    const Outcome high = Itpost(dir_, PostArgs(import, "HIGH", {"--again", "--max-rejects", "3"}));
    EXPECT_EQ(high.status, 2) << high.err;  // the third is the most allowed
    const Outcome higher =
        Itpost(dir_, PostArgs(import, "HIGHER", {"--again", "--max-rejects", "4"}));
    EXPECT_EQ(higher.status, 1) << higher.err;
    EXPECT_NE(higher.out.find(" Items Posted: 4   Rejected: 3"), std::string::npos) << higher.out;

    // N is a positive number.
    for (const char* bad : {"0", "-1", "x"}) {
        const Outcome r2 = Itpost(dir_, PostArgs(import, "BAD", {"--max-rejects", bad}));
        EXPECT_EQ(r2.status, 2) << bad;
        EXPECT_NE(r2.err.find("--max-rejects"), std::string::npos) << r2.err;
    }
}

TEST_F(SafetyNets, MaxRejectsInATrialKeepsNothing) {
    const std::string import =
        dir_.write("trial.del", DelLine("HT 801") + DelLine("HT 802", 99) + DelLine("HT 803"));
    const std::string before = Items();
    const Outcome r = Itpost(dir_, PostArgs(import, "TRY", {"--dry-run", "--max-rejects", "1"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("at entry 2: nothing was posted"), std::string::npos) << r.err;
    EXPECT_EQ(Items(), before);
}

// ---- --json ---------------------------------------------------------------------------------

TEST_F(SafetyNets, JsonSumsTheRunUpAgainstItsCountersAndIsAllThereIsOnStandardOutput) {
    // Two new items, one existing one updated (HT 1001 is the company's), two rejected.
    const std::string import =
        dir_.write("json.del", DelLine("HT 901") + DelLine("HT 902", 99) + DelLine("HT 1001") +
                                   DelLine("HT 903") + DelLine("HT 904", 99));
    const Outcome r = Itpost(dir_, PostArgs(import, "JS", {"--json"}));
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(Lines(r.out), 1) << r.out;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    std::set<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.insert(key);
    EXPECT_EQ(keys,
              (std::set<std::string>{"read", "posted", "rejected", "created", "updated", "trial",
                                     "files", "skippedColumns", "seconds", "exitStatus"}));
    EXPECT_EQ(j["read"], 5);
    EXPECT_EQ(j["posted"], 3);
    EXPECT_EQ(j["rejected"], 2);
    EXPECT_EQ(j["created"], 2);
    EXPECT_EQ(j["updated"], 1);
    EXPECT_EQ(j["trial"], false);
    EXPECT_EQ(j["exitStatus"], r.status);
    EXPECT_TRUE(j["seconds"].is_number());
    EXPECT_GE(j["seconds"].get<double>(), 0.0);
    EXPECT_EQ(j["files"], (nlohmann::json{{"report", Data("JS.RPT")},
                                          {"rejectedEntries", Data("JS.DEL")},
                                          {"rejects", Data("JS.ERR.jsonl")}}));
    // The screen and the notes went to standard error, and they agree with it.
    EXPECT_NE(r.err.find(" Items Posted: 3   Rejected: 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 5 entries were not posted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Entries that created items: 2; that updated existing items: 1."),
              std::string::npos)
        << r.err;

    // Everything posted: no file written. A trial says so.
    const std::string clean = dir_.write("clean.del", DelLine("HT 905"));
    const Outcome trial = Itpost(dir_, PostArgs(clean, "JT", {"--json", "--dry-run"}));
    EXPECT_EQ(trial.status, 0) << trial.err;
    const nlohmann::json t = nlohmann::json::parse(trial.out);
    EXPECT_EQ(t["read"], 1);
    EXPECT_EQ(t["posted"], 1);
    EXPECT_EQ(t["created"], 1);
    EXPECT_EQ(t["trial"], true);
    EXPECT_EQ(t["files"], nlohmann::json::object());
    EXPECT_EQ(t["exitStatus"], 0);

    // A refused run and a run stopped by --max-rejects are summed up too, with their status.
    const Outcome refused =
        Itpost(dir_, {"post", "--data", data_, "--import", kExamples + "items.csv", "--layout",
                      "SDF", "--fields", kSdfFields, "--exceptions", "JR", "--json"});
    EXPECT_EQ(refused.status, 2);
    const nlohmann::json f = nlohmann::json::parse(refused.out);
    EXPECT_EQ(f["exitStatus"], 2);
    EXPECT_EQ(f["read"], 0);
    EXPECT_EQ(f["files"], nlohmann::json::object());
    EXPECT_NE(refused.err.find("does not look like"), std::string::npos);
    const Outcome stopped =
        Itpost(dir_, PostArgs(import, "JM", {"--json", "--again", "--max-rejects", "1"}));
    const nlohmann::json m = nlohmann::json::parse(stopped.out);
    EXPECT_EQ(m["exitStatus"], 2);
    EXPECT_EQ(m["read"], 2);
    EXPECT_EQ(m["rejected"], 1);
    EXPECT_EQ(m["files"]["report"], Data("JM.RPT"));
}

// Every run with exit status 2 says why in its summary: "error", the message said on standard
// error, and the word for its kind, "refusal" when nothing was posted because the run was
// refused, "failure" when a run that started failed.
TEST_F(SafetyNets, JsonSaysWhyARunWasRefusedOrFailed) {
    const std::string once = dir_.write("once.del", DelLine("HT 801"));
    ASSERT_EQ(Itpost(dir_, PostArgs(once, "ONCE")).status, 0);
    // A run stopped by --max-rejects is a run of its import that did not reach its end.
    const std::string stops = dir_.write("stops.del", DelLine("HT 802", 99) + DelLine("HT 803"));
    ASSERT_EQ(Itpost(dir_, PostArgs(stops, "STOP", {"--max-rejects", "1"})).status, 2);
    const std::string fresh = dir_.write("fresh.del", DelLine("HT 804"));
    // A company whose postings its calendar refuses at the start.
    TempDir other;
    nlohmann::json notReady = nlohmann::json::parse(ReadWholeFile(kExamples + "company.json"));
    notReady["glStatus"]["ready"] = false;
    const std::string notReadyData = other.file("company");
    ASSERT_EQ(
        Itpost(other, {"setup", "--data", notReadyData, other.write("c.json", notReady.dump())})
            .status,
        0);
    std::vector<std::string> refusedStart = PostArgs(fresh, "NR", {"--json"});
    refusedStart[2] = notReadyData;

    struct Case {
        const char* kind;  // the refusal's word, or the failure's
        bool refusal;
        std::vector<std::string> args;
        std::string error;  // how the message starts
    };
    const Case cases[] = {
        {"company", true, PostArgs(fresh, "CO", {"--json", "--store", "sqlite"}),
         ""},  // replaced below
        {"usage", true, PostArgs(fresh, "US", {"--json", "--sheet", "2"}),
         "--sheet is for a workbook"},
        {"files",
         true,
         {"post", "--data", data_, "--import", fresh, "--layout", "DEL", "--fields",
          dir_.file("none.fld"), "--exceptions", "FI", "--json"},
         "cannot read the field description file"},
        {"layout",
         true,
         {"post", "--data", data_, "--import", kExamples + "items.csv", "--layout", "SDF",
          "--fields", kSdfFields, "--exceptions", "LA", "--json"},
         "the import file " + kExamples + "items.csv does not look like a fixed-width (SDF) file"},
        {"already-posted", true, PostArgs(once, "ONCE", {"--json"}),
         "once.del was posted to its end"},
        {"stopped-run", true, PostArgs(stops, "STOP", {"--json"}), "STOP: a run of stops.del"},
        {"resume", true, PostArgs(fresh, "RE", {"--json", "--resume"}),
         "RE: no run of fresh.del under this exceptions name stopped"},
        {"lock", true, PostArgs(fresh, "LO", {"--json"}), "another posting holds the company"},
        {"start-checks", true, refusedStart,
         "the posting run did not start: General Ledger is not ready for use."},
        {"max-rejects", false,
         PostArgs(dir_.write("max.del", DelLine("HT 805", 99)), "MR",
                  {"--json", "--max-rejects", "1"}),
         "the run stopped after 1 rejected entry (--max-rejects 1)"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.kind);
        if (std::string(c.kind) == "company") {
            c.args[2] = dir_.file("no-company");
            c.error = "the data directory " + dir_.file("no-company") + " does not exist";
        }
        std::unique_ptr<HostLocks> held;
        if (std::string(c.kind) == "lock") {
            held = std::make_unique<HostLocks>(data_);
            ASSERT_TRUE(held->acquire(0, 0, 2));
        }
        const std::string before = Items();
        const Outcome r = Itpost(dir_, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        ASSERT_EQ(Lines(r.out), 1) << r.out << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["exitStatus"], 2);
        EXPECT_EQ(j.value(c.refusal ? "refusal" : "failure", ""), c.kind) << j.dump();
        EXPECT_FALSE(j.contains(c.refusal ? "failure" : "refusal")) << j.dump();
        const std::string error = j.value("error", "");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // The message is the one said for people, without its prefix.
        if (std::string(c.kind) != "start-checks") {
            EXPECT_NE(r.err.find("itpost post: " + error + "\n"), std::string::npos) << r.err;
        }
        if (c.refusal) {
            EXPECT_EQ(Items(), before) << "a refused run posted something";
        }
    }
    // A run that ends well says no error.
    const Outcome ok =
        Itpost(dir_, PostArgs(dir_.write("ok.del", DelLine("HT 806")), "OK", {"--json"}));
    EXPECT_EQ(ok.status, 0) << ok.err;
    const nlohmann::json j = nlohmann::json::parse(ok.out);
    EXPECT_FALSE(j.contains("error") || j.contains("refusal") || j.contains("failure")) << ok.out;
}

// ---- The terminal: progress, Items checked, the key wait and --no-wait -----------------------

TEST_F(SafetyNets, OnATerminalTheCountersShowTheProgressAndTheNoteWaitsForAKey) {
    const std::string import =
        dir_.write("term.del", DelLine("HT 601") + DelLine("HT 602", 99) + DelLine("HT 603"));
    const testing::TerminalOutcome r = ItpostOnTerminal(dir_, PostArgs(import, "TRM"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The counters line in place, with the share of the file read: all of it at the end.
    EXPECT_NE(r.out.find("\r Items Posted: 2   Rejected: 1   100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/s"), std::string::npos) << r.out;
    // The summary note waited for a key, which was typed.
    EXPECT_EQ(r.keysTyped, 1) << r.out;
    EXPECT_EQ(Count(r.out, "Press any key"), 1u) << r.out;

    // A trial's counters say what a trial does.
    const testing::TerminalOutcome trial =
        ItpostOnTerminal(dir_, PostArgs(import, "TRT", {"--dry-run"}));
    EXPECT_EQ(trial.status, 1) << trial.out;
    EXPECT_NE(trial.out.find("\r Items checked: 3   Rejected: 1   100%"), std::string::npos)
        << trial.out;
    EXPECT_EQ(trial.out.find("Items Posted"), std::string::npos) << trial.out;

    // Output that is no terminal keeps its plain counters, without progress.
    const Outcome plain = Itpost(dir_, PostArgs(import, "PLN", {"--again"}));
    EXPECT_NE(plain.out.find("\n Items Posted: 2   Rejected: 1\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find('%'), std::string::npos) << plain.out;
}

TEST_F(SafetyNets, NoWaitAndItsEnvironmentVariableSkipTheKeyWait) {
    const std::string import = dir_.write("wait.del", DelLine("HT 611") + DelLine("HT 612", 99));
    struct Case {
        const char* what;
        std::vector<std::string> more;
        std::vector<std::string> env;
        int keys;
    } cases[] = {
        {"--no-wait", {"--no-wait"}, {}, 0},
        {"ITPOST_NO_WAIT=1", {}, {"ITPOST_NO_WAIT=1"}, 0},
        {"ITPOST_NO_WAIT=yes", {}, {"ITPOST_NO_WAIT=yes"}, 0},
        {"ITPOST_NO_WAIT=0 waits", {}, {"ITPOST_NO_WAIT=0"}, 1},
        {"ITPOST_NO_WAIT empty waits", {}, {"ITPOST_NO_WAIT="}, 1},
        {"--json does not wait", {"--json"}, {}, 0},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more = c.more;
        more.push_back("--again");
        const testing::TerminalOutcome r =
            ItpostOnTerminal(dir_, PostArgs(import, "W" + std::to_string(++run), more), c.env);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.keysTyped, c.keys) << r.out;
        // The note is shown all the same.
        EXPECT_NE((r.out + r.err).find("Note: You attempted to import 2"), std::string::npos)
            << r.out << r.err;
    }
}

// ---- The small texts --------------------------------------------------------------------------

TEST_F(SafetyNets, TheEndOfARunSaysWhatHappenedInFewWords) {
    // One of six rejected: "was"; two of six: "were".
    std::string six;
    for (int i = 1; i <= 6; ++i) six += DelLine("HT 50" + std::to_string(i), i == 6 ? 99 : 10);
    const Outcome one = Itpost(dir_, PostArgs(dir_.write("one.del", six), "ONE"));
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.out.find("\n1 of 6 entries was not posted; 'itpost exceptions --data " + data_ +
                           " ONE' shows them.\n"),
              std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("Entries that created items: 5; that updated existing items: 0.\n"),
              std::string::npos)
        << one.out;
    six.replace(six.find(",10,"), 4, ",99,");
    const Outcome two = Itpost(dir_, PostArgs(dir_.write("two.del", six), "TWO"));
    EXPECT_NE(two.out.find("\n2 of 6 entries were not posted"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("Entries that created items: 0; that updated existing items: 4.\n"),
              std::string::npos)
        << two.out;

    // A trial says TRIAL RUN when it starts and once when it has ended; its counters say
    // checked.
    const Outcome trial = Itpost(dir_, PostArgs(dir_.write("t.del", six), "TRL", {"--dry-run"}));
    EXPECT_EQ(Count(trial.out, "TRIAL RUN - nothing will be posted"), 1u) << trial.out;
    EXPECT_EQ(Count(trial.out, "TRIAL RUN - nothing was posted"), 1u) << trial.out;
    EXPECT_NE(trial.out.find(" Items checked: 6   Rejected: 2\n"), std::string::npos) << trial.out;
    EXPECT_NE(trial.out.find("Entries that would have created items: 0; that would have updated "
                             "existing items: 4.\n"),
              std::string::npos)
        << trial.out;

    // "The run is complete." when it is, never after a refused import.
    const Outcome whole = Itpost(dir_, PostArgs(dir_.write("whole.del", DelLine("HT 521")), "WHL"));
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(Count(whole.out, "The run is complete."), 1u) << whole.out;
    const Outcome refused =
        Post(kExamples + "items.csv", "TBX", kExamples + "items-tbx.fld", "RFS", {"--force"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find("is not a worksheet file"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("The run is complete"), std::string::npos) << refused.out;

    // -q is --quiet.
    for (const char* quiet : {"-q", "--quiet"}) {
        const Outcome q = Itpost(
            dir_, PostArgs(dir_.write("q.del", DelLine("HT 531")),
                           std::string("Q") + (quiet[1] == 'q' ? "1" : "2"), {quiet, "--again"}));
        EXPECT_EQ(q.status, 0) << quiet << q.err;
        EXPECT_EQ(q.out, "") << quiet;
    }
}

TEST(SafetyNetsHelp, SetupAndDumpHaveTheirOwnExitStatusNotPosts) {
    TempDir dir;
    for (const char* command : {"setup", "dump"}) {
        SCOPED_TRACE(command);
        const Outcome r = Itpost(dir, std::string(command) + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("every entry"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("rejected"), std::string::npos) << r.out;
    }
    const Outcome top = Itpost(dir, "--help");
    EXPECT_NE(
        top.out.find("Exit status: 0 done, 1 'itpost post' rejected some entries, 2 failure."),
        std::string::npos)
        << top.out;
    const Outcome post = Itpost(dir, "post --help");
    for (const char* option :
         {"-q,", "--quiet", "--no-wait", "ITPOST_NO_WAIT", "--json", "--max-rejects", "--force"})
        EXPECT_NE(post.out.find(option), std::string::npos) << option << "\n" << post.out;
}

}  // namespace
}  // namespace itpost
