// The fault loop: for every kind of call that can fail (a record read, an add, a rewrite, a
// record-number write, a transaction begin or commit, the report's start and its lines, the
// posting lock, a write of the rejected entries file), the Nth call of that kind fails, for
// N = 1, 2, ... until a run meets no fault. After every run the store is sound, no entry is
// half-posted, the rejected entries file holds only whole import lines, and the run either ended
// normally with every entry posted or filed as rejected, or it says why it stopped (and the
// command line then exits 2).
//
// The same loop runs once more with the entries stored in groups of three and the run journal's
// point kept with each group: then, however the run stopped, the entries stored are exactly the
// ones the last point kept says are posted (a run that goes on from it posts each entry once).
//
// Faults come through the host's forwarding wrapper. Where the real part can be made to fail for
// real, it is: the report's file is swapped for /dev/full (a full disk), the report's path is
// taken by a directory, the posting lock is held by another open of its lock file. Text file
// writes are the module's own and fail through the writer the import reader is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "host/lock.h"
#include "host/startup.h"
#include "posting/module.h"
#include "support/company_fixture.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

namespace fs = std::filesystem;
using testing::StoredItems;

enum class Fault {
    kRecordRead,
    kAdd,
    kRewrite,
    kRecordNumberWrite,
    kBegin,
    kCommit,
    kReportStart,
    kReportLine,
    kLock,
    kTextWrite,
};

struct FaultKind {
    Fault fault;
    const char* name;
};

constexpr FaultKind kKinds[] = {
    {Fault::kRecordRead, "record read"},
    {Fault::kAdd, "add"},
    {Fault::kRewrite, "rewrite"},
    {Fault::kRecordNumberWrite, "record-number write"},
    {Fault::kBegin, "transaction begin"},
    {Fault::kCommit, "transaction commit"},
    {Fault::kReportStart, "report start"},
    {Fault::kReportLine, "report line"},
    {Fault::kLock, "lock"},
    {Fault::kTextWrite, "rejected entries file write"},
};

// The descriptor this process has open on path, or -1.
int OpenDescriptorOf(const std::string& path) {
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(path, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        const fs::path target = fs::read_symlink(entry.path(), link);
        if (!link && target == wanted) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

class FaultHost : public ForwardingHost, public TextFileWriter {
  public:
    FaultHost(RealHost& real, Fault fault, int failAt, std::string dataDirectory)
        : ForwardingHost(real), fault_(fault), failAt_(failAt), data_(std::move(dataDirectory)) {}

    bool fired() const { return fired_; }

    void readRecord(Status& status, Handle h, void* record, int mode) override {
        if (hit(Fault::kRecordRead)) {
            status = st::kReadFault;
            return;
        }
        ForwardingHost::readRecord(status, h, record, mode);
    }
    void readRecordNumber(Status& status, Handle h, void* record, std::int32_t number) override {
        if (hit(Fault::kRecordRead)) {
            status = st::kReadFault;
            return;
        }
        ForwardingHost::readRecordNumber(status, h, record, number);
    }
    void addRecord(Status& status, Handle h, const void* record) override {
        if (hit(Fault::kAdd)) {
            status = st::kShortWrite;
            return;
        }
        ForwardingHost::addRecord(status, h, record);
    }
    void rewriteRecord(Status& status, Handle h, const void* record) override {
        if (hit(Fault::kRewrite)) {
            status = st::kShortWrite;
            return;
        }
        ForwardingHost::rewriteRecord(status, h, record);
    }
    void writeRecordNumber(Status& status, Handle h, const void* record,
                           std::int32_t number) override {
        if (hit(Fault::kRecordNumberWrite)) {
            status = st::kShortWrite;
            return;
        }
        ForwardingHost::writeRecordNumber(status, h, record, number);
    }
    Status beginTransaction() override {
        if (hit(Fault::kBegin)) return st::kBusy;
        return ForwardingHost::beginTransaction();
    }
    Status commitTransaction() override {
        // A commit that fails on a full disk: the database rolls the transaction back.
        if (hit(Fault::kCommit)) {
            target().abortTransaction();
            return st::kShortWrite;
        }
        return ForwardingHost::commitTransaction();
    }
    void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                     int pageLength, std::string_view text) override {
        // The report's path is taken by a directory: the real printer cannot create the file.
        if (hit(Fault::kReportStart)) fs::create_directories(data_ + "/" + name.str() + ".RPT");
        ForwardingHost::startReport(status, name, a, b, c, d, pageLength, text);
    }
    void endLine() override {
        // From this line on the report's file is a full disk.
        if (hit(Fault::kReportLine)) {
            const int fd = OpenDescriptorOf(data_ + "/EXC.RPT");
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << "the report is not open";
            if (fd >= 0 && full >= 0) ::dup2(full, fd);
            if (full >= 0) ::close(full);
        }
        ForwardingHost::endLine();
    }
    bool acquireLock(int a, int b, int c) override {
        // Another holder has the lock (a second open of its lock file, as another process).
        if (hit(Fault::kLock)) {
            HostLocks other(data_);
            EXPECT_TRUE(other.acquire(a, b, c));
            return ForwardingHost::acquireLock(a, b, c);
        }
        return ForwardingHost::acquireLock(a, b, c);
    }
    ssize_t Write(FileHandle handle, const void* buffer, std::size_t count) override {
        if (hit(Fault::kTextWrite)) {
            // Part of the bytes reach the disk, then it is full.
            const ssize_t some = TextFileWriter::Write(handle, buffer, count / 2);
            if (some < 0) return some;
            errno = ENOSPC;
            return -1;
        }
        return TextFileWriter::Write(handle, buffer, count);
    }

  private:
    bool hit(Fault f) {
        if (f != fault_) return false;
        if (++calls_ != failAt_) return false;
        fired_ = true;
        return true;
    }

    Fault fault_;
    int failAt_;
    int calls_ = 0;
    bool fired_ = false;
    std::string data_;
};

struct Entry {
    std::string line;
    std::string itemId;  // as in the import
    std::string description;
};

// The sample import's first six entries (new Tangible items, the existing item HT 1001, an Other
// Intangible item, one with a department that does not exist) and its unreadable one.
std::string WithoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

std::string ReadSource(const std::string& name) {
    std::ifstream in(std::string(ITPOST_SOURCE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Entry> SampleEntries() {
    const std::vector<std::string> lines = testing::ImportLines(ReadSource("examples/items.del"));
    std::vector<Entry> entries;
    auto take = [&](std::size_t i) {
        if (i >= lines.size()) return;
        const std::string& line = lines[i];
        // "AB 1234","Description",... : the item ID with its prefix padded to three characters.
        const std::size_t idEnd = line.find('"', 1);
        const std::string id = line.substr(1, idEnd - 1);
        const std::size_t descStart = line.find('"', idEnd + 1) + 1;
        const std::string description =
            line.substr(descStart, line.find('"', descStart) - descStart);
        entries.push_back({line, id, description});
    };
    for (std::size_t i = 0; i < 6; ++i) take(i);
    take(lines.size() - 1);
    return entries;
}

struct RunOutcome {
    ModuleResult result;
    StartResult start;
    bool fired = false;
    bool stopped = false;  // the run did not do all it was asked (the command line exits 2)
    bool said = false;     // a message, text or notice says why
    std::string rejected;  // EXC.DEL
    std::string report;    // EXC.RPT
    StoredItems after;
    std::string integrity;
    bool grouped = false;     // the entries were stored in groups, with journal points
    int keptPosted = 0;       // the posted entries the last kept point accounts for
    int keptRead = 0;         // ... and the entries it says are done (posted or rejected)
};

class FaultLoop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        company_ = new testing::CompanyFixture(testing::ExampleCompany());
        entries_ = SampleEntries();
    }
    static void TearDownTestSuite() {
        delete company_;
        company_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(company_->ok()) << company_->error();
        ASSERT_EQ(entries_.size(), 7u);
        for (const Entry& e : entries_) import_ += e.line + "\r\n";
        importPath_ = dir_.write("items.del", import_);
        fieldsPath_ = dir_.write("items.fld", ReadSource("examples/items-del.fld"));
        before_ = testing::ReadStoredItems(company_->dataDirectory());
        ASSERT_TRUE(before_.error.empty()) << before_.error;
    }

    RunOutcome Run(Fault fault, int failAt, int commitEvery = 1) {
        testing::TempDir work;
        const std::string data = work.file("company");
        fs::copy(company_->dataDirectory(), data, fs::copy_options::recursive);
        RealHostOptions options = company_->hostOptions();
        options.dataDirectory = data;
        RunRequest& request = options.request;
        request.importPath = importPath_;
        request.descriptionPath = fieldsPath_;
        request.record.ImportFileName.assign(importPath_);
        request.record.DescriptionFileName.assign(fieldsPath_);
        request.record.ExceptionsFileName.assign("EXC");
        request.record.LayoutCode = kLayoutDEL;
        options.commitEvery = commitEvery;

        RunOutcome o;
        o.grouped = commitEvery > 1;
        {
            RealHost real(options);
            if (o.grouped) {
                JournalRun run;
                run.state = kRunGoing;
                std::string error;
                EXPECT_EQ(WriteJournalRun(real.store(), data, run, error), st::kOk) << error;
                real.setJournalRun(run);
            }
            FaultHost faulty(real, fault, failAt, data);
            auto module = std::make_unique<Module>(faulty);
            module->reader().UseWriter(faulty);
            o.start = StartModule(real, [&] { o.result = module->Run(); });
            module.reset();
            o.fired = faulty.fired();
            const ModuleResult& r = o.result;
            o.stopped = o.start.end != ModuleEnd::kReturned || !r.started || r.failed ||
                        !r.importOpened || r.importStatus != st::kNotFound ||
                        r.rejectsStatus != st::kOk || real.reportFailure() != st::kOk;
            o.said = !real.shownMessages().empty() || !real.shownTexts().empty() ||
                     !real.hostNotices().empty() || real.lockRefusals() > 0;
            if (real.keptPoint()) {
                o.keptPosted = real.keptPoint()->point.entriesPosted;
                o.keptRead = real.keptPoint()->point.entriesRead;
            }
        }
        o.rejected = work.read("company/EXC.DEL");
        std::error_code ec;
        if (fs::is_regular_file(data + "/EXC.RPT", ec)) o.report = work.read("company/EXC.RPT");
        o.integrity = testing::StoreIntegrity(data);
        o.after = testing::ReadStoredItems(data);
        return o;
    }

    // What every run must leave, fault or not.
    void CheckSound(const RunOutcome& o, const std::string& what) {
        EXPECT_EQ(o.integrity, "ok") << what;
        for (const std::string& f : testing::HalfPosted(before_, o.after))
            ADD_FAILURE() << what << ": " << f;
        for (const std::string& f : testing::RejectedLinesNotInImport(o.rejected, import_))
            ADD_FAILURE() << what << ": " << f;
        if (o.grouped) {
            // Stored is what the last kept point says is posted, never more or less.
            int stored = 0;
            for (const Entry& e : entries_) stored += Posted(o, e) ? 1 : 0;
            EXPECT_EQ(stored, o.keptPosted) << what << ": the store and the journal's point differ";
            // The entries the point says are done are posted or filed as rejected; those after
            // it, which a run going on from it reads again, are not posted.
            const std::vector<std::string> filed = testing::ImportLines(o.rejected);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                const Entry& e = entries_[i];
                const bool done = static_cast<int>(i) < o.keptRead;
                if (!done) {
                    EXPECT_FALSE(Posted(o, e)) << what << ": entry " << i + 1 << " after the point";
                } else if (o.result.rejectsStatus == st::kOk) {
                    EXPECT_TRUE(Posted(o, e) ||
                                std::find(filed.begin(), filed.end(), e.line) != filed.end())
                        << what << ": entry " << i + 1 << " counted done, neither posted nor filed";
                }
            }
        }
        if (o.stopped) {
            EXPECT_TRUE(o.said) << what << ": the run stopped without a word";
            return;
        }
        // A run that ended normally accounts for every entry: posted whole, or filed as
        // rejected (the unreadable one too).
        const std::vector<std::string> rejectedLines = testing::ImportLines(o.rejected);
        for (const Entry& e : entries_) {
            const bool filed = std::find(rejectedLines.begin(), rejectedLines.end(), e.line) !=
                               rejectedLines.end();
            const bool posted = Posted(o, e);
            EXPECT_TRUE(filed != posted)
                << what << ": entry " << e.itemId << (filed ? " filed and posted" : " lost");
        }
    }

    // Whether the run posted the entry. The stored ID has its prefix padded to the company's
    // width: compared without blanks. A new item is posted when it exists, an existing one when
    // it was rewritten.
    bool Posted(const RunOutcome& o, const Entry& e) const {
        bool posted = false;
        for (const auto& [id, master] : o.after.masters) {
            if (WithoutBlanks(id) != WithoutBlanks(e.itemId)) continue;
            auto old = before_.masters.find(id);
            posted = old == before_.masters.end() ||
                     master.UpdateCount.get() > old->second.UpdateCount.get();
        }
        return posted;
    }

    void Loop(int commitEvery);

    static testing::CompanyFixture* company_;
    static std::vector<Entry> entries_;
    testing::TempDir dir_;
    std::string import_, importPath_, fieldsPath_;
    StoredItems before_;
};

testing::CompanyFixture* FaultLoop::company_ = nullptr;
std::vector<Entry> FaultLoop::entries_;

TEST_F(FaultLoop, EveryNthFailureOfEveryKindLeavesTheCompanySoundAndSaysSo) {
    Loop(1);
}

TEST_F(FaultLoop, InGroupsTheStoreIsWhatTheJournalsLastPointSays) {
    Loop(3);
}

void FaultLoop::Loop(int commitEvery) {
    // The run with no fault: five entries posted, two filed as rejected.
    const RunOutcome clean = Run(Fault::kLock, 0, commitEvery);
    ASSERT_FALSE(clean.fired);
    CheckSound(clean, "no fault");
    ASSERT_FALSE(clean.stopped);
    EXPECT_EQ(clean.result.entriesRead, 7);
    EXPECT_EQ(clean.result.entriesPosted, 5);
    EXPECT_EQ(testing::ImportLines(clean.rejected).size(), 2u);
    EXPECT_FALSE(clean.report.empty());

    for (const FaultKind& kind : kKinds) {
        int fired = 0, stopped = 0;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 2000) << kind.name << ": the loop does not end";
            const RunOutcome o = Run(kind.fault, n, commitEvery);
            const std::string what = std::string(kind.name) + " #" + std::to_string(n);
            CheckSound(o, what);
            if (!o.fired) {
                // The first N beyond the calls of this kind: the run is the clean one.
                EXPECT_FALSE(o.stopped) << what;
                EXPECT_EQ(o.rejected, clean.rejected) << what;
                EXPECT_EQ(o.report, clean.report) << what;
                for (const std::string& d : testing::CompareItems(clean.after, o.after))
                    ADD_FAILURE() << what << ": " << d;
                break;
            }
            ++fired;
            stopped += o.stopped;
        }
        std::printf("%s: %d faults, %d stopped\n", kind.name, fired, stopped);
        EXPECT_GT(fired, 0) << kind.name << ": no call of this kind was made";
        // Every kind but a record read (which can reject an entry, a failure of that entry
        // alone) stops some run.
        if (kind.fault != Fault::kRecordRead) {
            EXPECT_GT(stopped, 0) << kind.name;
        }
    }
}

}  // namespace
}  // namespace itpost
