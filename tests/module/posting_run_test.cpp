// The posting run from the host's entry to its return: the end of a run (notice or summary
// note), the counters, unreadable entries, a posting that fails, a fatal write, the file set,
// the posting lock, and the files a run leaves however it ends.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "host/lock.h"
#include "support/posting_fixture.h"
#include "support/sheet_writer.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::PostingFixture;

const std::string kIdAndDescription = Fields({"ItemID", "Description"});

std::string Entries(int first, int count, std::string_view description = "Item") {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += Del({"HT " + std::to_string(i), description});
    return text;
}

int Count(const std::string& text, std::string_view what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(PostingRun, AnEmptyImportEndsWithTheEndOfRunNotice) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const ModuleResult r = run.post("", kIdAndDescription);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.entriesRead, 0);
    EXPECT_TRUE(r.importOpened);
    EXPECT_EQ(r.importStatus, st::kNotFound);
    EXPECT_EQ(run.titleRow(), std::string(26, ' ') + "Posting I/C Inventory Items");
    EXPECT_EQ(run.countersLine(), " Items Posted: 0");
    EXPECT_EQ(run.host().endOfRunNotices(), std::vector<int>{90});
    EXPECT_EQ(run.host().keyWaits(), 0);  // no summary note
    EXPECT_FALSE(run.hasDataFile("EXC.RPT"));
    EXPECT_FALSE(run.hasDataFile("EXC.DEL"));
    ASSERT_EQ(run.host().finishedImports().size(), 1u);
    EXPECT_EQ(run.host().finishedImports()[0].path, run.temp().file("import.del"));
    EXPECT_TRUE(run.host().shownMessages().empty());
}

TEST(PostingRun, EveryEntryPostedEndsWithTheNoticeAndNoReport) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const ModuleResult r = run.post(Entries(2001, 3), kIdAndDescription);
    EXPECT_EQ(r.entriesRead, 3);
    EXPECT_EQ(r.entriesPosted, 3);
    EXPECT_EQ(run.countersLine(), " Items Posted: 3");
    EXPECT_EQ(run.host().endOfRunNotices(), std::vector<int>{90});
    EXPECT_EQ(run.host().keyWaits(), 0);
    EXPECT_FALSE(run.hasDataFile("EXC.RPT"));
    EXPECT_FALSE(run.hasDataFile("EXC.DEL"));
    for (int i = 2001; i <= 2003; ++i)
        EXPECT_TRUE(run.master("HT  " + std::to_string(i)).has_value()) << i;
    // The module closed its own transaction and released its lock.
    EXPECT_FALSE(run.start().cleanup.rolledBack);
    EXPECT_EQ(run.start().cleanup.locksReleased, 0);
}

// Keeps the screen as it stands while the summary note waits for its key.
class NoteCapture : public ForwardingHost {
  public:
    explicit NoteCapture(RealHost& real) : ForwardingHost(real), real_(real) {}
    void waitKey() override {
        for (int row = 1; row <= VirtualScreen::kRows; ++row)
            screen.push_back(real_.screen().rowText(row));
        ForwardingHost::waitKey();
    }
    // Inside the note's window (opened at 10, 5): the line at window column 3 of a row.
    std::string line(int windowRow) const {
        if (screen.empty()) return {};
        std::string text = screen[static_cast<std::size_t>(5 + windowRow - 1)].substr(12, 57);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    std::vector<std::string> screen;

  private:
    RealHost& real_;
};

TEST(PostingRun, TheSummaryNoteCountsWhatWasNotPosted) {
    struct Case {
        int posted, rejected;
        const char* line1;
        const char* line2;
        const char* counters;
    } cases[] = {
        {0, 1, "Note: You attempted to import 1 I/C Inventory Item.",
         "This was NOT posted to G/L because of", " Items Posted: 0   Rejected: 1"},
        {4, 1, "Note: You attempted to import 5 I/C Inventory Items.",
         "Of these, 1 was NOT posted to G/L because of", " Items Posted: 4   Rejected: 1"},
        {2, 3, "Note: You attempted to import 5 I/C Inventory Items.",
         "Of these, 3 were NOT posted to G/L because of", " Items Posted: 2   Rejected: 3"},
    };
    for (const Case& c : cases) {
        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        // The rejected entries (no description) come between the posted ones.
        std::string text = Entries(2001, c.posted / 2) + Entries(2100, c.rejected, "") +
                           Entries(2201, c.posted - c.posted / 2);
        RealHost& host = run.prepare(text, kIdAndDescription, "DEL", "REJ26");
        NoteCapture note(host);
        const ModuleResult r = run.run(&note);
        EXPECT_EQ(r.entriesRead, c.posted + c.rejected);
        EXPECT_EQ(r.entriesPosted, c.posted);
        EXPECT_EQ(host.keyWaits(), 1);
        EXPECT_EQ(note.line(1), "") << c.line1;
        EXPECT_EQ(note.line(2), c.line1);
        EXPECT_EQ(note.line(3), c.line2);
        EXPECT_EQ(note.line(4), "field validation errors.");
        EXPECT_EQ(note.line(5), "");
        EXPECT_EQ(note.line(6), "Use the Manage Exceptions command on file REJ26");
        EXPECT_EQ(note.line(7), "to see the errors.  You may manually re-enter");
        EXPECT_EQ(note.line(8), "these into I/C.");
        // Acknowledged: the window is gone, the prompt line is back, no notice besides.
        EXPECT_EQ(host.screen().windowDepth(), 0);
        EXPECT_EQ(run.countersLine(), c.counters);
        EXPECT_TRUE(host.endOfRunNotices().empty());
        EXPECT_EQ(Count(run.dataFile("REJ26.DEL"), "\r\n"), c.rejected);
        EXPECT_TRUE(run.hasDataFile("REJ26.RPT"));
    }
}

// Counts the transactions the module begins.
class CountingHost : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    Status beginTransaction() override {
        ++begins;
        return ForwardingHost::beginTransaction();
    }
    int begins = 0;
};

TEST(PostingRun, AnUnreadableEntryCountsAsReadAndRejectedWithoutATransaction) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string bad = Del({"HT 2002", "Bad", "many"});
    RealHost& host =
        run.prepare(Del({"HT 2001", "Good", "1"}) + bad + Del({"HT 2003", "Good", "1"}),
                    Fields({"ItemID", "Description", "SellingMultiple"}));
    CountingHost counting(host);
    const ModuleResult r = run.run(&counting);
    EXPECT_EQ(r.entriesRead, 3);
    EXPECT_EQ(r.entriesPosted, 2);
    EXPECT_EQ(counting.begins, 1 + 2);  // the start-up's, then one per readable entry
    EXPECT_EQ(run.dataFile("EXC.DEL"), bad + "\x1A");
    EXPECT_EQ(host.keyWaits(), 1);
    EXPECT_EQ(run.countersLine(), " Items Posted: 2   Rejected: 1");
    EXPECT_FALSE(run.master("HT  2002").has_value());
}

// Fails the item auxiliary read (which only posting does) of one item, or the add of its first
// quantity record.
class FailingItemFiles : public ForwardingHost {
  public:
    FailingItemFiles(Host& target, std::string itemId, bool failQuantityAdd)
        : ForwardingHost(target), itemId_(std::move(itemId)), failAdd_(failQuantityAdd) {}
    void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                       Handle& handle) override {
        ForwardingHost::openKeyedFile(status, path, keyPath, word, handle);
        if (EndsWith(path, "/ICAUX")) aux_ = handle;
        if (EndsWith(path, "/ICQTY")) qty_ = handle;
    }
    void readRecord(Status& status, Handle h, void* record, int mode) override {
        if (!failAdd_ && h == aux_ && IdOf(record) == itemId_) {
            status = st::kReadFault;
            return;
        }
        ForwardingHost::readRecord(status, h, record, mode);
    }
    void addRecord(Status& status, Handle h, const void* record) override {
        if (failAdd_ && h == qty_ && IdOf(record) == itemId_) {
            status = st::kWriteFault;
            return;
        }
        ForwardingHost::addRecord(status, h, record);
    }

  private:
    static bool EndsWith(std::string_view s, std::string_view end) {
        return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
    }
    static std::string_view IdOf(const void* record) {
        return static_cast<const Text<21>*>(record)->view();
    }
    std::string itemId_;
    bool failAdd_;
    Handle aux_ = kNoHandle, qty_ = kNoHandle;
};

TEST(PostingRun, APostingThatFailsOnTheThirdOfFiveStopsTheRun) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare(Entries(2001, 5), kIdAndDescription);
    FailingItemFiles failing(host, "HT  2003", false);
    const ModuleResult r = run.run(&failing);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesPosted, 2);
    EXPECT_EQ(r.entriesRead, 3);  // the rest is not read
    EXPECT_TRUE(run.master("HT  2001").has_value());
    EXPECT_TRUE(run.master("HT  2002").has_value());
    // The third entry's master record was added before the auxiliary read failed: rolled back.
    for (const char* id : {"HT  2003", "HT  2004", "HT  2005"})
        EXPECT_FALSE(run.master(id).has_value()) << id;
    // The counters stand as they were before the third entry was read; no note, no notice.
    EXPECT_EQ(run.countersLine(), " Items Posted: 2");
    EXPECT_EQ(host.keyWaits(), 0);
    EXPECT_TRUE(host.endOfRunNotices().empty());
    // The import did not end: no end-of-import call.
    EXPECT_TRUE(host.finishedImports().empty());
    EXPECT_FALSE(run.start().cleanup.rolledBack);
}

TEST(PostingRun, AFailedPostingKeepsTheEntriesRejectedBeforeIt) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string rejected = Del({"HT 2002", ""});
    RealHost& host = run.prepare(Entries(2001, 1) + rejected + Entries(2003, 2), kIdAndDescription,
                                 "DEL", "KEEP");
    FailingItemFiles failing(host, "HT  2003", false);
    const ModuleResult r = run.run(&failing);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesPosted, 1);
    // The rejected entries file is closed with its Ctrl-Z and the report ended by the module.
    EXPECT_EQ(run.dataFile("KEEP.DEL"), rejected + "\x1A");
    EXPECT_FALSE(run.start().cleanup.reportEnded);
    const std::string report = run.dataFile("KEEP.RPT");
    EXPECT_NE(report.find("HT  2002"), std::string::npos) << report;
    EXPECT_NE(report.find("^3 A description is required."), std::string::npos) << report;
}

TEST(PostingRun, AFatalWriteEndsTheModuleAndLeavesNothingOfItsEntry) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string rejected = Del({"HT 2002", ""});
    RealHost& host = run.prepare(Entries(2001, 1) + rejected + Entries(2003, 2), kIdAndDescription);
    const ICStatusRecord before = run.icStatus();
    FailingItemFiles failing(host, "HT  2003", true);
    const ModuleResult r = run.run(&failing);
    EXPECT_EQ(run.start().end, ModuleEnd::kReturned);  // the fatal exit was caught by the module
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesRead, 3);
    EXPECT_EQ(r.entriesPosted, 1);
    ASSERT_EQ(host.shownMessages().size(), 1u);
    EXPECT_EQ(host.shownMessages()[0].number, 0);
    EXPECT_EQ(host.shownMessages()[0].group, 3);
    EXPECT_EQ(host.shownMessages()[0].label, "ICQty");
    // Master, auxiliary and status counts of the third entry went with the transaction.
    EXPECT_FALSE(run.master("HT  2003").has_value());
    EXPECT_FALSE(run.auxiliary("HT  2003").has_value());
    EXPECT_EQ(run.icStatus().ItemsAdded.get(), before.ItemsAdded.get() + 1);
    EXPECT_TRUE(run.master("HT  2001").has_value());
    EXPECT_EQ(run.dataFile("EXC.DEL"), rejected + "\x1A");
    EXPECT_FALSE(run.start().cleanup.rolledBack);
    EXPECT_FALSE(run.start().cleanup.reportEnded);
    EXPECT_EQ(run.start().cleanup.locksReleased, 0);
    EXPECT_TRUE(host.heldLocks().empty());
}

// Fails the host's transaction service for the second entry: its begin, or its commit (a commit
// that fails keeps nothing, as the store rolls back what it could not commit).
class FailingTransactions : public ForwardingHost {
  public:
    FailingTransactions(Host& target, bool failCommit)
        : ForwardingHost(target), failCommit_(failCommit) {}
    Status beginTransaction() override {
        ++begins_;
        if (!failCommit_ && begins_ == 3) return st::kLockViolation;
        return ForwardingHost::beginTransaction();
    }
    Status commitTransaction() override {
        if (failCommit_ && begins_ == 3) {
            ForwardingHost::abortTransaction();
            return st::kWriteFault;
        }
        return ForwardingHost::commitTransaction();
    }

  private:
    bool failCommit_;
    int begins_ = 0;  // the start-up's transaction is the first
};

TEST(PostingRun, AnEntryWhoseTransactionFailsIsNotCountedAndStopsTheRun) {
    for (const bool failCommit : {false, true}) {
        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        const std::string rejected = Del({"HT 2009", ""});
        RealHost& host = run.prepare(rejected + Entries(2001, 3), kIdAndDescription);
        FailingTransactions failing(host, failCommit);
        const ModuleResult r = run.run(&failing);
        EXPECT_TRUE(r.failed) << failCommit;
        EXPECT_EQ(r.entriesRead, 2) << failCommit;
        EXPECT_EQ(r.entriesPosted, 0) << failCommit;
        EXPECT_FALSE(run.master("HT  2001").has_value()) << failCommit;
        EXPECT_EQ(run.dataFile("EXC.DEL"), rejected + "\x1A") << failCommit;
        EXPECT_TRUE(host.endOfRunNotices().empty());
        EXPECT_FALSE(run.start().cleanup.rolledBack);
    }
}

void DropTables(const std::string& dataDirectory, std::initializer_list<const char*> tables) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDirectory + "/records.db").c_str(), &db), SQLITE_OK);
    for (const char* t : tables) {
        const std::string sql = std::string("DROP TABLE ") + t;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << t;
    }
    sqlite3_close(db);
}

TEST(PostingRun, FilesOfTheFileSetThatDoNotOpenAreEachNamedAndNothingIsPosted) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    DropTables(run.dataDirectory(), {"ICQTY", "ICBUYER"});
    const std::size_t mastersBefore = 2;
    const ModuleResult r = run.post(Entries(2001, 2), kIdAndDescription);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.entriesRead, 0);
    const auto& shown = run.host().shownMessages();
    ASSERT_EQ(shown.size(), 2u);
    // The sequence goes on past the first failure; each message names only its own file.
    const char* names[] = {"Item Quantity", "Buyer"};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].number, 41);
        EXPECT_EQ(shown[i].group, 1);
        EXPECT_EQ(shown[i].label, "FilesAreOpen");
        EXPECT_EQ(MessageParameter(shown[i].params, 2), names[i]);
        EXPECT_EQ(MessageParameter(shown[i].params, 1), "2");  // no such file
    }
    EXPECT_NE(shown[1].text.find("Buyer"), std::string::npos) << shown[1].text;
    EXPECT_EQ(run.masters().size(), mastersBefore);
    // No counters, no notice or note, and the import was never opened.
    EXPECT_EQ(run.countersLine(), "");
    EXPECT_TRUE(run.host().endOfRunNotices().empty());
    EXPECT_EQ(run.host().keyWaits(), 0);
    EXPECT_TRUE(run.host().finishedImports().empty());
}

TEST(PostingRun, APostingLockHeldByAnotherProcessMeansNothingIsReadOrPosted) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another posting run on the same data directory, holding the posting lock.
        HostLocks locks(run.dataDirectory());
        const char held = locks.acquire(0, 0, 2) ? '1' : '0';
        if (write(toParent[1], &held, 1) != 1) _exit(1);
        char c;
        if (read(toChild[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    ASSERT_EQ(held, '1');

    const ModuleResult r = run.post(Entries(2001, 2), kIdAndDescription);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);

    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.entriesRead, 0);
    EXPECT_EQ(run.host().lockRefusals(), 1);
    EXPECT_TRUE(run.host().shownMessages().empty());
    EXPECT_EQ(run.titleRow(), "");
    EXPECT_TRUE(run.host().finishedImports().empty());
    EXPECT_FALSE(run.master("HT  2001").has_value());
}

TEST(PostingRun, TheSellingMultipleNoteOfAPostedEntryStaysWithIt) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string fields = Fields({"ItemID", "Description", "SellingMultiple", "SellingUnit"});
    run.post(Del({"HT 2001", "Posted with a note", "100", "CS"}) + Del({"HT 2002", "", "1", ""}) +
                 Del({"HT 2003", "", "150", "CS"}),
             fields);
    EXPECT_TRUE(run.master("HT  2001").has_value());
    const std::string report = run.dataFile("EXC.RPT");
    // The note is printed once: with the rejected entry that has it, not with the entry after
    // the posted one.
    EXPECT_EQ(Count(report, "Note: the selling multiple is above 99."), 1) << report;
    const std::size_t second = report.find("Entry: 2");
    const std::size_t third = report.find("Entry: 3");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_GT(report.find("Note: the selling multiple is above 99."), third);
}

TEST(PostingRun, CountersHoldPastSixteenBits) {
    // One entry posted, then 40,000 that do not read: the counts, the entry numbers of the
    // exceptions and the decision for the summary note all need more than 16 bits.
    std::string text = Del({"HT 2001", "Posted", "1"});
    const std::string bad = Del({"HT 2002", "Unreadable", "x"});
    for (int i = 0; i < 40000; ++i) text += bad;
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare(text, Fields({"ItemID", "Description", "SellingMultiple"}));
    NoteCapture note(host);
    const ModuleResult r = run.run(&note);
    EXPECT_EQ(r.entriesRead, 40001);
    EXPECT_EQ(r.entriesPosted, 1);
    EXPECT_EQ(note.line(2), "Note: You attempted to import 40001 I/C Inventory Items.");
    EXPECT_EQ(note.line(3), "Of these, 40000 were NOT posted to G/L because of");
    EXPECT_EQ(run.countersLine(), " Items Posted: 1   Rejected: 40000");
    const std::string report = run.dataFile("EXC.RPT");
    EXPECT_NE(report.find("Entry 40001: the value of field SELLINGMULTIPLE"), std::string::npos);
    EXPECT_EQ(Count(run.dataFile("EXC.DEL"), "\r\n"), 40000);
}

TEST(PostingRun, AnImportThatCannotBeOpenedSaysSoInTheResult) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare("", kIdAndDescription);
    std::filesystem::remove(run.temp().file("import.del"));
    ModuleResult r = run.run();
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.entriesRead, 0);
    EXPECT_FALSE(r.importOpened);
    EXPECT_EQ(r.importStatus, st::kFileNotFound);
    // As for an empty import the run itself ends normally, without a message of the reader.
    EXPECT_EQ(host.endOfRunNotices(), std::vector<int>{90});
    EXPECT_TRUE(host.shownMessages().empty());

    // A field description that is refused: the reader's messages, and the import not opened
    // although its status is the one of an ended file.
    r = run.post(Entries(2001, 1), "ItemID\n");
    EXPECT_FALSE(r.importOpened);
    EXPECT_EQ(r.entriesRead, 0);
    ASSERT_FALSE(run.host().shownMessages().empty());
    EXPECT_EQ(run.host().shownMessages().back().number, 67);
    EXPECT_FALSE(run.master("HT  2001").has_value());
}

TEST(PostingRun, FixedWidthAndWorksheetImportsPostAlike) {
    {
        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        const ModuleResult r = run.post(
            "HT 2001    Fixed width one     \r\n"
            "HT 2002                        \r\n",
            "ItemID,11\nDescription,21\n", "SDF");
        EXPECT_EQ(r.entriesRead, 2);
        EXPECT_EQ(r.entriesPosted, 1);
        EXPECT_EQ(run.master("HT  2001")->Description.view(), "Fixed width one");
        EXPECT_EQ(run.dataFile("EXC.SDF"), "HT 2002                        \r\n\x1A");
    }
    {
        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        testing::SheetWriter sheet;
        sheet.row(0, {"HT 2011", "From a worksheet", testing::Number(12.5)})
            .row(1, {"HT 2012", testing::Skip(), testing::Number(1)});
        const ModuleResult r =
            run.post(sheet.bytes(), Fields({"ItemID", "Description", "UnitCost"}), "TBX");
        EXPECT_EQ(r.entriesRead, 2);
        EXPECT_EQ(r.entriesPosted, 1);
        EXPECT_EQ(run.master("HT  2011")->UnitCost, Decimal::Make(1250, 2));
        EXPECT_TRUE(run.hasDataFile("EXC.RPT"));
        EXPECT_FALSE(run.hasDataFile("EXC.TBX"));  // worksheet entries are not copied
        EXPECT_TRUE(run.host().finishedImports().empty());
    }
}

}  // namespace
}  // namespace itpost
