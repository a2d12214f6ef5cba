// The I/C file table, the handle table and the record operations, on the real host and store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "host/forwarding_host.h"
#include "icgl_env.h"

namespace itpost {
namespace {

using testing::ExampleCompany;
using testing::IcglEnv;

// Spot checks fix individual names, then a pass over every number fixes the kind of each file.
// Numbers 73 to 75 belong to the table but have no name.
TEST(ICFileTable, NamesAndKindsByNumber) {
    struct Case {
        int file;
        const char* name;
        bool recordNumber;
    };
    const Case cases[] = {
        {1, "ICSTATUS", true},  {2, "ICMASTER", false}, {3, "ICAUX", false},
        {5, "ICDEPT", false},   {6, "ICLOC", false},    {7, "ICBUYER", false},
        {8, "ICQTY", false},    {15, "ICPOACTV", true}, {52, "ICCTDTL", true},
        {68, "ICCTSDtl", true}, {69, "ICCTSMP", false}, {72, "ICASM", false},
        {73, "", false},        {74, "", false},        {75, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICFileName(c.file), c.name) << c.file;
        EXPECT_EQ(IsICRecordNumberFile(c.file), c.recordNumber) << c.file;
    }
    // The complete list of files addressed by record number; the loop below demands that every
    // other number is a keyed file, so a change of kind in the table has to be made here as well.
    const std::set<int> numbered = {1,  15, 23, 33, 35, 37, 39, 41, 43, 45, 47, 49,
                                    52, 54, 57, 59, 61, 63, 64, 65, 66, 67, 68};
    // A set drops repeats, so 72 entries after 72 insertions prove that no two files share a name.
    std::set<std::string_view> names;
    for (int f = 1; f <= kICFileCount; ++f) {
        EXPECT_EQ(IsICRecordNumberFile(f), numbered.count(f) == 1) << f;
        if (f <= 72) {
            EXPECT_FALSE(ICFileName(f).empty()) << f;
            EXPECT_LE(ICFileName(f).size(), 8u) << f;
            names.insert(ICFileName(f));
        }
    }
    EXPECT_EQ(names.size(), 72u) << "every name is a file of its own";
    // Numbers outside the table give the same empty name as the unnamed entries 73 to 75, so an
    // empty name alone does not show that a number is out of range.
    EXPECT_EQ(ICFileName(0), "");
    EXPECT_EQ(ICFileName(76), "");
}

// Counts the opens the host is asked for.
class OpenCounter : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    // Notes the request before forwarding it, so an open that fails is counted too.
    void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                       Handle& handle) override {
        // Keeps the file name without its directory, followed by key path and word, as in "keyed
        // ICLOC 2 1". If the path has no slash, rfind returns npos, and npos + 1 wraps to 0, which
        // keeps the whole path.
        opens.push_back("keyed " + std::string(path.substr(path.rfind('/') + 1)) + " " +
                        std::to_string(keyPath) + " " + std::to_string(word));
        ForwardingHost::openKeyedFile(status, path, keyPath, word, handle);
    }
    void openRecordFile(Status& status, Handle& handle, std::string_view path) override {
        opens.push_back("numbered " + std::string(path.substr(path.rfind('/') + 1)));
        ForwardingHost::openRecordFile(status, handle, path);
    }
    std::vector<std::string> opens;
};

// The steps share one ICFiles and build on each other: a slot filled by an earlier step must not
// lead to another open. Reordering them changes which opens are expected.
TEST(OpenICFile, OpensKeyPathOneFirstAndEachSlotOnce) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.company.ok()) << env.company.error();
    OpenCounter host(*env.host);
    ICTrans trans(host);
    ICFiles files(host, trans);

    struct Step {
        int file, key;
        std::vector<std::string> newOpens;
        // Lists slots of the step's own file; slots of other files opened earlier are not looked
        // at.
        std::vector<std::pair<int, int>> openSlots;  // slots open afterwards
    };
    const Step steps[] = {
        // The location file for key path 2: key path 1 is opened first, two handles in all.
        {6, 2, {"keyed ICLOC 1 1", "keyed ICLOC 2 1"}, {{6, 1}, {6, 2}}},
        {6, 2, {}, {{6, 1}, {6, 2}}},
        {6, 1, {}, {{6, 1}, {6, 2}}},
        // A record-number file uses slot 1 only, whatever key path is asked for.
        {1, 2, {"numbered ICSTATUS"}, {{1, 1}}},
        {1, 1, {}, {{1, 1}}},
        {2, 1, {"keyed ICMASTER 1 1"}, {{2, 1}}},
    };
    for (const Step& s : steps) {
        host.opens.clear();
        // The 99 must become 0 even in steps that open nothing. OpenICFile thus reports success
        // for a slot already open, unlike OpenGLStatus, which leaves the caller's status alone.
        Status status = 99;
        files.OpenICFile(s.file, s.key, status);
        EXPECT_EQ(status, 0) << s.file << "/" << s.key;
        EXPECT_EQ(host.opens, s.newOpens) << s.file << "/" << s.key;
        // Walks all key paths of the file, so a slot that was opened without being asked for fails
        // the test just as a missing one does.
        for (int k = 1; k <= kICKeyPaths; ++k) {
            const bool open = std::find(s.openSlots.begin(), s.openSlots.end(),
                                        std::make_pair(s.file, k)) != s.openSlots.end();
            EXPECT_EQ(files.handle(s.file, k) != kNoHandle, open)
                << "slot " << s.file << "/" << k << " after opening " << s.file << "/" << s.key;
        }
    }
    // Each key path has a handle of its own, so the two slots do not stand for one shared open.
    EXPECT_NE(files.handle(6, 1), files.handle(6, 2));
}

TEST(OpenICFile, AFailedOpenLeavesTheSlotEmptyAndReturnsTheHostStatus) {
    testing::TempDir dir;  // a data directory without company files
    RealHostOptions o;
    o.dataDirectory = dir.path();
    RealHost host(o);
    DeclareCompanyFiles(host);
    ICTrans trans(host);
    ICFiles files(host, trans);
    // One record-number file and one keyed file. For the keyed file, key path 2 is requested but
    // key path 1 is opened first, so its failure must leave both slots empty.
    for (int file : {kICStatusFile, kICLocFile}) {
        Status status = 0;
        files.OpenICFile(file, 2, status);
        EXPECT_NE(status, 0) << file;
        EXPECT_EQ(files.handle(file, 1), kNoHandle) << file;
        EXPECT_EQ(files.handle(file, 2), kNoHandle) << file;
    }
    ICStatusRecord record{};
    Status status = 0;
    // ReadICStatus is called with no ICSTATUS handle open and has to return the failure in its
    // status instead of ending the module.
    files.ReadICStatus(record, status);
    EXPECT_NE(status, 0);

    // Numbers outside the table have no slot: refused, nothing asked of the host.
    for (auto [file, key] : {std::pair{0, 1}, {76, 1}, {2, 0}, {2, 5}}) {
        // The pairs lie just below and above the file numbers and the key paths 1 to 4. handle()
        // accepts the same numbers and answers kNoHandle, so a caller may ask about them.
        files.OpenICFile(file, key, status);
        EXPECT_EQ(status, st::kInvalidParameter) << file << "/" << key;
        EXPECT_EQ(files.handle(file, key), kNoHandle);
    }
}

TEST(ICRecords, AddSetsTheUpdateCountToZeroAndEachRewriteRaisesItByOne) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    ICFiles& files = env.icgl->files;
    Status status = 0;
    // The adds and rewrites below work on slots that are already open; their last argument names
    // key path 1, the slot opened here.
    for (int f : {kICMasterFile, kICAuxFile, kICQtyFile}) {
        files.OpenICFile(f, 1, status);
        ASSERT_EQ(status, 0);
    }

    ItemMasterRecord master{};
    // The counts 77, -5 and 3 are arbitrary nonzero values. The add resets the count in the
    // caller's record as well as in the stored one, so the caller's copy stays in step with the
    // store.
    master.ItemID.assign("NEW 1");
    master.UpdateCount = 77;
    files.AddMaster(master, 1);
    EXPECT_EQ(master.UpdateCount, 0);
    ItemAuxRecord aux{};
    aux.ItemID.assign("NEW 1");
    aux.UpdateCount = -5;
    files.AddAux(aux, 1);
    EXPECT_EQ(aux.UpdateCount, 0);
    ItemQuantityRecord qty{};
    qty.ItemID.assign("NEW 1");
    qty.Location.assign("A");
    qty.UpdateCount = 3;
    files.AddQty(qty, 1);
    EXPECT_EQ(qty.UpdateCount, 0);

    for (int rewrite = 1; rewrite <= 3; ++rewrite) {
        // Each pass starts from a record that holds just the key, so the count can come only from
        // the store. The read before rewrite n finds n - 1, and the read after the loop finds 3.
        ItemMasterRecord m{};
        m.ItemID.assign("NEW 1");
        files.ReadMaster(m, kReadExact, 1, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(m.UpdateCount, rewrite - 1);
        files.UpdateMaster(m, 1);
        ItemAuxRecord a{};
        a.ItemID.assign("NEW 1");
        files.ReadAux(a, kReadExact, 1, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(a.UpdateCount, rewrite - 1);
        files.UpdateAux(a, 1);
    }
    ItemMasterRecord m{};
    m.ItemID.assign("NEW 1");
    files.ReadMaster(m, kReadExact, 1, status);
    EXPECT_EQ(m.UpdateCount, 3);

    // The stored quantity record is the record as added: its key and zeros.
    bool seen = false;
    // Goes through the raw records instead of a keyed read, so the stored bytes are checked
    // independently of ICFiles.
    for (const std::string& r : env.records("ICQTY")) {
        ItemQuantityRecord q;
        std::memcpy(&q, r.data(), sizeof q);
        if (q.ItemID == std::string_view("NEW 1")) {
            seen = true;
            EXPECT_EQ(q.Location, std::string_view("A"));
            EXPECT_EQ(q.UpdateCount, 0);
        }
    }
    // Without this flag the test would pass if the added record were missing, since the checks
    // inside the loop would not run.
    EXPECT_TRUE(seen);

    // The I/C status record's count is raised by the write, once the file is open.
    ICStatusRecord s{};
    files.ReadICStatus(s, status);
    ASSERT_EQ(status, 0);
    const int before = s.UpdateCount;
    files.WriteICStatus(s, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(s.UpdateCount, before + 1);
    // A second read into a fresh record shows that the raised count reached the file and not just
    // the caller's copy.
    ICStatusRecord again{};
    files.ReadICStatus(again, status);
    EXPECT_EQ(again.UpdateCount, before + 1);
}

TEST(ICRecords, ReadsReturnTheirStatusForTheCallerToTest) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    ICFiles& files = env.icgl->files;
    Status status = 0;
    // The files are opened up front on the key path that the reads use; opening the location file
    // for key path 2 also opens key path 1.
    for (auto [f, k] : {std::pair{kICDeptFile, 1}, {kICBuyerFile, 1}, {kICLocFile, 2}}) {
        files.OpenICFile(f, k, status);
        ASSERT_EQ(status, 0);
    }
    DepartmentRecord dept{};
    // The record doubles as the search key: the caller fills in the key field and the read fills
    // in the rest.
    dept.DepartmentNumber = 20;
    files.ReadDept(dept, kReadExact, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dept.LeadTime, 21);
    EXPECT_EQ(dept.Location, std::string_view("W"));
    // Cleared so that nothing from department 20 remains while the missing department 99 is looked
    // up.
    dept = {};
    dept.DepartmentNumber = 99;
    files.ReadDept(dept, kReadExact, status);
    EXPECT_EQ(status, st::kNotFound);

    BuyerRecord buyer{};
    buyer.BuyerID.assign("M");
    files.ReadBuyer(buyer, kReadExact, status);
    EXPECT_EQ(status, 0);
    buyer.BuyerID.assign("Q");
    files.ReadBuyer(buyer, kReadExact, status);
    EXPECT_EQ(status, st::kNotFound);

    // The posting's location scan: an all-zero key on key path 2, mode 3, then mode 1.
    LocationRecord loc{};
    std::string codes;
    int mode = kReadAtOrAfter;
    // The scan ends when a read gives a nonzero status, here the fourth read after A, B and W. The
    // limit of ten keeps a scan that finds no end from running on; the status check after the loop
    // shows that the limit was not what stopped it.
    for (int i = 0; i < 10; ++i) {
        files.ReadLoc(loc, mode, 2, status);
        if (status != 0) break;
        codes += loc.Location.str();
        mode = kReadNext;
    }
    EXPECT_EQ(codes, "ABW");
    EXPECT_NE(status, 0);
}

// Every failed add or rewrite ends the module with message 0 of group 3, the status and the
// file's label, after releasing the posting lock; the host rolls back the open transaction.
TEST(ICRecords, AFailedWriteEndsTheModuleAndItsTransactionIsRolledBack) {
    struct Case {
        const char* what;
        std::function<void(ICFiles&)> write;
        Status status;
        const char* label;
    };
    // Records with just the key filled in are enough: HT  1001 already exists in the example
    // company, so adding it collides, and XX 1 does not exist, so rewriting it finds nothing.
    auto master = [](const char* id) {
        ItemMasterRecord m{};
        m.ItemID.assign(id);
        return m;
    };
    auto aux = [](const char* id) {
        ItemAuxRecord a{};
        a.ItemID.assign(id);
        return a;
    };
    const Case cases[] = {
        {"add of an existing master",
         [&](ICFiles& f) {
             auto m = master("HT  1001");
             f.AddMaster(m, 1);
         },
         st::kDuplicateKey, "ICMaster"},
        {"rewrite of a missing master",
         [&](ICFiles& f) {
             auto m = master("XX 1");
             f.UpdateMaster(m, 1);
         },
         st::kNotFound, "ICMaster"},
        {"add of an existing auxiliary",
         [&](ICFiles& f) {
             auto a = aux("HT  1001");
             f.AddAux(a, 1);
         },
         st::kDuplicateKey, "ICAux"},
        {"rewrite of a missing auxiliary",
         [&](ICFiles& f) {
             auto a = aux("XX 1");
             f.UpdateAux(a, 1);
         },
         st::kNotFound, "ICAux"},
        {"add of an existing quantity",
         [](ICFiles& f) {
             ItemQuantityRecord q{};
             q.ItemID.assign("HT  1001");
             q.Location.assign("B");
             f.AddQty(q, 1);
         },
         st::kDuplicateKey, "ICQty"},
    };
    // Every case gets a company of its own, because the failure leaves behind a shown message and
    // an ended module.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IcglEnv env(ExampleCompany());
        ASSERT_TRUE(env.ready()) << env.company.error();
        ICGL& icgl = *env.icgl;
        Status status = 0;
        for (int f : {kICMasterFile, kICAuxFile, kICQtyFile}) icgl.files.OpenICFile(f, 1, status);
        // The lock comes before the transaction, and both are in place before the failing write,
        // so the test can see the module give up the lock and the host undo the transaction.
        ASSERT_TRUE(icgl.trans.LockICPosting());
        ASSERT_EQ(env.host->beginTransaction(), 0);
        // A write that succeeded earlier in the same transaction.
        auto fresh = master("ZZ 9");
        // Gives the rollback something to undo. If this add failed, it would throw here and end
        // the test before the case's own write.
        icgl.files.AddMaster(fresh, 1);

        EXPECT_THROW(c.write(icgl.files), ModuleExit);
        EXPECT_FALSE(icgl.trans.lockHeld());
        EXPECT_TRUE(env.host->heldLocks().empty());
        ASSERT_EQ(env.host->shownMessages().size(), 1u);
        const ShownMessage& m = env.host->shownMessages().front();
        EXPECT_EQ(m.number, 0);
        EXPECT_EQ(m.group, 3);
        EXPECT_EQ(m.label, c.label);
        // The first parameter is the status as decimal text and the second repeats the label, so
        // the message names both the cause and the file.
        EXPECT_EQ(MessageParameter(m.params, 1), std::to_string(c.status));
        EXPECT_EQ(MessageParameter(m.params, 2), c.label);

        // Nothing was committed on that path: the host's clean-up rolls the transaction back.
        EXPECT_TRUE(env.host->hostCleanup().rolledBack);
        // ZZ 9 was added successfully before the failure. Not finding it now proves that the whole
        // transaction was undone and not just the failing write.
        auto gone = master("ZZ 9");
        icgl.files.ReadMaster(gone, kReadExact, 1, status);
        EXPECT_EQ(status, st::kNotFound);
    }
}

// A fault the store cannot be made to produce on demand: the disk fills during an add.
class FullDisk : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    // The add is not forwarded, so nothing reaches the store; every other call, the open included,
    // goes to the real host.
    void addRecord(Status& status, Handle, const void*) override { status = st::kShortWrite; }
};

TEST(ICRecords, CheckICStatusPassesOnlyAZeroStatus) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    FullDisk host(*env.host);
    ICTrans trans(host);
    ICFiles files(host, trans);
    // Status 0 returns without a message or an exception, and the test goes on to show that a
    // nonzero status does the opposite.
    files.CheckICStatus(0, "ICMaster");
    EXPECT_TRUE(env.host->shownMessages().empty());

    Status status = 0;
    files.OpenICFile(kICMasterFile, 1, status);
    ASSERT_EQ(status, 0);
    ItemMasterRecord m{};
    m.ItemID.assign("AB 1");
    EXPECT_THROW(files.AddMaster(m, 1), ModuleExit);
    ASSERT_EQ(env.host->shownMessages().size(), 1u);
    // The text form of st::kShortWrite, the status the wrapper returned, passed on unchanged.
    EXPECT_EQ(MessageParameter(env.host->shownMessages()[0].params, 1), "104");
    EXPECT_EQ(env.host->shownMessages()[0].label, "ICMaster");
}

TEST(ICRecords, AbortICReleasesTheLockAndEndsTheModule) {
    IcglEnv env(ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    ASSERT_TRUE(env.icgl->trans.LockICPosting());
    // Asking again for a lock already held answers true without taking a second one, so a single
    // release is enough to free it.
    EXPECT_TRUE(env.icgl->trans.LockICPosting()) << "a lock already held is held";
    EXPECT_EQ(env.host->heldLocks().size(), 1u);
    // AbortIC leaves by the same exception as a failed write but shows no message, so a caller
    // that wants one must show it beforehand.
    EXPECT_THROW(env.icgl->files.AbortIC(), ModuleExit);
    EXPECT_FALSE(env.icgl->trans.lockHeld());
    EXPECT_TRUE(env.host->heldLocks().empty());
    EXPECT_TRUE(env.host->shownMessages().empty());
}

}  // namespace
}  // namespace itpost
