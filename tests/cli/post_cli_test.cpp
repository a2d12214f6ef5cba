// The itpost command line as a user meets it: help, errors in the command line, and the checks
// made before a run starts.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/records/store.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Lines;
using testing::Outcome;

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

TEST(Cli, HelpShowsTheExampleAndExitsZero) {
    TempDir dir;
    const Outcome top = Itpost(dir, "--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("itpost post --data company --import examples/items.csv --layout CSV"),
              std::string::npos)
        << top.out;
    for (const char* command : {"setup", "post", "dump", "exceptions"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;

    const Outcome post = Itpost(dir, "post --help");
    EXPECT_EQ(post.status, 0);
    for (const char* part :
         {"Examples:", "itpost post --data company --import items.csv --layout CSV",
          "itpost post --data company --import items.del --layout DEL", "--fields",
          "--exceptions", "--date", "YYYY-MM-DD", "CSV|XLSX|ODS|DIF|SDF|DEL|TBX", "--sheet", "--delimiter",
          "--no-header", "--decimal-comma", "--encoding", "--cut-long-texts",
          "Exit status:", "0  every entry was posted",
          "1  the run ended, but some entries were rejected", "2  the run could not start"})
        EXPECT_NE(post.out.find(part), std::string::npos) << part << "\n" << post.out;
    EXPECT_TRUE(post.err.empty());
}

TEST(Cli, VersionExitsZero) {
    TempDir dir;
    const Outcome r = Itpost(dir, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("itpost ", 0), 0u) << r.out;
    // The libraries it runs with, as they name themselves, and the build type.
    EXPECT_NE(r.out.find(std::string("SQLite ") + sqlite3_libversion()), std::string::npos)
        << r.out;
    const int pq = PQlibVersion();
    EXPECT_NE(r.out.find("libpq " + std::to_string(pq / 10000) + "." +
                         std::to_string(pq % 10000)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("build type "), std::string::npos) << r.out;
}

TEST(Cli, CommandLineErrorsAreOneLineAndExitTwo) {
    TempDir dir;
    WriteWholeFile(dir.file("items.del"), "\"A1\"\r\n");
    WriteWholeFile(dir.file("items.fld"), "ItemID,21\n");
    const std::string good = "--data " + dir.path() + " --import " + dir.file("items.del") +
                             " --fields " + dir.file("items.fld");
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"", "subcommand is required"},
        {"frob", "frob"},
        {"post --bogus", "--bogus"},
        {"post " + good + " --layout DEL --exceptions EXC --bogus", "--bogus"},
        {"post " + good + " --exceptions EXC", "--layout is needed"},
        {"post " + good + " --layout XYZ --exceptions EXC", "--layout"},
        {"post " + good + " --layout DEL --exceptions ../EXC", "exceptions name"},
        {"post " + good + " --layout DEL --exceptions TOOLONGNAME", "1 to 9 characters"},
        {"post " + good + " --layout DEL --exceptions EXC --date 2025-02-30", "2025-02-30"},
        {"post " + good + " --layout DEL --exceptions EXC --date 14.03.2025", "14.03.2025"},
    };
    for (const Case& c : cases) {
        const Outcome r = Itpost(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(Lines(r.err), 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(Cli, ProblemsFoundBeforeTheRunAreOneClearLine) {
    TempDir dir;
    const std::string data = dir.file("company");
    WriteWholeFile(dir.file("items.del"), "\"A1\"\r\n");
    WriteWholeFile(dir.file("items.fld"), "ItemID,21\n");
    const std::string files = " --layout DEL --exceptions EXC --fields " + dir.file("items.fld");

    Outcome r = Itpost(dir, "post --data " + data + " --import " + dir.file("items.del") + files);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("the data directory " + data + " does not exist"), std::string::npos)
        << r.err;

    std::filesystem::create_directory(data);
    r = Itpost(dir, "post --data " + data + " --import " + dir.file("items.del") + files);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds no company files"), std::string::npos) << r.err;

    {
        RecordStore store;
        ASSERT_EQ(store.createFiles(data), st::kOk);
    }
    r = Itpost(dir, "post --data " + data + " --import " + dir.file("missing.del") + files);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("cannot read the import file " + dir.file("missing.del")),
              std::string::npos)
        << r.err;

    r = Itpost(dir, "post --data " + data + " --import " + dir.file("items.del") +
                        " --layout DEL --exceptions EXC --fields " + dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the field description file"), std::string::npos) << r.err;

    WriteWholeFile(data + "/context.json", "{broken");
    r = Itpost(dir, "post --data " + data + " --import " + dir.file("items.del") + files);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("context.json: not a valid JSON object"), std::string::npos) << r.err;
}

TEST(Cli, ARunThatDoesNotStartExitsTwoAndSaysSo) {
    // A data directory without a company in it: the run cannot open its files.
    TempDir dir;
    const std::string data = dir.file("company");
    std::filesystem::create_directory(data);
    {
        RecordStore store;
        ASSERT_EQ(store.createFiles(data), st::kOk);
    }
    WriteWholeFile(dir.file("items.del"), "\"A1\"\r\n");
    WriteWholeFile(dir.file("items.fld"), "ItemID,21\n");
    const Outcome r =
        Itpost(dir, "post --quiet --data " + data + " --import " + dir.file("items.del") +
                        " --layout del --exceptions EXC --fields " + dir.file("items.fld") +
                        " --date 2025-03-14");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("itpost post: the posting run did not start"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(dir.file("items.del")), "\"A1\"\r\n");
}

}  // namespace
}  // namespace itpost
