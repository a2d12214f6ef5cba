// How a posting run ends, through the real itpost: what an exceptions name holds afterwards is
// that run's alone, a worksheet cut short is said to be, and a run stopped by Ctrl-C, SIGTERM or
// SIGHUP closes its files and puts everything back before it exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/sheet_writer.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::FinishItpost;
using testing::Itpost;
using testing::Lines;
using testing::Number;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::SheetWriter;
using testing::Skip;
using testing::StartItpost;
using testing::TempDir;
using testing::WriteWholeFile;

const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";
const char* const kDelFields = ITPOST_SOURCE_DIR "/examples/items-del.fld";
const char* const kSheetFields = ITPOST_SOURCE_DIR "/examples/items-tbx.fld";

// A DEL line of the sample description (items-del.fld) for an item of department 10.
std::string DelLine(const std::string& id, int department = 10) {
    return "\"" + id + "\",\"Item " + id + "\",\"\"," + std::to_string(department) +
           ",\"J\",\"each\",1,\"each\",1,\"each\",\"1.00\",\"2.00\",\"2.00\",\"2.00\",\"Y\",4410,"
           "\"\",\"\"\r\n";
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

class RunEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kExamples + "company.json");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Outcome Post(const std::string& import, const std::string& layout, const std::string& fields,
                 const std::string& more = "") {
        return Itpost(dir_, "post --data " + data_ + " --import " + import + " --layout " + layout +
                                " --fields " + fields + " --exceptions EXC --date 2026-03-16 " +
                                more);
    }
    std::string Data(const std::string& name) const { return data_ + "/" + name; }
    std::string Items() {
        const Outcome r = Itpost(dir_, "dump --data " + data_ + " ICMASTER");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    std::string data_;
};

// ---- What an exceptions name holds ---------------------------------------------------------

TEST_F(RunEnd, ALaterRunUnderTheSameNameLeavesNothingOfTheEarlierOne) {
    struct Case {
        const char* what;
        std::string import;  // written into the temporary directory unless it is a path
        const char* layout;
        const char* fields;
        const char* more;
        int status;
        bool report;      // EXC.RPT and EXC.ERR.jsonl of this run
        const char* own;  // an item of this run's report
    } cases[] = {
        {"a run that rejects nothing", DelLine("HT 5001"), "DEL", kDelFields, "", 0, false, ""},
        {"a trial that rejects nothing", DelLine("HT 5002"), "DEL", kDelFields, "--dry-run", 0,
         false, ""},
        {"a worksheet run", kExamples + "items.tbx", "TBX", kSheetFields, "", 1, true, "GD*3005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier run of the same name, and rejected entries files of the other layouts.
        ASSERT_EQ(Post(kExamples + "items.del", "DEL", kDelFields, "--again").status, 1);
        ASSERT_TRUE(Exists(Data("EXC.RPT")) && Exists(Data("EXC.DEL")) &&
                    Exists(Data("EXC.ERR.jsonl")));
        WriteWholeFile(Data("EXC.SDF"), "HT 9 earlier sdf\r\n\x1A");
        WriteWholeFile(Data("EXC.CSV"), "Item ID\r\nHT 9\r\n");

        const std::string import =
            c.import.front() == '/' ? c.import : dir_.write("this.import", c.import);
        const Outcome r = Post(import, c.layout, c.fields, c.more);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* name : {"EXC.DEL", "EXC.SDF", "EXC.CSV"})
            EXPECT_FALSE(Exists(Data(name))) << name;
        EXPECT_EQ(Exists(Data("EXC.RPT")), c.report);
        EXPECT_EQ(Exists(Data("EXC.ERR.jsonl")), c.report);
        if (!c.report) {
            EXPECT_NE(r.out.find("No entry was rejected"), std::string::npos) << r.out;
        }

        // What the name shows is this run's: nothing of the earlier run's rejected entries.
        const Outcome shown = Itpost(dir_, "exceptions --data " + data_ + " EXC");
        EXPECT_EQ(shown.out.find("PL 2002"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("HT 9"), std::string::npos) << shown.out;
        if (c.report) {
            EXPECT_NE(ReadWholeFile(Data("EXC.RPT")).find(c.own), std::string::npos);
            EXPECT_NE(ReadWholeFile(Data("EXC.ERR.jsonl")).find(c.own), std::string::npos);
        }
    }
}

TEST_F(RunEnd, AnEarlierRejectedEntriesFileThatIsTheImportIsReadNotRemoved) {
    // The earlier run's SDF rejects, corrected into a DEL line, posted again as they stand.
    const std::string import = Data("EXC.SDF");
    WriteWholeFile(import, DelLine("HT 5003"));
    const Outcome r = Post(import, "DEL", kDelFields);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(import), DelLine("HT 5003"));
    EXPECT_NE(Items().find("HT 5003"), std::string::npos);
}

// ---- A worksheet cut short -----------------------------------------------------------------

SheetWriter Rows(int count) {
    SheetWriter sheet;
    for (int row = 0; row < count; ++row) {
        const std::string id = "HT 60" + std::to_string(10 + row);
        sheet.row(row, {id, "Item " + id, Skip(), Number(10), "J", Number(1.5), Number(3), "Y"});
    }
    return sheet;
}

TEST_F(RunEnd, AWorksheetThatEndsInsideACellRecordIsSaidToBeCut) {
    // Four rows whole; where the file ends.
    const std::string none = Rows(0).endMark(false).bytes();
    const std::string four = Rows(4).endMark(false).bytes();
    const std::string five = Rows(5).endMark(false).bytes();
    struct Case {
        const char* what;
        std::string bytes;
        int posted;  // the first rows, posted
        const char* warning;
    } cases[] = {
        // Row 4 cannot be whole: rejected as unreadable.
        {"inside the last cell of row 4", four.substr(0, four.size() - 3), 3, "after row 4"},
        // The record cut in its first bytes might have been row 4's: rejected as well.
        {"inside the first record of row 5", five.substr(0, four.size() + 3), 3, "after row 4"},
        {"inside the first record of the sheet", four.substr(0, none.size() + 2), 0,
         "before its first row"},
    };
    // The same sheets whole: no word of a cut.
    const Outcome whole = Post(dir_.write("whole.tbx", Rows(4).bytes()), "TBX", kSheetFields);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.find("cut"), std::string::npos) << whole.err;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        data_ = fresh.file("company");
        ASSERT_EQ(Itpost(fresh, "setup --data " + data_ + " " + kExamples + "company.json").status,
                  0);
        const Outcome r = Post(fresh.write("cut.tbx", c.bytes), "TBX", kSheetFields);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the import file ends inside a cell record " + std::string(c.warning) +
                             ": it may have been cut"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("The run is complete"), std::string::npos) << r.out;
        const std::string items = Items();
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(items.find("HT 60" + std::to_string(10 + row)) != std::string::npos,
                      row < c.posted)
                << "row " << row + 1;
    }
}

// ---- A run stopped by a signal -------------------------------------------------------------

TEST_F(RunEnd, AStopSignalEndsTheRunBetweenEntriesWithEverythingClosedAndPutBack) {
    // Long enough that the run is still posting when the signal comes: every tenth entry is
    // rejected, so the report and the rejected entries file are open from the first entry on.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += DelLine("HT " + std::to_string(10000 + i), i % 10 == 0 ? 99 : 10);
    const std::string import = dir_.write("big.del", lines);
    const std::string userContext =
        "{\"PageLength\": 60, \"PrintDestination\": \"LPT2\", \"PrintSetting358\": 7, "
        "\"PrintSetting398\": 2}\n";
    WriteWholeFile(Data("context.json"), userContext);

    struct Case {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Data("EXC.RPT"));  // the report to wait for is this run's
        const pid_t pid = StartItpost(
            dir_, "stopped",
            {"post", "--data", data_, "--import", import, "--layout", "DEL", "--fields", kDelFields,
             "--exceptions", "EXC", "--date", "2026-03-16", "--quiet", "--again"});
        // The report holds its first entry: the run is inside its loop.
        while (!Exists(Data("EXC.RPT")) || ReadWholeFile(Data("EXC.RPT")).size() < 200)
            ::usleep(2000);
        ::kill(pid, c.signal);
        const Outcome r = FinishItpost(dir_, "stopped", pid);

        EXPECT_EQ(r.status, 128 + c.signal) << r.err;  // exited, not ended by the signal
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(std::string("interrupted (") + c.name + ")"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("stay posted"), std::string::npos) << r.err;
        // Only --resume goes on with the run now; the line names the command whole.
        const std::string lead = "--resume goes on with it: itpost ";
        const std::size_t at = r.err.find(lead);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string command =
            r.err.substr(at + lead.size(), r.err.find('\n', at) - at - lead.size());
        EXPECT_NE(command.find("--import '" + import + "'"), std::string::npos) << command;
        EXPECT_NE(command.find("--exceptions EXC --resume"), std::string::npos) << command;

        const std::string rejects = ReadWholeFile(Data("EXC.DEL"));
        ASSERT_FALSE(rejects.empty());
        EXPECT_EQ(rejects.back(), '\x1A');
        EXPECT_EQ(rejects.substr(0, rejects.size() - 1).find('\x1A'), std::string::npos);
        EXPECT_EQ(rejects.size() % DelLine("HT 10000").size(), 1u);  // whole lines, then Ctrl-Z
        const std::string report = ReadWholeFile(Data("EXC.RPT"));
        const std::size_t note = report.rfind("The run was interrupted after ");
        ASSERT_NE(note, std::string::npos);
        // The report's last line, before the form feed of its last page.
        EXPECT_EQ(report.find('\n', note), report.size() - 2);
        EXPECT_EQ(report.back(), '\f');
        const std::string json = ReadWholeFile(Data("EXC.ERR.jsonl"));
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(json.back(), '\n');
        EXPECT_EQ(ReadWholeFile(Data("context.json")), userContext);

        // The posting lock was released: the same import runs to its end, after a Ctrl-C by
        // the command the line showed, as the user would.
        const Outcome again = c.signal == SIGINT
                                  ? Itpost(dir_, command + " --quiet")
                                  : Post(import, "DEL", kDelFields, "--quiet --again");
        EXPECT_EQ(again.status, 1) << again.err;
        if (c.signal == SIGINT) {
            EXPECT_NE(again.err.find("going on with the run of big.del"), std::string::npos)
                << again.err;
        }
        EXPECT_EQ(ReadWholeFile(Data("context.json")), userContext);
    }
}

}  // namespace
}  // namespace itpost
