// The run journal as a user meets it: the same import posted to its end a second time is refused
// (wherever its file lies now) unless --again says it is meant; a run after one of the same
// import and exceptions name that stopped before its end is refused unless --restart (or
// --again) says so; a trial is never journaled; a changed file is another import.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;

const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";
const std::string kDelFields = ITPOST_SOURCE_DIR "/examples/items-del.fld";

class RunJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        ASSERT_EQ(Itpost(dir_, {"setup", "--data", data_, kExamples + "company.json"}).status, 0);
    }
    Outcome Post(const std::string& import, const std::string& exceptions,
                 std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "post",     "--data",   data_,          "--import", import,   "--layout",   "DEL",
            "--fields", kDelFields, "--exceptions", exceptions, "--date", "2026-03-16", "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return Itpost(dir_, args);
    }
    std::string Items() {
        const Outcome r = Itpost(dir_, {"dump", "--data", data_, "ICMASTER"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    TempDir dir_;
    std::string data_;
};

TEST_F(RunJournal, ASecondPostingOfTheSameImportIsRefusedUnlessAgain) {
    const std::string import = kExamples + "items.del";
    ASSERT_EQ(Post(import, "EXC").status, 1);
    const std::string items = Items();

    // The same file, and a copy of it elsewhere under another name: the same import.
    const std::string copy = dir_.write("copy.del", ReadWholeFile(import));
    for (const std::string& again : {import, copy}) {
        const Outcome r = Post(again, "OTHER");
        EXPECT_EQ(r.status, 2) << again << "\n" << r.err;
        for (const char* says : {"was posted to its end on ", "under EXC", " entries posted)",
                                 "--again posts it anyway", "nothing was posted"})
            EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
        EXPECT_EQ(Items(), items) << "a refused run posted something";
    }
    // A trial is never refused for it, and --again posts it.
    EXPECT_EQ(Post(import, "TRIAL", {"--dry-run"}).status, 1);
    EXPECT_EQ(Post(import, "AGAIN", {"--again"}).status, 1);
    // An import whose every entry was rejected posted nothing: once the company is mended it
    // posts again without --again.
    const std::string rejected =
        dir_.write("rejected.del", "\"HT 8801\",\"Widget\",\"\",99,\"J\"\r\n");
    EXPECT_EQ(Post(rejected, "REJ").status, 1);
    EXPECT_EQ(Post(rejected, "REJ2").status, 1) << "refused though nothing was posted";
    // A file that changed is another import.
    const std::string changed =
        dir_.write("changed.del", ReadWholeFile(import) + "\"HT 7777\"\r\n");
    EXPECT_EQ(Post(changed, "CHANGED").status, 1);
}

TEST_F(RunJournal, ARunAfterOneThatStoppedIsRefusedUnlessRestart) {
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "\"HT " + std::to_string(20000 + i) + "\",\"Widget\",\"T\",10,\"J\"\r\n";
    const std::string import = dir_.write("big.del", lines);
    const std::string fields = dir_.write("big.fld",
                                          "ItemID,21\nDescription,40\nItemType,1\n"
                                          "DepartmentID,4\nBuyerID,1\n");
    auto post = [&](const std::string& exceptions, std::vector<std::string> more) {
        std::vector<std::string> args = {"post", "--data",       data_,      "--import",
                                         import, "--layout",     "DEL",      "--fields",
                                         fields, "--exceptions", exceptions, "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // A run killed while it posts.
    const pid_t pid = testing::StartItpost(dir_, "killed", post("EXC", {}));
    for (int i = 0; i < 2000 && Items().size() < 2000; ++i) ::usleep(5000);
    ::kill(pid, SIGKILL);
    testing::FinishItpost(dir_, "killed", pid);

    Outcome r = Itpost(dir_, post("EXC", {}));
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char* says : {"EXC: a run of big.del (from ", " of its entries (", " posted) on ",
                             "--resume goes on from entry ", "--restart posts it from the start",
                             "nothing was posted"})
        EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
    // --restart posts it to the end; after that, it is an import posted before.
    r = Itpost(dir_, post("EXC", {"--restart"}));
    EXPECT_EQ(r.status, 0) << r.err;
    r = Itpost(dir_, post("EXC", {"--restart"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("was posted to its end"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace itpost
