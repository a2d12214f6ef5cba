// The run journal as a user meets it: the same import posted to its end a second time is refused
// (wherever its file lies now) unless --again says it is meant; a run after one of the same
// import and exceptions name that stopped before its end is refused unless --restart (or
// --again) says so; a trial is never journaled; a changed file is another import. A stopped run
// goes on with --resume, unless its import or its files are no longer as it left them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "import/layouts/workbook.h"
#include "import/reader.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/same_text.h"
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
    // The arguments that post an import of 20,000 new items (long enough to be caught while it
    // posts) under exceptions, the import made on first use.
    std::vector<std::string> BigPost(const std::string& exceptions,
                                     std::vector<std::string> more = {}) {
        if (bigImport_.empty()) {
            std::string lines;
            for (int i = 0; i < 20000; ++i)
                lines += "\"HT " + std::to_string(20000 + i) + "\",\"Widget\",\"T\",10,\"J\"\r\n";
            bigImport_ = dir_.write("big.del", lines);
            bigFields_ = dir_.write("big.fld",
                                    "ItemID,21\nDescription,40\nItemType,1\n"
                                    "DepartmentID,4\nBuyerID,1\n");
        }
        std::vector<std::string> args = {"post",     "--data",       data_,      "--import",
                                         bigImport_, "--layout",     "DEL",      "--fields",
                                         bigFields_, "--exceptions", exceptions, "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir_;
    std::string data_;
    std::string bigImport_, bigFields_;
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
    auto post = [&](const std::string& exceptions, std::vector<std::string> more) {
        return BigPost(exceptions, std::move(more));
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

// Every row of a workbook, a cell as kind:text, "|" between cells.
std::vector<std::string> WorkbookCells(const std::string& path) {
    Status status = 0;
    std::string error;
    auto rows = WorkbookRows::Open(WorkbookKind::kXlsx, path, "", status, error);
    EXPECT_NE(rows, nullptr) << path << ": " << error;
    std::vector<std::string> all;
    if (!rows) return all;
    for (rows->Next(status); status == st::kOk; rows->Next(status)) {
        std::string line = std::to_string(rows->line());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const TableCell c = rows->cell(i);
            line += "|" + std::to_string(static_cast<int>(c.kind)) + ":" + std::string(c.text);
        }
        all.push_back(line);
    }
    EXPECT_EQ(status, st::kNotFound) << rows->error();
    return all;
}

// The layouts whose rejected entries file is whole only at the end of a run, killed while they
// post: a workbook's rejected rows, kept in the rows file as they came, make the workbook of
// rejected rows again (the rows file goes at the end); a DIF file's count of tuples is set from
// the tuples it holds. --resume ends with the records, the report, the rejects file and the
// rejected entries of one clean run.
TEST_F(RunJournal, AStoppedWorkbookOrDifRunGoesOnWithResume) {
    constexpr int kRows = 12000;
    auto department = [](int r) { return r % 7 == 3 ? 99 : 10; };
    const char* const header[] = {"ItemID",       "Description", "ItemType",
                                  "DepartmentID", "BuyerID",     "UnitCost"};
    const std::string xlsx = dir_.file("big.xlsx");
    {
        lxw_workbook* book = workbook_new(xlsx.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Items");
        for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
        for (lxw_row_t r = 1; r <= kRows; ++r) {
            const int n = static_cast<int>(r);
            worksheet_write_string(sheet, r, 0, ("HT " + std::to_string(20000 + n)).c_str(),
                                   nullptr);
            worksheet_write_string(sheet, r, 1, ("Widget " + std::to_string(n)).c_str(), nullptr);
            worksheet_write_string(sheet, r, 2, "T", nullptr);
            worksheet_write_number(sheet, r, 3, department(n), nullptr);
            worksheet_write_string(sheet, r, 4, "J", nullptr);
            worksheet_write_number(sheet, r, 5, 1.25 + n % 100, nullptr);
        }
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }
    std::string dif = "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,6\r\n\"\"\r\nTUPLES\r\n0," +
                      std::to_string(kRows + 1) + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
    auto text = [&dif](const std::string& t) { dif += "1,0\r\n\"" + t + "\"\r\n"; };
    auto number = [&dif](const std::string& v) { dif += "0," + v + "\r\nV\r\n"; };
    dif += "-1,0\r\nBOT\r\n";
    for (const char* h : header) text(h);
    for (int r = 1; r <= kRows; ++r) {
        dif += "-1,0\r\nBOT\r\n";
        text("HT " + std::to_string(20000 + r));
        text("Widget " + std::to_string(r));
        text("T");
        number(std::to_string(department(r)));
        text("J");
        number(std::to_string(1 + r % 100) + ".25");
    }
    dif += "-1,0\r\nEOD\r\n";
    const std::string difImport = dir_.write("big.dif", dif);

    static const std::regex time("\\b[0-2][0-9]:[0-5][0-9]\\b");
    auto items = [&](const std::string& data) {
        return Itpost(dir_, {"dump", "--data", data, "--raw", "ICMASTER"}).out;
    };
    auto added = [&](const std::string& data) {
        const std::string status = Itpost(dir_, {"dump", "--data", data, "ICSTATUS"}).out;
        const std::size_t at = status.find("\"ItemsAdded\":");
        return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 13);
    };
    for (const std::string layout : {"XLSX", "DIF"}) {
        SCOPED_TRACE(layout);
        const bool book = layout == "XLSX";
        const std::string rejects = book ? "/EXC.xlsx" : "/EXC.DIF";
        auto post = [&](const std::string& data, std::vector<std::string> more) {
            std::vector<std::string> args = {
                "post",       "--data", data,           "--import", book ? xlsx : difImport,
                "--layout",   layout,   "--exceptions", "EXC",      "--date",
                "2026-03-16", "--quiet"};
            args.insert(args.end(), more.begin(), more.end());
            return args;
        };
        const std::string clean = dir_.file("clean" + layout), data = dir_.file("data" + layout);
        for (const std::string& d : {clean, data})
            ASSERT_EQ(Itpost(dir_, {"setup", "--data", d, kExamples + "company.json"}).status, 0);
        ASSERT_EQ(Itpost(dir_, post(clean, {})).status, 1);
        EXPECT_FALSE(std::filesystem::exists(clean + "/EXC.xlsx.rows"));

        // Killed once 1,500 items are stored, as the I/C status record counts them (read in a
        // moment, also in a slow build, where a dump of the items is not).
        const pid_t pid = testing::StartItpost(dir_, "killed" + layout, post(data, {}));
        for (int i = 0; i < 20000 && added(data) < 1500; ++i) ::usleep(1000);
        ::kill(pid, SIGKILL);
        ASSERT_EQ(testing::FinishItpost(dir_, "killed" + layout, pid).status, -1)
            << "the run ended before it was killed";
        if (book) {
            EXPECT_FALSE(std::filesystem::exists(data + rejects)) << "a half-written workbook";
            ASSERT_TRUE(std::filesystem::exists(data + "/EXC.xlsx.rows"));
        }

        const Outcome r = Itpost(dir_, post(data, {"--resume"}));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(testing::SameText(items(data), items(clean)));
        for (const char* file : {"/EXC.RPT", "/EXC.ERR.jsonl"})
            EXPECT_TRUE(
                testing::SameText(std::regex_replace(ReadWholeFile(data + file), time, "HH:MM"),
                                  std::regex_replace(ReadWholeFile(clean + file), time, "HH:MM")))
                << file;
        if (book) {
            const std::vector<std::string> rejected = WorkbookCells(clean + rejects);
            EXPECT_GT(rejected.size(), 1500u);
            EXPECT_EQ(WorkbookCells(data + rejects), rejected);
            EXPECT_FALSE(std::filesystem::exists(data + "/EXC.xlsx.rows"));
        } else {
            EXPECT_GT(ReadWholeFile(clean + rejects).size(), 50000u);
            EXPECT_TRUE(
                testing::SameText(ReadWholeFile(data + rejects), ReadWholeFile(clean + rejects)));
        }
    }
}

// A CSV import (its rejected entries file begins with the header row) killed while it posts:
// each way the import or its files can have changed since is refused with what changed, nothing
// posted; as it was, --resume finishes it with the records and files one clean run makes.
TEST_F(RunJournal, AStoppedRunGoesOnWithResumeUnlessItsImportOrFilesChanged) {
    std::string rows = "ItemID,Description,ItemType,DepartmentID,BuyerID\r\n";
    for (int i = 0; i < 50000; ++i)
        rows += "HT " + std::to_string(20000 + i) + ",Widget " + std::to_string(i) + ",T," +
                (i % 7 == 3 ? "99" : "10") + ",J\r\n";
    const std::string import = dir_.write("big.csv", rows);
    // A run of the import into data; more may give another --layout or --exceptions.
    auto post = [&](const std::string& data, std::vector<std::string> more) {
        std::vector<std::string> args = {"post", "--data", data,         "--import",
                                         import, "--date", "2026-03-16", "--quiet"};
        for (const char* option : {"--layout", "--exceptions"})
            if (std::find(more.begin(), more.end(), option) == more.end())
                args.insert(args.end(), {option, option[2] == 'l' ? "CSV" : "EXC"});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto items = [&](const std::string& data) {
        return Itpost(dir_, {"dump", "--data", data, "--raw", "ICMASTER"}).out;
    };
    // Kills a run of the import into data once it has stored 3,000 items.
    auto killed = [&](const std::string& data, const std::string& tag) {
        const pid_t pid = testing::StartItpost(dir_, tag, post(data, {}));
        for (int i = 0; i < 5000 && testing::Lines(items(data)) < 3000; ++i) ::usleep(2000);
        ::kill(pid, SIGKILL);
        const Outcome r = testing::FinishItpost(dir_, tag, pid);
        EXPECT_EQ(r.status, -1) << "the run ended before it was killed";
    };
    const std::string clean = dir_.file("clean");
    ASSERT_EQ(Itpost(dir_, {"setup", "--data", clean, kExamples + "company.json"}).status, 0);
    ASSERT_EQ(Itpost(dir_, post(clean, {})).status, 1);
    killed(data_, "killed");
    const std::string stored = items(data_);
    const std::string rejected = ReadWholeFile(data_ + "/EXC.CSV");
    ASSERT_FALSE(rejected.empty());

    struct Case {
        const char* what;
        std::vector<std::string> more;
        const char* says;
    };
    const Case cases[] = {
        {"another exceptions name",
         {"--exceptions", "OTHER", "--resume"},
         "OTHER: no run of big.csv under this exceptions name stopped before its end"},
        {"another layout",
         {"--layout", "XLSX", "--force", "--resume"},
         "cannot be resumed: it was posted in another layout"},
        {"a trial", {"--resume", "--dry-run"}, "excludes"},
        {"a run without --resume", {}, "--resume goes on from entry "},
    };
    for (const Case& c : cases) {
        const Outcome r = Itpost(dir_, post(data_, c.more));
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_TRUE(testing::SameText(items(data_), stored))
            << c.what << ": a refused run posted something";
    }
    // The run's rejected entries file cut short since.
    testing::WriteWholeFile(data_ + "/EXC.CSV", rejected.substr(0, 10));
    Outcome r = Itpost(dir_, post(data_, {"--resume"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is shorter than that run left it"), std::string::npos) << r.err;
    EXPECT_TRUE(testing::SameText(items(data_), stored));

    // As the run left it: the run goes on to the clean run's end.
    testing::WriteWholeFile(data_ + "/EXC.CSV", rejected);
    r = Itpost(dir_, post(data_, {"--resume"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(testing::SameText(items(data_), items(clean)));
    static const std::regex time("\\b[0-2][0-9]:[0-5][0-9]\\b");
    for (const char* file : {"/EXC.CSV", "/EXC.RPT", "/EXC.ERR.jsonl"})
        EXPECT_TRUE(
            testing::SameText(std::regex_replace(ReadWholeFile(data_ + file), time, "HH:MM"),
                              std::regex_replace(ReadWholeFile(clean + file), time, "HH:MM")))
            << file;
    r = Itpost(dir_, post(data_, {"--resume"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("was posted to its end on "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("so there is nothing to resume"), std::string::npos) << r.err;

    // The import changed since a run of it stopped: a line more, or the same bytes saved again.
    const std::string other = dir_.file("other");
    ASSERT_EQ(Itpost(dir_, {"setup", "--data", other, kExamples + "company.json"}).status, 0);
    killed(other, "other");
    testing::WriteWholeFile(import, rows + "HT 99999,Late,T,10,J\r\n");
    r = Itpost(dir_, post(other, {"--resume"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot be resumed: it holds "), std::string::npos) << r.err;
    ::usleep(10000);
    testing::WriteWholeFile(import, rows);
    r = Itpost(dir_, post(other, {"--resume"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the file was changed since that run"), std::string::npos) << r.err;
}

// The point a run keeps at the import's end names its last entry where that entry begins (not
// where the reader looked for one more): a run killed after it stored its last entries, before
// it wrote its end, then goes on from there instead of being refused as if the file had changed.
TEST_F(RunJournal, ThePointAtTheImportsEndIsWhereItsLastEntryBegins) {
    const std::string first = "\"HT 9001\",\"Widget\",\"T\",10,\"J\"\r\n";
    const std::string second = "\"HT 9002\",\"Widget\",\"T\",10,\"J\"\r\n";
    const std::string import = dir_.write("two.del", first + second);
    const Outcome r = Post(import, "EXC");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    RecordStore store;
    ImportIdentity identity;
    std::string error;
    ASSERT_TRUE(IdentifyImport(import, kDelFields, kLayoutDEL, "EXC", identity, error)) << error;
    std::optional<JournalRun> finished, unfinished;
    ASSERT_EQ(FindJournalRuns(store, data_, identity, finished, unfinished, error), 0) << error;
    ASSERT_TRUE(finished);
    std::optional<JournalPoint> point;
    ASSERT_EQ(ReadJournalPoint(store, data_, finished->number, point, error), 0) << error;
    ASSERT_TRUE(point);
    EXPECT_EQ(point->point.entriesRead, 2);
    EXPECT_EQ(point->point.lastRecordPosition, static_cast<std::int64_t>(first.size()));
}

// A run keeps how it read its import. --resume takes each reading option it is not given from
// that run (a run begun with a sheet, a delimiter, a character set, decimal commas and a date
// goes on with them, and ends as one clean run), and refuses one given otherwise, naming it,
// with nothing posted.
TEST_F(RunJournal, AResumedRunReadsItsImportAsItsRunDidOrIsRefused) {
    std::string rows = "ItemID;Description;ItemType;DepartmentID;BuyerID;UnitCost\r\n";
    for (int i = 0; i < 300; ++i)
        rows += "HT " + std::to_string(20000 + i) + ";Caf\xe9 " + std::to_string(i) + ";T;" +
                (i % 7 == 3 ? "99" : "10") + ";J;" + std::to_string(i % 50) + ",25\r\n";
    const std::string csv = dir_.write("latin.csv", rows);
    const std::string xlsx = dir_.file("two.xlsx");
    {
        lxw_workbook* book = workbook_new(xlsx.c_str());
        for (const char* name : {"Old", "Items"}) {
            lxw_worksheet* sheet = workbook_add_worksheet(book, name);
            const char* const header[] = {"ItemID", "Description", "ItemType", "DepartmentID",
                                          "BuyerID"};
            for (lxw_col_t c = 0; c < 5; ++c)
                worksheet_write_string(sheet, 0, c, header[c], nullptr);
            for (lxw_row_t r = 1; r <= 300; ++r) {
                worksheet_write_string(sheet, r, 0, ("HT " + std::to_string(30000 + r)).c_str(),
                                       nullptr);
                worksheet_write_string(sheet, r, 1, name, nullptr);
                worksheet_write_string(sheet, r, 2, "T", nullptr);
                worksheet_write_number(sheet, r, 3, r % 7 == 3 ? 99 : 10, nullptr);
                worksheet_write_string(sheet, r, 4, "J", nullptr);
            }
        }
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }
    struct Import {
        std::string path;
        std::vector<std::string> reading;
    };
    const Import imports[] = {
        {csv,
         {"--layout", "CSV", "--delimiter", ";", "--decimal-comma", "--encoding", "latin1",
          "--date", "2026-03-16"}},
        {xlsx, {"--layout", "XLSX", "--sheet", "Items", "--date", "2026-03-17"}},
    };
    auto post = [&](const std::string& data, const Import& import, bool reading,
                    std::vector<std::string> more) {
        std::vector<std::string> args = {"post",      "--data",       data,  "--import",
                                         import.path, "--exceptions", "EXC", "--quiet"};
        if (reading) args.insert(args.end(), import.reading.begin(), import.reading.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto items = [&](const std::string& data) {
        return Itpost(dir_, {"dump", "--data", data, "--raw", "ICMASTER"}).out;
    };
    struct Case {
        std::vector<std::string> given;
        const char* says;
    };
    const std::vector<Case> csvCases = {
        {{"--layout", "CSV", "--delimiter", "|"},
         "read it with --delimiter ';', this one with --delimiter '|'"},
        {{"--layout", "CSV", "--encoding", "utf-8"},
         "read it with --encoding 'latin1', this one with --encoding 'utf-8'"},
        {{"--layout", "CSV", "--cut-long-texts"},
         "read it with no --cut-long-texts, this one with --cut-long-texts"},
        {{"--layout", "CSV", "--no-header", "--fields", kDelFields},
         "read it with --header, this one with --no-header"},
        {{"--layout", "CSV", "--date", "2026-03-17"},
         "read it with --date '2026-03-16', this one with --date '2026-03-17'"},
        {{"--layout", "CSV", "--map", "Type=ItemType"},
         "read it with no --map, this one with --map 'Type=ItemType'"},
        {{"--layout", "CSV", "--map-file", dir_.write("cols.map", "# ours\nType=ItemType\n")},
         "read it with no --map, this one with --map 'Type=ItemType'"},
        {{"--layout", "CSV", "--skip-column", "BuyerID"},
         "read it with no --skip-column, this one with --skip-column 'BuyerID'"},
        {{"--layout", "CSV", "--header-row", "1"},
         "read it with no --header-row, this one with --header-row 1"},
    };
    const std::vector<Case> bookCases = {
        {{"--layout", "XLSX", "--sheet", "Old"},
         "read it with --sheet 'Items', this one with --sheet 'Old'"},
    };
    int n = 0;
    for (const Import& import : imports) {
        SCOPED_TRACE(import.path);
        const std::string clean = dir_.file("clean" + std::to_string(n));
        const std::string data = dir_.file("data" + std::to_string(n++));
        for (const std::string& d : {clean, data})
            ASSERT_EQ(Itpost(dir_, {"setup", "--data", d, kExamples + "company.json"}).status, 0);
        ASSERT_EQ(Itpost(dir_, post(clean, import, true, {})).status, 1);
        // Stopped by --max-rejects, as a failed run stops: it goes on with --resume.
        ASSERT_EQ(Itpost(dir_, post(data, import, true, {"--max-rejects", "5"})).status, 2);
        const std::string stored = items(data);
        ASSERT_GT(testing::Lines(stored), 10);
        for (const Case& c : import.path == csv ? csvCases : bookCases) {
            std::vector<std::string> more = c.given;
            more.push_back("--resume");
            const Outcome r = Itpost(dir_, post(data, import, false, more));
            EXPECT_EQ(r.status, 2) << c.says << "\n" << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("nothing was posted"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("going on"), std::string::npos) << r.err;
            EXPECT_EQ(items(data), stored) << c.says << ": a refused run posted something";
        }
        // Given nothing but the layout, the run reads on as it began.
        const Outcome r =
            Itpost(dir_, post(data, import, false, {"--layout", import.reading[1], "--resume"}));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(testing::SameText(items(data), items(clean)));
        for (const char* file : {"/EXC.RPT", "/EXC.ERR.jsonl"})
            EXPECT_TRUE(testing::SameText(ReadWholeFile(data + file), ReadWholeFile(clean + file)))
                << file;
    }
}

// An import is what it holds, all of it: one changed in its last row (same size, the first
// 64 KiB as they were) is a new import, a copy of it under another name and path the same one;
// a workbook's sheet is part of it, named however --sheet names it, and a sheet the workbook
// lacks is refused as such.
TEST_F(RunJournal, AnImportIsKnownByAllItHoldsAndAWorkbookBySheet) {
    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "\"HT " + std::to_string(20000 + i) + "\",\"Widget\",\"T\",10,\"J\"\r\n";
    ASSERT_GT(lines.size(), 2u * 64 * 1024);
    const std::string fields = dir_.write("list.fld",
                                          "ItemID,21\nDescription,40\nItemType,1\n"
                                          "DepartmentID,4\nBuyerID,1\n");
    const std::string import = dir_.write("list.del", lines);
    std::string changed = lines;
    changed.replace(changed.rfind("Widget"), 6, "Gadget");
    std::filesystem::create_directories(dir_.file("elsewhere"));
    const std::string copy = dir_.write("elsewhere/renamed.del", lines);
    auto post = [&](const std::string& path, const std::string& exceptions) {
        return Itpost(dir_, {"post", "--data", data_, "--import", path, "--layout", "DEL",
                             "--fields", fields, "--exceptions", exceptions, "--quiet"});
    };
    ASSERT_EQ(post(import, "WEEK1").status, 0);
    Outcome r = post(copy, "COPY");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("renamed.del was posted to its end on "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("under WEEK1"), std::string::npos) << r.err;
    dir_.write("list.del", changed);  // the same size, saved again
    r = post(import, "WEEK2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Items().find("\"Description\":\"Gadget\""), std::string::npos);

    const std::string book = dir_.file("stock.xlsx");
    {
        lxw_workbook* wb = workbook_new(book.c_str());
        int n = 0;
        for (const char* name : {"Tools", "Garden"}) {
            lxw_worksheet* sheet = workbook_add_worksheet(wb, name);
            const char* header[] = {"ItemID", "Description", "DepartmentID", "BuyerID"};
            for (lxw_col_t c = 0; c < 4; ++c)
                worksheet_write_string(sheet, 0, c, header[c], nullptr);
            for (lxw_row_t row = 1; row <= 2; ++row) {
                worksheet_write_string(sheet, row, 0, ("HT " + std::to_string(30000 + ++n)).c_str(),
                                       nullptr);
                worksheet_write_string(sheet, row, 1, name, nullptr);
                worksheet_write_number(sheet, row, 2, 10, nullptr);
                worksheet_write_string(sheet, row, 3, "J", nullptr);
            }
        }
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    auto postSheet = [&](const std::string& sheet, const std::string& exceptions) {
        std::vector<std::string> args = {"post",     "--data",   data_,  "--import",
                                         book,       "--layout", "XLSX", "--exceptions",
                                         exceptions, "--quiet"};
        if (!sheet.empty()) args.insert(args.end(), {"--sheet", sheet});
        return Itpost(dir_, args);
    };
    ASSERT_EQ(postSheet("", "FIRST").status, 0);
    r = postSheet("Garden", "SECOND");
    EXPECT_EQ(r.status, 0) << "the second sheet is an import of its own\n" << r.err;
    struct Case {
        const char* sheet;
        const char* says;
    } cases[] = {
        {"1", "under FIRST"},        // the first sheet by its number
        {"Tools", "under FIRST"},    // and by its name
        {"2", "under SECOND"},       // Garden by its number
        {"Prices", "has no sheet"},  // no such sheet, whatever was posted before
    };
    const std::string items = Items();
    for (const Case& c : cases) {
        r = postSheet(c.sheet, "AGAIN");
        EXPECT_EQ(r.status, 2) << c.sheet << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.sheet << "\n" << r.err;
        EXPECT_EQ(Items(), items) << c.sheet << ": a refused run posted something";
    }
    EXPECT_EQ(r.err.find("posted to its end"), std::string::npos) << r.err;
    for (const char* sheet : {"Tools", "Garden"})
        EXPECT_NE(r.err.find(sheet), std::string::npos) << "the sheets are listed\n" << r.err;
}

// A run stopped by a kill is the same import under any exceptions name: posted under another
// one it would post the stored entries again, so it is refused, naming that run, the command
// that goes on with it (which the test runs as it is given) and --restart.
TEST_F(RunJournal, AStoppedRunOfTheImportUnderAnotherNameIsRefusedNamingIt) {
    auto post = [&](const std::string& exceptions, std::vector<std::string> more) {
        return BigPost(exceptions, std::move(more));
    };
    const int company = testing::Lines(Items());
    auto added = [&] {
        const std::string status = Itpost(dir_, {"dump", "--data", data_, "ICSTATUS"}).out;
        const std::size_t at = status.find("\"ItemsAdded\":");
        return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 13);
    };
    const int before = added();
    const pid_t pid = testing::StartItpost(dir_, "killed", post("EXC", {}));
    for (int i = 0; i < 20000 && added() < before + 1500; ++i) ::usleep(1000);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(testing::FinishItpost(dir_, "killed", pid).status, -1);
    const std::string stored = Items();

    Outcome r = Itpost(dir_, post("OTHER", {}));
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char* says : {"big.del is the import of run 1 under EXC (from ", " of its entries (",
                             "posting it under OTHER would post those entries again",
                             "--restart posts it from the start under OTHER", "nothing was posted"})
        EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << r.err;
    EXPECT_EQ(Items(), stored);
    const std::string lead = "To go on with that run: itpost ";
    const std::size_t at = r.err.find(lead);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string command =
        r.err.substr(at + lead.size(), r.err.find('\n', at) - at - lead.size());
    EXPECT_NE(command.find("--exceptions EXC --resume"), std::string::npos) << command;
    r = Itpost(dir_, command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_EQ(testing::Lines(Items()), company + 20000);
    // Finished, it is an import posted to its end under any name.
    r = Itpost(dir_, post("OTHER", {}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("was posted to its end"), std::string::npos) << r.err;
}

// A run of the import going on in another process is that posting, not a stopped run: a second
// process posting the same import under the same exceptions name, going on with it or posting
// it from the start, is refused by the posting lock (the journal is read under it), and leaves
// the running run's record alone; the first run then ends as if it had been alone.
TEST_F(RunJournal, ARunOfTheImportInProgressElsewhereIsThePostingInProgress) {
    auto post = [&](std::vector<std::string> more) { return BigPost("EXC", std::move(more)); };
    const int company = testing::Lines(Items());
    // Stopped (SIGSTOP) once it has stored entries: its journal record and a point are there.
    const pid_t first = testing::StartItpost(dir_, "first", post({}));
    for (int i = 0; i < 20000 && testing::Lines(Items()) < company + 500; ++i) ::usleep(1000);
    ::kill(first, SIGSTOP);
    ASSERT_GT(testing::Lines(Items()), company) << "the first run stored nothing";
    const std::string runs = Itpost(dir_, {"runs", "--data", data_, "--json"}).out;
    ASSERT_EQ(testing::Lines(runs), 1) << runs;

    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"--resume"}, {"--restart"}}) {
        SCOPED_TRACE(more.empty() ? "as it stands" : more[0]);
        const Outcome r = Itpost(dir_, post(more));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("another posting holds the company in " + data_ +
                             ": its posting lock was refused (try again when that run has ended)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("stopped"), std::string::npos) << r.err;
        EXPECT_EQ(Itpost(dir_, {"runs", "--data", data_, "--json"}).out, runs)
            << "the refused run wrote to the journal";
    }

    ::kill(first, SIGCONT);
    const Outcome done = testing::FinishItpost(dir_, "first", first);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(testing::Lines(Items()), company + 20000);
    const nlohmann::json run =
        nlohmann::json::parse(Itpost(dir_, {"runs", "--data", data_, "--json"}).out);
    EXPECT_EQ(run["end"], "finished");
    EXPECT_EQ(run["resumes"], 0);
    EXPECT_EQ(run["read"], 20000);
}

}  // namespace
}  // namespace itpost
