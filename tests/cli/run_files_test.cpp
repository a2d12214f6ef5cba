// The files around a posting run: a link, a directory or a special file where the run writes, a
// run asked to read what it writes, and inputs that are no files. Each is refused with one line
// naming the file, exit status 2, before anything is posted or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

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

// The workbook of rejected rows is written by descriptor only: a link planted under the name it
// takes, or under the temporary name a run of an earlier version wrote it by, while the run goes
// on, is never written through; the workbook takes its place as a file of its own.
TEST_F(RunFiles, TheWorkbookIsNeverWrittenThroughALinkPlantedWhileTheRunGoesOn) {
    const std::string book = dir_.file("big.xlsx");
    {
        lxw_workbook* w = workbook_new(book.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(w, "Items");
        const char* const header[] = {"ItemID", "Description", "DepartmentID", "BuyerID"};
        for (lxw_col_t c = 0; c < 4; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
        for (lxw_row_t r = 1; r <= 20000; ++r) {
            worksheet_write_string(sheet, r, 0, ("HT " + std::to_string(20000 + r)).c_str(),
                                   nullptr);
            worksheet_write_string(sheet, r, 1, "Widget", nullptr);
            worksheet_write_number(sheet, r, 2, r % 3 == 0 ? 99 : 10, nullptr);
            worksheet_write_string(sheet, r, 3, "J", nullptr);
        }
        ASSERT_EQ(workbook_close(w), LXW_NO_ERROR);
    }
    const std::string outside = dir_.write("outside.txt", "untouched");
    const pid_t pid =
        testing::StartItpost(dir_, "book",
                             {"post", "--data", data_, "--import", book, "--layout", "XLSX",
                              "--exceptions", "EXC", "--date", "2026-03-16", "--quiet"});
    // Until the run ends: every temporary name of the workbook and the workbook's own name, once
    // the run has begun (it removes what an earlier run left), are links to the outside file.
    const std::string planted = data_ + "/EXC.xlsx.tmp" + std::to_string(pid);
    int plantings = 0;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        for (const std::string& name : {planted, data_ + "/EXC.xlsx"}) {
            std::error_code ec;
            if (name == data_ + "/EXC.xlsx" && !fs::exists(data_ + "/EXC.xlsx.rows", ec)) continue;
            if (fs::is_symlink(name, ec)) continue;
            // The workbook in place is the run's last act: the run may end before the next look,
            // and a workbook removed here would be the test's doing.
            if (name == data_ + "/EXC.xlsx" && fs::is_regular_file(name, ec)) continue;
            fs::remove(name, ec);
            fs::create_symlink(outside, name, ec);
            plantings += !ec;
        }
        ::usleep(2000);
    }
    const Outcome r = testing::FinishItpost(dir_, "book", pid);
    EXPECT_GT(plantings, 0) << "the run ended before a link could be planted";
    EXPECT_EQ(ReadWholeFile(outside), "untouched") << "the run wrote through a link";
    EXPECT_FALSE(fs::is_symlink(data_ + "/EXC.xlsx"));
    EXPECT_TRUE(fs::is_regular_file(data_ + "/EXC.xlsx")) << r.status << ": " << r.err;
    EXPECT_GT(fs::file_size(data_ + "/EXC.xlsx"), 10000u);
}

// What a killed run or set-up left that nothing takes up again goes at the next one, which
// says so: a workbook a run was writing under a name of its own (one of a process still at work
// stays), and the half-made data directory of a set-up (one a set-up still holds stays).
TEST_F(RunFiles, LeftoversOfKilledRunsAndSetUpsAreRemovedByTheNextOne) {
    const std::string dead = dir_.write("company/EXC.xlsx.tmp999999999", "half a workbook");
    const std::string alive =
        dir_.write("company/EXC.xlsx.tmp" + std::to_string(::getpid()), "being written");
    const std::string import = dir_.write("i.del", "\"HT 9001\",\"ok\",10,\"J\"\r\n");
    const std::string fields =
        dir_.write("i.fld", "ItemID,21\nDescription,40\nDepartmentID,4\nBuyerID,1\n");
    Outcome r = Post(import, fields);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("removed " + dead +
                         ", the workbook of rejected rows of a run that was "
                         "killed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));

    const std::string killed = dir_.makeDirectory(".second.setup-Ab12Cd");
    dir_.write(".second.setup-Ab12Cd/records.db", std::string(4096, 'x'));
    const std::string held = dir_.makeDirectory(".second.setup-Ef34Gh");
    const int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    r = Itpost(dir_, "setup --data " + dir_.file("second") + " " + kExamples + "company.json");
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("removed " + killed +
                         ", the half-made data directory of a set-up that was killed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(held));
}

}  // namespace
}  // namespace itpost
