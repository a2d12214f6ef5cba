// Every message of itpost reaches its stream in one write: its prefix, its text and its line end
// (a message of several lines with all of them), so that a process killed while it speaks
// leaves the whole message or none of it. The runs below speak into sockets of packets, which
// keep each write apart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::ItpostWrites;
using testing::TempDir;
using testing::Writes;

std::string Shown(const std::vector<std::string>& writes) {
    std::string text;
    for (const std::string& w : writes) text += "[" + w + "]";
    return text;
}

// Each write is a whole line or lines (an empty one parts texts), never a prefix alone.
void ExpectWholeLines(const std::vector<std::string>& writes) {
    for (const std::string& w : writes) {
        EXPECT_FALSE(w.empty());
        EXPECT_EQ(w.back(), '\n') << "a write that is not a whole line: [" << w << "] of "
                                  << Shown(writes);
    }
}

TEST(MessageWrites, EachMessageIsOneWriteWithItsPrefix) {
    TempDir dir;
    const std::string items = std::string(ITPOST_SOURCE_DIR) + "/examples/items.csv";
    dir.write("bad.json", "{\"x\": 1}");
    // A company whose postings are refused at their start, explained over several lines.
    nlohmann::ordered_json notReady = testing::ExampleCompany();
    notReady["glStatus"]["ready"] = false;
    dir.write("not-ready.json", notReady.dump());
    dir.write("good.json", testing::ExampleCompany().dump());
    ASSERT_EQ(Itpost(dir, {"setup", "--data", dir.file("good"), dir.file("good.json")}).status, 0);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string prefix;  // how the one write of the message starts
        std::string holds;   // and what else it holds
    };
    const std::string none = dir.file("none");
    const Case cases[] = {
        {"a refused command line",
         {"post", "--bogus"},
         2,
         "itpost post: unknown command, option or argument: --bogus",
         "(try 'itpost post --help')\n"},
        {"post without a data directory",
         {"post", "--data", none, "--import", items, "--layout", "CSV", "--exceptions", "E"},
         2,
         "itpost post: the data directory " + none + " does not exist",
         "COMPANY.json')\n"},
        {"check without a data directory",
         {"check", "--data", none},
         2,
         "itpost check: the data directory " + none + " does not exist",
         "COMPANY.json')\n"},
        {"dump without a data directory",
         {"dump", "--data", none, "ICMASTER"},
         2,
         "itpost dump: the data directory " + none + " does not exist\n",
         ""},
        {"exceptions without a data directory",
         {"exceptions", "--data", none, "E"},
         2,
         "itpost exceptions: the data directory " + none + " does not exist\n",
         ""},
        {"a description set-up refuses, in two lines",
         {"setup", "--data", dir.file("bad"), dir.file("bad.json")},
         2,
         "itpost setup: " + dir.file("bad.json") + ": x: unknown key",
         ")\nitpost setup: nothing was written\n"},
        {"set-up's warnings, the conditions a posting would not meet with them",
         {"setup", "--data", dir.file("not-ready"), dir.file("not-ready.json")},
         0,
         "itpost setup: warning: a posting would be refused at its start:\n  REFUSED  G/L status",
         "\nitpost setup: the company is set up all the same;"},
        {"a posting refused at its start, and why",
         {"post", "--data", dir.file("not-ready"), "--import", items, "--layout", "CSV",
          "--exceptions", "E", "--date", "2026-03-16"},
         2,
         "itpost post: why:\n  REFUSED  G/L status: General Ledger is not ready for use",
         "\"glStatus\" section"},
        {"a run for scripts, whose screen goes to standard error",
         {"post", "--data", dir.file("good"), "--import", items, "--layout", "CSV", "--exceptions",
          "E", "--date", "2026-03-16", "--json"},
         1,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Writes w = ItpostWrites(c.args);
        EXPECT_EQ(w.status, c.status) << Shown(w.err);
        ASSERT_FALSE(w.err.empty());
        ExpectWholeLines(w.err);
        ExpectWholeLines(w.out);
        if (c.prefix.empty()) {
            // The summary for scripts is one write too, and the only one on standard output.
            ASSERT_EQ(w.out.size(), 1u) << Shown(w.out);
            EXPECT_EQ(w.out[0].rfind("{\"read\":", 0), 0u) << w.out[0];
            continue;
        }
        bool found = false;
        for (const std::string& one : w.err)
            found = found || (one.rfind(c.prefix, 0) == 0 &&
                              one.find(c.holds, c.prefix.size()) != std::string::npos);
        EXPECT_TRUE(found) << "no one write of " << c.prefix << " ... " << c.holds << " in "
                           << Shown(w.err);
    }
}

}  // namespace
}  // namespace itpost
