// A trial of the record store on both back ends: what a committed step wrote is seen by the steps
// after it, an aborted step is seen by none, and the end of the trial (or the store going away
// during one) leaves the files exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/records/store.h"
#include "support/host_devices.h"
#include "support/pg_server.h"

namespace itpost {
namespace {

struct Item {
    Text<7> code;  // key path 1
    char payload[24];
};
static_assert(sizeof(Item) == 32);

FileSchema ItemSchema() {
    return FileSchema{"ITEMS", sizeof(Item), false, {{{0, 8, KeyKind::kText}}}};
}
FileSchema CountSchema() {
    return FileSchema{"COUNTS", 8, true, {}};
}

Item MakeItem(std::string_view code, std::string_view payload) {
    Item r{};
    r.code.assign(code);
    std::memcpy(r.payload, payload.data(), std::min(sizeof r.payload, payload.size()));
    return r;
}

using Backend = testing::StoreBackend;

constexpr auto BackendName = testing::StoreBackendName;

class StoreTrialTest : public ::testing::TestWithParam<Backend> {
  protected:
    StoreTrialTest()
        : schema_(GetParam().postgres ? std::make_unique<testing::PgSchema>() : nullptr),
          settings_(schema_ ? schema_->settings() : StoreSettings{}) {}

    void SetUp() override {
        if (GetParam().postgres) {
            ITPOST_REQUIRE_PG();
            ASSERT_TRUE(schema_->ok()) << schema_->error();
        }
        store_ = std::make_unique<RecordStore>(settings_);
        Declare(*store_);
        ASSERT_EQ(st::kOk, store_->createFiles(dir_.path())) << store_->lastError();
        // What was there before the trial: one item and one count.
        Handle h = Open(*store_);
        Status status = 99;
        const Item old = MakeItem("OLD", "before");
        store_->add(status, h, &old);
        ASSERT_EQ(st::kOk, status) << store_->lastError();
        WriteCount(*store_, 1, "count 1");
        before_ = Snapshot();
    }

    static void Declare(RecordStore& s) {
        s.declare(ItemSchema());
        s.declare(CountSchema());
    }

    Handle Open(RecordStore& s) {
        Status status = 99;
        Handle h = kNoHandle;
        s.openKeyed(status, dir_.path() + "/ITEMS", 1, h);
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return h;
    }

    void WriteCount(RecordStore& s, std::int32_t number, std::string_view text) {
        Status status = 99;
        Handle h = kNoHandle;
        s.openNumbered(status, h, dir_.path() + "/COUNTS");
        ASSERT_EQ(st::kOk, status) << s.lastError();
        char record[8] = {};
        std::memcpy(record, text.data(), std::min<std::size_t>(8, text.size()));
        s.writeNumber(status, h, record, number);
        ASSERT_EQ(st::kOk, status) << s.lastError();
    }

    // The text of a count as the store s reads it, "103" when there is none.
    std::string ReadCount(RecordStore& s, std::int32_t number) {
        Status status = 99;
        Handle h = kNoHandle;
        s.openNumbered(status, h, dir_.path() + "/COUNTS");
        EXPECT_EQ(st::kOk, status) << s.lastError();
        char record[8] = {};
        s.readNumber(status, h, record, number);
        if (status == st::kNoRecordNumber) return "103";
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return std::string(record, strnlen(record, sizeof record));
    }

    // The payload of an item as the store s reads it, "101" when there is none.
    std::string Read(RecordStore& s, std::string_view code) {
        Handle h = Open(s);
        Item r = MakeItem(code, "");
        Status status = 99;
        s.read(status, h, &r, kReadExact);
        if (status == st::kNotFound) return "101";
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return std::string(r.payload, strnlen(r.payload, sizeof r.payload));
    }

    void Add(RecordStore& s, std::string_view code, std::string_view payload) {
        const Item r = MakeItem(code, payload);
        Status status = 99;
        s.add(status, Open(s), &r);
        ASSERT_EQ(st::kOk, status) << code << ": " << s.lastError();
    }

    void Rewrite(RecordStore& s, std::string_view code, std::string_view payload) {
        const Item r = MakeItem(code, payload);
        Status status = 99;
        s.rewrite(status, Open(s), &r);
        ASSERT_EQ(st::kOk, status) << code << ": " << s.lastError();
    }

    // Every stored record of both files, as a store that opens the files afresh reads them.
    std::vector<std::string> Snapshot() {
        RecordStore fresh(settings_);
        Declare(fresh);
        std::vector<std::string> all;
        for (const char* file : {"ITEMS", "COUNTS"}) {
            const Status s = fresh.forEach(
                dir_.path() + "/" + file,
                [&](const std::uint8_t* r, std::size_t n, std::int32_t number) {
                    all.push_back(std::string(file) + ":" + std::to_string(number) + ":" +
                                  std::string(reinterpret_cast<const char*>(r), n));
                });
            EXPECT_EQ(st::kOk, s) << fresh.lastError();
        }
        return all;
    }

    testing::ScratchDirectory dir_;
    std::unique_ptr<testing::PgSchema> schema_;
    StoreSettings settings_;
    std::unique_ptr<RecordStore> store_;
    std::vector<std::string> before_;
};

TEST_P(StoreTrialTest, CommittedStepsAreSeenByLaterStepsAndTheEndKeepsNothing) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginTrial()) << s.lastError();
    EXPECT_TRUE(s.inTrial());

    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "NEW", "first");
    Rewrite(s, "OLD", "changed");
    WriteCount(s, 1, "count 2");
    ASSERT_EQ(st::kOk, s.commit()) << s.lastError();
    EXPECT_FALSE(s.inTransaction());

    // The next step sees the committed one, and its own rollback undoes only itself.
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("first", Read(s, "NEW"));
    EXPECT_EQ("changed", Read(s, "OLD"));
    Status status = 99;
    const Item again = MakeItem("NEW", "second");
    s.add(status, Open(s), &again);
    EXPECT_EQ(st::kDuplicateKey, status);
    Add(s, "GONE", "aborted");
    Rewrite(s, "NEW", "rewritten, then aborted");
    ASSERT_EQ(st::kOk, s.abort());
    EXPECT_EQ("101", Read(s, "GONE"));
    EXPECT_EQ("first", Read(s, "NEW"));

    // Writes outside a step belong to the trial too.
    Add(s, "LOOSE", "outside a step");
    EXPECT_EQ("outside a step", Read(s, "LOOSE"));

    // Nothing of the trial is stored while it runs ...
    EXPECT_EQ(before_, Snapshot());
    ASSERT_EQ(st::kOk, s.endTrial()) << s.lastError();
    EXPECT_FALSE(s.inTrial());
    // ... nor after it.
    EXPECT_EQ("101", Read(s, "NEW"));
    EXPECT_EQ("before", Read(s, "OLD"));
    EXPECT_EQ(before_, Snapshot());
    EXPECT_EQ("ok", s.integrityCheck(dir_.path()));

    // After the trial the store keeps what it is given again.
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "KEPT", "after the trial");
    ASSERT_EQ(st::kOk, s.commit());
    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("after the trial", Read(fresh, "KEPT"));
}

TEST_P(StoreTrialTest, FilesOpenedDuringTheTrialJoinIt) {
    RecordStore s(settings_);
    Declare(s);
    ASSERT_EQ(st::kOk, s.beginTrial()) << s.lastError();  // no file open yet
    Add(s, "EARLY", "outside a step, before any step");
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "LATE", "in a step");
    WriteCount(s, 7, "count 7");
    ASSERT_EQ(st::kOk, s.commit());
    EXPECT_EQ("in a step", Read(s, "LATE"));
    ASSERT_EQ(st::kOk, s.endTrial());
    EXPECT_EQ(before_, Snapshot());
}

TEST_P(StoreTrialTest, ATrialIsRefusedInsideATransactionAndChangesNothing) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "NEW", "real");
    EXPECT_EQ(st::kInvalidParameter, s.beginTrial());
    EXPECT_FALSE(s.inTrial());
    EXPECT_TRUE(s.inTransaction());
    ASSERT_EQ(st::kOk, s.commit());
    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("real", Read(fresh, "NEW"));  // the transaction went on as one of its own
}

TEST_P(StoreTrialTest, EndingTheTrialInsideAStepRollsBackBoth) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginTrial());
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "OPEN", "step left open");
    ASSERT_EQ(st::kOk, s.endTrial());
    EXPECT_FALSE(s.inTransaction());
    EXPECT_FALSE(s.inTrial());
    EXPECT_EQ(st::kOk, s.commit());  // nothing is open: nothing to do
    EXPECT_EQ(before_, Snapshot());
}

TEST_P(StoreTrialTest, AStoreDestroyedDuringATrialKeepsNothing) {
    {
        RecordStore s(settings_);
        Declare(s);
        ASSERT_EQ(st::kOk, s.beginTrial());
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "NEW", "committed step");
        ASSERT_EQ(st::kOk, s.commit());
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "OPEN", "open step");
    }
    EXPECT_EQ(before_, Snapshot());
    EXPECT_EQ("ok", store_->integrityCheck(dir_.path()));
}

// On PostgreSQL an add of a key the step has seen absent is not waited for; when another station
// adds the key meanwhile the step is lost. Inside a trial only that step goes: the steps before it
// still count for the ones after, and the end of the trial still keeps nothing of its own.
TEST_P(StoreTrialTest, ALostStepLeavesTheTrialGoing) {
    if (!GetParam().postgres) GTEST_SKIP() << "only PostgreSQL sends an add without waiting";
    RecordStore& s = *store_;
    RecordStore other(settings_);
    Declare(other);
    ASSERT_EQ(st::kOk, s.beginTrial());
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "FIRST", "step 1");
    ASSERT_EQ(st::kOk, s.commit());

    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "RACE"));
    Add(other, "RACE", "theirs");  // committed at once
    Add(s, "RACE", "mine");        // not answered yet
    EXPECT_EQ(st::kDuplicateKey, s.commit());
    EXPECT_TRUE(s.inTrial());

    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("step 1", Read(s, "FIRST"));
    EXPECT_EQ("theirs", Read(s, "RACE"));
    Add(s, "THIRD", "step 3");
    ASSERT_EQ(st::kOk, s.commit()) << s.lastError();
    ASSERT_EQ(st::kOk, s.endTrial()) << s.lastError();

    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("theirs", Read(fresh, "RACE"));
    EXPECT_EQ("101", Read(fresh, "FIRST"));
    EXPECT_EQ("101", Read(fresh, "THIRD"));
}

// The same race with the commit as the very next statement, outside a trial: the commit must not
// go through with the rest of the transaction while it reports the add as lost.
TEST_P(StoreTrialTest, ACommitRightAfterAnOvertakenAddStoresNothing) {
    if (!GetParam().postgres) GTEST_SKIP() << "only PostgreSQL sends an add without waiting";
    RecordStore& s = *store_;
    RecordStore other(settings_);
    Declare(other);
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "RACE"));
    Add(s, "MINE", "mine");
    Add(other, "RACE", "theirs");
    Add(s, "RACE", "mine");
    EXPECT_EQ(st::kDuplicateKey, s.commit());
    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("101", Read(fresh, "MINE"));
    EXPECT_EQ("theirs", Read(fresh, "RACE"));
}

// Commits in groups: each step stays atomic, and what the steps kept is stored at the group's
// commit, not before.
TEST_P(StoreTrialTest, AGroupStoresItsStepsAtItsCommits) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    EXPECT_TRUE(s.inGroup());
    EXPECT_FALSE(s.inTrial());

    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "NEW", "first");
    Rewrite(s, "OLD", "changed");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "GONE", "aborted");
    Rewrite(s, "NEW", "rewritten, then aborted");
    ASSERT_EQ(st::kOk, s.abort());
    EXPECT_EQ("first", Read(s, "NEW"));  // the group sees its own steps
    EXPECT_EQ("101", Read(s, "GONE"));
    EXPECT_EQ(before_, Snapshot());  // ... and stores nothing before its commit

    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ(st::kInvalidParameter, s.commitGroup());  // not with a step open
    WriteCount(s, 1, "count 2");
    ASSERT_EQ(st::kOk, s.commit());
    // A numbered record written again and again: the steps see the last write, an aborted
    // step's write is undone, and a new number as well.
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("count 2", ReadCount(s, 1));
    WriteCount(s, 1, "aborted");
    WriteCount(s, 2, "aborted");
    EXPECT_EQ("aborted", ReadCount(s, 1));
    ASSERT_EQ(st::kOk, s.abort());
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("count 2", ReadCount(s, 1));
    EXPECT_EQ("103", ReadCount(s, 2));
    WriteCount(s, 1, "count 3");
    ASSERT_EQ(st::kOk, s.commit());
    EXPECT_EQ(before_, Snapshot());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    EXPECT_TRUE(s.inGroup());
    // PostgreSQL's commit goes out without waiting; the answer is in once confirmed.
    EXPECT_EQ(GetParam().postgres, s.groupCommitPending());
    ASSERT_EQ(st::kOk, s.confirmGroup()) << s.lastError();
    EXPECT_FALSE(s.groupCommitPending());
    {
        RecordStore fresh(settings_);
        Declare(fresh);
        EXPECT_EQ("first", Read(fresh, "NEW"));
        EXPECT_EQ("changed", Read(fresh, "OLD"));
        EXPECT_EQ("101", Read(fresh, "GONE"));
        EXPECT_EQ("count 3", ReadCount(fresh, 1));
        EXPECT_EQ("103", ReadCount(fresh, 2));
    }

    // The next group, ended: its steps are stored and the store commits step by step again.
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "LAST", "second group");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();
    EXPECT_FALSE(s.inGroup());
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "AFTER", "on its own");
    ASSERT_EQ(st::kOk, s.commit());
    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("second group", Read(fresh, "LAST"));
    EXPECT_EQ("on its own", Read(fresh, "AFTER"));
    EXPECT_EQ("ok", s.integrityCheck(dir_.path()));
}

// A group that is abandoned, or whose store goes away, loses what it had not committed: no more.
TEST_P(StoreTrialTest, AGroupNotCommittedKeepsOnlyItsCommittedSteps) {
    {
        RecordStore s(settings_);
        Declare(s);
        ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "KEPT", "committed group");
        ASSERT_EQ(st::kOk, s.commit());
        ASSERT_EQ(st::kOk, s.commitGroup());
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "LOST", "committed step, group not");
        ASSERT_EQ(st::kOk, s.commit());
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "OPEN", "open step");
    }
    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("committed group", Read(fresh, "KEPT"));
    EXPECT_EQ("101", Read(fresh, "LOST"));
    EXPECT_EQ("101", Read(fresh, "OPEN"));

    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginGroup());
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "ABANDONED", "step");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.abandonGroup());
    EXPECT_FALSE(s.inGroup());
    EXPECT_EQ("101", Read(s, "ABANDONED"));
}

// Inside a group what a step read stays known to the steps after it: a key read absent, and the
// keys around it up to the next one there is, are added without waiting. A step rolled back
// takes back what it added, for the reads after it too.
TEST_P(StoreTrialTest, AGroupsStepsReadWhatTheStepsBeforeThemKeptAndNothingOfAnAbortedOne) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "B"));  // the next key is OLD
    ASSERT_EQ(st::kOk, s.commit());
    for (const char* code : {"BA", "BC", "N", "ZZ"}) {
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, code, code);
        ASSERT_EQ(st::kOk, s.commit()) << s.lastError();
    }
    Add(s, "BE", "outside a step");  // the group's own
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("BA", Read(s, "BA"));
    EXPECT_EQ("outside a step", Read(s, "BE"));
    EXPECT_EQ("101", Read(s, "BB"));
    Add(s, "BB", "aborted");
    Rewrite(s, "BC", "aborted");
    EXPECT_EQ("aborted", Read(s, "BB"));
    ASSERT_EQ(st::kOk, s.abort());
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "BB"));
    EXPECT_EQ("BC", Read(s, "BC"));
    EXPECT_EQ("101", Read(s, "BD"));
    Add(s, "BB", "kept");
    Rewrite(s, "ZZ", "rewritten");
    ASSERT_EQ(st::kOk, s.commit()) << s.lastError();
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();

    RecordStore fresh(settings_);
    Declare(fresh);
    for (const auto& [code, want] :
         std::vector<std::pair<const char*, const char*>>{{"BA", "BA"},
                                                          {"BB", "kept"},
                                                          {"BC", "BC"},
                                                          {"BD", "101"},
                                                          {"BE", "outside a step"},
                                                          {"N", "N"},
                                                          {"OLD", "before"},
                                                          {"ZZ", "rewritten"}})
        EXPECT_EQ(want, Read(fresh, code)) << code;
    EXPECT_EQ("ok", s.integrityCheck(dir_.path()));
}

// A numbered record rewritten by the steps of groups: each group stores the last write its kept
// steps made (also when that is its first, or when a later step that changed it was rolled
// back), the next group reads it back from there, and what the groups read is not what a
// transaction after them reads: another station's write since is.
TEST_P(StoreTrialTest, ARecordRewrittenInGroupsIsStoredAsItsLastKeptWriteLeftIt) {
    RecordStore& s = *store_;
    auto stored = [&](std::int32_t number) {
        EXPECT_EQ(st::kOk, s.confirmGroup()) << s.lastError();
        RecordStore fresh(settings_);
        Declare(fresh);
        return ReadCount(fresh, number);
    };
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.begin());
    WriteCount(s, 1, "one");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.begin());
    WriteCount(s, 1, "aborted");
    ASSERT_EQ(st::kOk, s.abort());
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("one", ReadCount(s, 1));
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    EXPECT_EQ("one", stored(1));

    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("one", ReadCount(s, 1));
    WriteCount(s, 1, "two");
    WriteCount(s, 2, "new");
    WriteCount(s, 1, "three");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.begin());
    WriteCount(s, 1, "four");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    EXPECT_EQ("four", stored(1));
    EXPECT_EQ("new", stored(2));

    // The group's first write of the record rolled back with its step.
    ASSERT_EQ(st::kOk, s.begin());
    WriteCount(s, 1, "aborted");
    EXPECT_EQ("aborted", ReadCount(s, 1));
    ASSERT_EQ(st::kOk, s.abort());
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("four", ReadCount(s, 1));
    EXPECT_EQ("new", ReadCount(s, 2));
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    EXPECT_EQ("four", stored(1));

    ASSERT_EQ(st::kOk, s.begin());
    WriteCount(s, 1, "five");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();
    EXPECT_EQ("five", stored(1));

    RecordStore other(settings_);
    Declare(other);
    WriteCount(other, 1, "theirs");
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("theirs", ReadCount(s, 1));
    ASSERT_EQ(st::kOk, s.commit());
}

// The records the steps of a group read are read anew after its commit; which keys there are
// is known across its commits no longer than a group of the default size (1000 entries) knows
// it: a key another station added is found once that many steps have gone by.
TEST_P(StoreTrialTest, GroupsReadRecordsAnewAfterACommitAndKeysOnceAsOldAsADefaultGroups) {
    RecordStore& s = *store_;
    RecordStore other(settings_);
    Declare(other);
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "B"));  // the next key is OLD
    EXPECT_EQ("before", Read(s, "OLD"));
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.confirmGroup()) << s.lastError();
    Rewrite(other, "OLD", "theirs");
    Add(other, "BB", "theirs");
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("theirs", Read(s, "OLD"));
    ASSERT_EQ(st::kOk, s.commit());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(st::kOk, s.begin());
        ASSERT_EQ(st::kOk, s.commit());
        if (i % 100 == 99) {
            ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
        }
    }
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("theirs", Read(s, "BB"));
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();
}

// Adds of keys a group knows absent, many of them, in steps that send nothing else, that read
// what they added, that are rolled back before or after reading: the group's commit stores
// those of the kept steps, every one, and nothing before it.
TEST_P(StoreTrialTest, AGroupsManyAddsAreStoredAtItsCommitExceptThoseOfStepsRolledBack) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("101", Read(s, "A"));  // the next key is OLD: every A... is known absent
    ASSERT_EQ(st::kOk, s.commit());
    std::vector<std::string> kept;
    for (int i = 0; i < 300; ++i) {
        const std::string code = "A" + std::to_string(1000 + i);
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, code, "p" + code);
        if (i % 3 == 1) Add(s, code + "X", "x" + code);
        const bool reads = i % 5 == 2;
        if (reads) {
            EXPECT_EQ("p" + code, Read(s, code));
        }
        if (i % 7 == 3) {
            ASSERT_EQ(st::kOk, s.abort());
            continue;
        }
        ASSERT_EQ(st::kOk, s.commit()) << code << ": " << s.lastError();
        kept.push_back(code);
        if (i % 3 == 1) kept.push_back(code + "X");
    }
    EXPECT_EQ(before_, Snapshot());
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ("pA1000", Read(s, "A1000"));
    EXPECT_EQ("101", Read(s, "A1003"));
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.confirmGroup()) << s.lastError();

    RecordStore fresh(settings_);
    Declare(fresh);
    for (int i = 0; i < 300; ++i) {
        const std::string code = "A" + std::to_string(1000 + i);
        const bool stored = i % 7 != 3;
        EXPECT_EQ(stored ? "p" + code : "101", Read(fresh, code)) << code;
        if (i % 3 == 1) {
            EXPECT_EQ(stored ? "x" + code : "101", Read(fresh, code + "X")) << code;
        }
    }
    const std::vector<std::string> all = Snapshot();
    const auto items = std::count_if(
        all.begin(), all.end(), [](const std::string& r) { return r.rfind("ITEMS:", 0) == 0; });
    EXPECT_EQ(kept.size() + 1, static_cast<std::size_t>(items));  // and OLD
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();
    EXPECT_EQ("ok", s.integrityCheck(dir_.path()));
}

// On PostgreSQL a step of a group, and the group itself, is committed without waiting for the
// server's answer. When an add of it turns out overtaken by another station, the group's
// transaction is lost: the next statement that is answered fails, and so do every later begin
// and the next commitGroup, which takes the group back to its last commit; a commitGroup sent
// before anything was answered is confirmed as lost by confirmGroup. The groups then go on.
TEST_P(StoreTrialTest, AnAddOvertakenAfterItsStepCommittedLosesTheGroup) {
    if (!GetParam().postgres) GTEST_SKIP() << "only PostgreSQL commits a step without waiting";
    RecordStore& s = *store_;
    RecordStore other(settings_);
    Declare(other);
    ASSERT_EQ(st::kOk, s.beginGroup()) << s.lastError();
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "KEPT", "group 1");
    ASSERT_EQ(st::kOk, s.commit());
    ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();

    for (const bool readAfter : {true, false}) {
        SCOPED_TRACE(readAfter ? "found by the next read" : "found by confirmGroup");
        const std::string race = readAfter ? "RACE1" : "RACE2";
        ASSERT_EQ(st::kOk, s.begin());
        Add(s, "LOST", "before the race");
        ASSERT_EQ(st::kOk, s.commit());
        ASSERT_EQ(st::kOk, s.begin());
        EXPECT_EQ("101", Read(s, race));
        Add(other, race, "theirs");  // committed at once
        Add(s, race, "mine");        // not answered yet
        ASSERT_EQ(st::kOk, s.commit());
        if (readAfter) {
            ASSERT_EQ(st::kOk, s.begin());
            Item r = MakeItem("KEPT", "");
            Status status = 99;
            s.read(status, Open(s), &r, kReadExact);
            EXPECT_EQ(st::kDuplicateKey, status);
            EXPECT_NE(s.lastError().find("another station added"), std::string::npos)
                << s.lastError();
            EXPECT_EQ(st::kOk, s.abort());
            EXPECT_EQ(st::kDuplicateKey, s.begin());
        }
        if (readAfter) {
            EXPECT_EQ(st::kDuplicateKey, s.commitGroup());
        } else {
            ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();  // sent, not answered yet
            EXPECT_TRUE(s.groupCommitPending());
            EXPECT_EQ(st::kDuplicateKey, s.confirmGroup());
            EXPECT_FALSE(s.groupCommitPending());
        }
        EXPECT_NE(s.lastError().find("another station added"), std::string::npos) << s.lastError();
        EXPECT_TRUE(s.inGroup());
        EXPECT_EQ("101", Read(s, "LOST"));
        EXPECT_EQ("theirs", Read(s, race));
    }
    ASSERT_EQ(st::kOk, s.begin());
    Add(s, "AFTER", "group 3");
    ASSERT_EQ(st::kOk, s.commit()) << s.lastError();
    ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();

    RecordStore fresh(settings_);
    Declare(fresh);
    EXPECT_EQ("group 1", Read(fresh, "KEPT"));
    EXPECT_EQ("101", Read(fresh, "LOST"));
    EXPECT_EQ("theirs", Read(fresh, "RACE1"));
    EXPECT_EQ("theirs", Read(fresh, "RACE2"));
    EXPECT_EQ("group 3", Read(fresh, "AFTER"));
}

// A walk of a file repeated step after step, in a group and in a trial: each step walks what
// the files hold at its start, never what an aborted step had added or changed, and after a
// group's commit also what another store committed meanwhile.
TEST_P(StoreTrialTest, WalksRepeatedAroundAnAbortedStepSeeWhatTheFilesHold) {
    for (const bool group : {false, true}) {  // the trial first: it leaves the files as they were
        SCOPED_TRACE(group ? "group" : "trial");
        RecordStore s(settings_);
        Declare(s);
        if (group) {
            Add(s, "B", "b");
            Add(s, "D", "d");
        }
        // code=payload of every record, in key order.
        auto walk = [&] {
            std::string seen;
            const Handle h = Open(s);
            Item r{};
            Status status = 99;
            for (s.read(status, h, &r, kReadFirst); status == st::kOk;
                 s.read(status, h, &r, kReadNext))
                seen += r.code.str() + "=" + std::string(r.payload, strnlen(r.payload, 24)) + " ";
            EXPECT_EQ(st::kNotFound, status) << s.lastError();
            return seen;
        };
        const std::string held = group ? "B=b D=d OLD=before " : "OLD=before ";
        ASSERT_EQ(st::kOk, group ? s.beginGroup() : s.beginTrial()) << s.lastError();
        ASSERT_EQ(st::kOk, s.begin());
        EXPECT_EQ(held, walk());
        EXPECT_EQ("count 1", ReadCount(s, 1));
        ASSERT_EQ(st::kOk, s.commit());

        ASSERT_EQ(st::kOk, s.begin());
        EXPECT_EQ(held, walk());
        Add(s, "C", "aborted");
        Rewrite(s, "OLD", "aborted");
        WriteCount(s, 1, "aborted");
        EXPECT_EQ(group ? "B=b C=aborted D=d OLD=aborted " : "C=aborted OLD=aborted ", walk());
        EXPECT_EQ("aborted", ReadCount(s, 1));
        ASSERT_EQ(st::kOk, s.abort());

        ASSERT_EQ(st::kOk, s.begin());
        EXPECT_EQ(held, walk());
        EXPECT_EQ("count 1", ReadCount(s, 1));
        ASSERT_EQ(st::kOk, s.commit());
        if (!group) {
            ASSERT_EQ(st::kOk, s.endTrial());
            EXPECT_EQ(before_, Snapshot());
            continue;
        }
        ASSERT_EQ(st::kOk, s.commitGroup()) << s.lastError();
        ASSERT_EQ(st::kOk, s.confirmGroup()) << s.lastError();
        RecordStore other(settings_);
        Declare(other);
        Add(other, "E", "theirs");
        WriteCount(other, 1, "theirs");
        ASSERT_EQ(st::kOk, s.begin());
        EXPECT_EQ("B=b D=d E=theirs OLD=before ", walk());
        EXPECT_EQ("theirs", ReadCount(s, 1));
        ASSERT_EQ(st::kOk, s.commit());
        ASSERT_EQ(st::kOk, s.endGroup()) << s.lastError();
    }
}

TEST_P(StoreTrialTest, AGroupIsRefusedInsideATransactionOrATrial) {
    RecordStore& s = *store_;
    ASSERT_EQ(st::kOk, s.begin());
    EXPECT_EQ(st::kInvalidParameter, s.beginGroup());
    EXPECT_FALSE(s.inGroup());
    ASSERT_EQ(st::kOk, s.abort());
    ASSERT_EQ(st::kOk, s.beginTrial());
    EXPECT_EQ(st::kInvalidParameter, s.beginGroup());
    EXPECT_TRUE(s.inTrial());
    ASSERT_EQ(st::kOk, s.endTrial());
    ASSERT_EQ(st::kOk, s.beginGroup());
    EXPECT_EQ(st::kInvalidParameter, s.beginTrial());
    EXPECT_FALSE(s.inTrial());
    EXPECT_EQ(st::kOk, s.endGroup());
    EXPECT_EQ(before_, Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTrialTest,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"PostgreSQL", true}),
                         BackendName);

}  // namespace
}  // namespace itpost
