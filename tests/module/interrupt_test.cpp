// A run the user stops: a real stop signal, raised in this process while the module runs under the
// host's start-up, ends the run at the next entry with every file closed as at the end of a run,
// the lock released, the print settings as they were, and the entries before it whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "host/forwarding_host.h"
#include "host/real_host.h"
#include "host/records/run_journal.h"
#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::PostingFixture;

// Raises a signal once, when the module has made a given number of calls of one kind.
class SignalAt : public ForwardingHost {
  public:
    enum class When { kCommit, kErrorsHeading };
    SignalAt(Host& target, When when, int count, int signal)
        : ForwardingHost(target), when_(when), count_(count), signal_(signal) {}

    Status commitTransaction() override {
        const Status s = ForwardingHost::commitTransaction();
        if (when_ == When::kCommit) Count();
        return s;
    }
    void printText(int column, std::string_view text) override {
        ForwardingHost::printText(column, text);
        if (when_ == When::kErrorsHeading && text == "Errors for this entry") Count();
    }

  private:
    void Count() {
        if (++seen_ == count_) ::raise(signal_);
    }
    When when_;
    int count_;
    int signal_;
    int seen_ = 0;
};

std::string Import(int entries, int rejectEvery) {
    std::string text;
    for (int i = 1; i <= entries; ++i) {
        const std::string id = "HT " + std::to_string(7000 + i);
        text += Del({id, "Item " + id, i % rejectEvery == 0 ? "99" : "10", "J"});
    }
    return text;
}

const std::string kFields = Fields({"ItemID", "Description", "DepartmentID", "BuyerID"});

TEST(Interrupt, AStopSignalEndsTheRunAfterTheEntryInHand) {
    struct Case {
        const char* what;
        int signal;
        SignalAt::When when;
        int count;
        int rejectEvery;
        std::int32_t read;  // entries read when the run ended
        std::int32_t posted;
    } cases[] = {
        // The I/C status record's stamp is the first commit; entry 3 is rejected (its reads are
        // committed too); the signal comes inside entry 4's commit, and entry 4 stays posted.
        {"Ctrl-C", SIGINT, SignalAt::When::kCommit, 5, 3, 4, 3},
        {"SIGTERM", SIGTERM, SignalAt::When::kCommit, 5, 3, 4, 3},
        {"SIGHUP", SIGHUP, SignalAt::When::kCommit, 5, 3, 4, 3},
        // Every entry rejected: the signal comes while the second one is reported.
        {"among rejected entries", SIGINT, SignalAt::When::kErrorsHeading, 2, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        RealHost& host = run.prepare(Import(20, c.rejectEvery), kFields);
        HostContext user{};
        host.readContext(user);
        user.PageLength = 60;
        user.PrintDestination.assign("LPT2");
        host.writeContext(user);
        const std::string contextBefore = run.dataFile("context.json");

        SignalAt through(host, c.when, c.count, c.signal);
        const ModuleResult r = run.run(&through);
        EXPECT_TRUE(r.interrupted);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(run.start().interruptSignal, c.signal);
        EXPECT_EQ(r.entriesRead, c.read);
        EXPECT_EQ(r.entriesPosted, c.posted);
        EXPECT_EQ(static_cast<std::int32_t>(run.masters().size()) -
                      static_cast<std::int32_t>(testing::ExampleCompany()["items"].size()),
                  c.posted);

        // The rejected entries file is closed with its Ctrl-Z, the report with its note.
        const std::string rejects = run.dataFile("EXC.DEL");
        ASSERT_FALSE(rejects.empty());
        EXPECT_EQ(rejects.back(), '\x1A');
        // The note is the last line, before the form feed that ends the report's last page.
        const std::string report = run.dataFile("EXC.RPT");
        const std::string note = "The run was interrupted after " + std::to_string(c.read) +
                                 " entries; the entries after them were not read.\n\f";
        ASSERT_GE(report.size(), note.size());
        EXPECT_EQ(report.substr(report.size() - note.size()), note);
        EXPECT_FALSE(host.printer().isOpen());

        // Nothing is left held or changed.
        EXPECT_TRUE(host.heldLocks().empty());
        EXPECT_EQ(run.start().cleanup.locksReleased, 0);
        EXPECT_FALSE(run.start().cleanup.rolledBack);
        HostContext after{};
        host.readContext(after);
        EXPECT_EQ(static_cast<std::int16_t>(after.PageLength), 60);
        EXPECT_EQ(after.PrintDestination.view(), "LPT2");
        EXPECT_EQ(run.dataFile("context.json"), contextBefore);
        // The import did not end: it is not announced as finished.
        EXPECT_TRUE(host.finishedImports().empty());
        EXPECT_TRUE(host.endOfRunNotices().empty());
    }
}

TEST(Interrupt, ASignalBeforeTheModuleIsEnteredAgainIsForgotten) {
    // A signal of one run is that run's: the next run on a fresh host runs to its end.
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& first = run.prepare(Import(5, 100), kFields);
    SignalAt through(first, SignalAt::When::kCommit, 2, SIGINT);
    ASSERT_TRUE(run.run(&through).interrupted);
    const ModuleResult second = run.post(Import(5, 100), kFields);
    EXPECT_FALSE(second.interrupted);
    EXPECT_EQ(second.entriesPosted, 5);
    EXPECT_EQ(run.start().interruptSignal, 0);
    EXPECT_FALSE(run.host().interrupted());
}

// A run stopped before its first entry has done nothing: with its entries in groups (a run in
// the journal), the stamp of its use of I/C goes with the group it never filled, so the I/C
// status record is as it was (and a run that goes on stamps once, as one run does).
TEST(Interrupt, ARunStoppedBeforeItsFirstEntryLeavesTheStatusRecordAsItWas) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare(Import(5, 100), kFields);
    const ICStatusRecord before = run.icStatus();
    JournalRun journal;
    journal.number = 1;
    host.setJournalRun(journal);
    // The stop comes as the module asks for the import request, before anything is read.
    struct StopAtRequest : ForwardingHost {
        using ForwardingHost::ForwardingHost;
        void importRequest(RunRequest& request) override {
            ForwardingHost::importRequest(request);
            ::raise(SIGINT);
        }
    } stop(host);
    const ModuleResult r = run.run(&stop);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.entriesRead, 0);
    const ICStatusRecord after = run.icStatus();
    std::size_t differs = sizeof before;
    for (std::size_t i = 0; i < sizeof before && differs == sizeof before; ++i)
        if (reinterpret_cast<const unsigned char*>(&before)[i] !=
            reinterpret_cast<const unsigned char*>(&after)[i])
            differs = i;
    EXPECT_EQ(differs, sizeof before)
        << "the I/C status record differs at byte " << differs << " (update count "
        << before.UpdateCount.get() << " -> " << after.UpdateCount.get() << ")";
}

}  // namespace
}  // namespace itpost
