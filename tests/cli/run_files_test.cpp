// The files around a posting run: a link, a directory or a special file where the run writes, a
// run asked to read what it writes, and inputs that are no files. Each is refused with one line
// naming the file, exit status 2, before anything is posted or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

namespace fs = std::filesystem;
using testing::Itpost;
using testing::Lines;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";

class RunFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kExamples + "company.json");
        ASSERT_EQ(r.status, 0) << r.err;
        items_ = Dump();
    }
    Outcome Post(const std::string& import, const std::string& fields,
                 const std::string& layout = "DEL") {
        return Itpost(dir_, "post --data " + data_ + " --import " + import + " --layout " + layout +
                                " --fields " + fields + " --exceptions EXC --date 2026-03-16");
    }
    std::string Dump() { return Itpost(dir_, "dump --data " + data_ + " ICMASTER").out; }
    // Refused in one line that says what, and nothing posted.
    void ExpectRefused(const Outcome& r, const std::string& says, const std::string& what,
                       bool dump = true) {
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(Lines(r.err), 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << what << ": " << r.err;
        if (dump) {
            EXPECT_EQ(Dump(), items_) << what;
        }
    }

    TempDir dir_;
    std::string data_;
    std::string items_;
};

// A link in the place of a file the run writes is never written through, whatever it points at.
TEST_F(RunFiles, LinksWhereTheRunWritesAreRefused) {
    const std::string outside = dir_.file("outside.txt");
    for (const char* name : {"EXC.DEL", "EXC.RPT", "EXC.ERR.jsonl", "context.json"}) {
        WriteWholeFile(outside, "keep me");
        const std::string link = data_ + "/" + name;
        const std::string before = fs::exists(link) ? ReadWholeFile(link) : "";
        if (fs::exists(link)) fs::rename(link, link + ".saved");
        fs::create_symlink(outside, link);
        const Outcome r = Post(kExamples + "items.del", kExamples + "items-del.fld");
        // (A context record that is no settings file stops every command, dump included.)
        ExpectRefused(r, link + " is a symbolic link; itpost does not write through links", name,
                      false);
        EXPECT_EQ(ReadWholeFile(outside), "keep me") << name;
        fs::remove(link);
        if (fs::exists(link + ".saved")) fs::rename(link + ".saved", link);
        EXPECT_EQ(Dump(), items_) << name;
    }
}

TEST_F(RunFiles, DirectoriesAndSpecialFilesWhereTheRunWritesAreRefused) {
    fs::create_directory(data_ + "/EXC.RPT");
    ExpectRefused(Post(kExamples + "items.del", kExamples + "items-del.fld"),
                  data_ + "/EXC.RPT is a directory", "directory");
    fs::remove(data_ + "/EXC.RPT");
    ASSERT_EQ(::mkfifo((data_ + "/EXC.ERR.jsonl").c_str(), 0600), 0);
    ExpectRefused(Post(kExamples + "items.del", kExamples + "items-del.fld"),
                  data_ + "/EXC.ERR.jsonl is a FIFO", "FIFO");
}

// A run that reads what it writes would read its own report as it grows.
TEST_F(RunFiles, NoFileTheRunWritesMayBeItsInput) {
    // An earlier run leaves its report and rejects file under the name.
    ASSERT_EQ(Post(kExamples + "items.sdf", kExamples + "items-sdf.fld", "SDF").status, 1);
    items_ = Dump();
    if (!fs::exists(data_ + "/context.json")) WriteWholeFile(data_ + "/context.json", "{}\n");
    struct Case {
        std::string import, fields;
        const char* says;
    } cases[] = {
        {data_ + "/EXC.RPT", kExamples + "items-sdf.fld", "is the run's exception report"},
        {data_ + "/EXC.ERR.jsonl", kExamples + "items-sdf.fld", "is the run's rejects file"},
        {kExamples + "items.sdf", data_ + "/EXC.RPT", "is the run's exception report"},
        {kExamples + "items.sdf", data_ + "/context.json", "is the context record"},
        {data_ + "/records.db", kExamples + "items-sdf.fld", "is the company's records"},
    };
    for (const Case& c : cases) {
        const std::string report = ReadWholeFile(data_ + "/EXC.RPT");
        ExpectRefused(Post(c.import, c.fields, "SDF"), c.says, c.import + " " + c.fields);
        EXPECT_EQ(ReadWholeFile(data_ + "/EXC.RPT"), report) << c.import;
    }
}

// A FIFO would make the run wait for a writer (or lose the one waiting), a device such as
// /dev/zero would make it read for ever: both while holding the posting lock.
TEST_F(RunFiles, InputsMustBeFiles) {
    const std::string fifo = dir_.file("items.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string import, fields, layout;
        const char* says;
    } cases[] = {
        {"/dev/zero", kExamples + "items-del.fld", "DEL", "/dev/zero is a character device"},
        {"/dev/zero", kExamples + "items-sdf.fld", "SDF", "/dev/zero is a character device"},
        {kExamples + "items.del", "/dev/zero", "DEL", "/dev/zero is a character device"},
        {fifo, kExamples + "items-del.fld", "DEL", "is a FIFO, not a file"},
        {kExamples + "items.del", fifo, "DEL", "is a FIFO, not a file"},
    };
    for (const Case& c : cases)
        ExpectRefused(Post(c.import, c.fields, c.layout), c.says, c.import + " " + c.fields);
}

}  // namespace
}  // namespace itpost
