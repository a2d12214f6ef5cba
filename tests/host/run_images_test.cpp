// The before-images of a run on both back ends: a group keeps what its kept steps found and
// nothing of a dropped step or of a lost group, a run gone on with numbers its steps on, a
// rewrite is kept as the places it changed and gives back the record as it was, and images in
// the form earlier builds kept are read with the later ones in the order of their steps.
#include "host/records/run_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/records/store.h"
#include "support/earlier_images.h"
#include "support/host_devices.h"
#include "support/pg_server.h"

namespace itpost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ITEMS: 600-byte records, key path 1 a code of 8 bytes and a location of 2; TAGS: 40-byte
// records, key path 1 their first 4 bytes; COUNTS: 8-byte records by number.
FileSchema ItemSchema() {
    return FileSchema{"ITEMS", 600, false, {{{0, 8, KeyKind::kBytes}, {8, 2, KeyKind::kBytes}}}};
}
FileSchema TagSchema() {
    return FileSchema{"TAGS", 40, false, {{{0, 4, KeyKind::kBytes}}}};
}
FileSchema CountSchema() {
    return FileSchema{"COUNTS", 8, true, {}};
}

Bytes Record(std::size_t length, const std::string& key, char fill) {
    Bytes r(length, static_cast<std::uint8_t>(fill));
    std::memcpy(r.data(), key.data(), std::min(key.size(), length));
    return r;
}

using Backend = testing::StoreBackend;

class RunImagesTest : public ::testing::TestWithParam<Backend> {
  protected:
    RunImagesTest()
        : schema_(GetParam().postgres ? std::make_unique<testing::PgSchema>() : nullptr),
          settings_(schema_ ? schema_->settings() : StoreSettings{}) {}

    void SetUp() override {
        if (GetParam().postgres) {
            ITPOST_REQUIRE_PG();
            ASSERT_TRUE(schema_->ok()) << schema_->error();
        }
        store_ = std::make_unique<RecordStore>(settings_);
        for (const FileSchema& s : {items_, tags_, counts_}) store_->declare(s);
        store_->declare(RunImagesSchema());
        store_->declare(RunImageGroupsSchema());
        ASSERT_EQ(st::kOk, store_->createFiles(dir_.path())) << store_->lastError();
    }

    void Open(RunImageWriter& w, std::int32_t run) {
        std::string error;
        ASSERT_EQ(st::kOk, w.open(*store_, dir_.path(), run, error)) << error;
    }
    // Stores the writer's group and commits it (last: and ends the groups).
    void Commit(RunImageWriter& w, bool last = false) {
        ASSERT_EQ(st::kOk, w.store(*store_)) << store_->lastError();
        ASSERT_EQ(st::kOk, last ? store_->endGroup() : store_->commitGroup())
            << store_->lastError();
        w.groupStored();
        w.transactionEnded();
    }
    std::vector<StepImages> Read(std::int32_t run) {
        std::vector<StepImages> steps;
        std::string error;
        EXPECT_EQ(st::kOk, ReadRunImages(*store_, dir_.path(), run, steps, error)) << error;
        return steps;
    }
    static std::vector<std::int32_t> Numbers(const std::vector<StepImages>& steps) {
        std::vector<std::int32_t> n;
        for (const StepImages& s : steps) n.push_back(s.step);
        return n;
    }

    const FileSchema items_ = ItemSchema(), tags_ = TagSchema(), counts_ = CountSchema();
    testing::ScratchDirectory dir_;
    std::unique_ptr<testing::PgSchema> schema_;
    StoreSettings settings_;
    std::unique_ptr<RecordStore> store_;
};

TEST_P(RunImagesTest, AGroupKeepsWhatItsKeptStepsFoundAndNothingOfTheRest) {
    const Bytes x = Record(600, "ITEM-X  01", 'x'), old = Record(600, "ITEM-OLD01", 'o'),
                updated = Record(600, "ITEM-OLD01", 'u'), y = Record(600, "ITEM-Y  01", 'y'),
                z = Record(600, "ITEM-Z  01", 'z'), w = Record(600, "ITEM-W  01", 'w');
    const Bytes count1 = Record(8, "count 1", 0), count2 = Record(8, "count 2", 0),
                count3 = Record(8, "count 3", 0), count9 = Record(8, "count 9", 0);
    {
        RunImageWriter writer;
        Open(writer, 7);
        ASSERT_EQ(st::kOk, store_->beginGroup());
        // Step 1, kept: an add, a rewrite and the count's first write.
        EXPECT_TRUE(writer.needsBefore(counts_, 1));
        writer.added(items_, x.data());
        writer.rewritten(items_, old.data(), updated.data());
        writer.numbered(counts_, 1, count1.data(), count2.data());
        EXPECT_FALSE(writer.needsBefore(counts_, 1));
        writer.keepStep();
        // A step dropped: nothing of it is kept.
        writer.added(items_, y.data());
        writer.numbered(counts_, 1, nullptr, count9.data());
        writer.dropStep();
        // Step 2, kept: the count written again.
        writer.numbered(counts_, 1, nullptr, count3.data());
        writer.keepStep();
        Commit(writer);
        // A group lost (rolled back): its step goes with it.
        writer.added(items_, z.data());
        writer.keepStep();
        ASSERT_EQ(st::kOk, writer.store(*store_));
        ASSERT_EQ(st::kOk, store_->abandonGroup());
        writer.dropGroup();
        EXPECT_FALSE(writer.needsBefore(counts_, 1)) << "the first group kept it";
        writer.close(*store_);
    }
    // Gone on with: the steps are numbered on from the last one stored.
    RunImageWriter resumed;
    Open(resumed, 7);
    EXPECT_TRUE(resumed.needsBefore(counts_, 1));
    ASSERT_EQ(st::kOk, store_->beginGroup());
    resumed.added(items_, w.data());
    resumed.keepStep();
    Commit(resumed, true);

    const std::vector<StepImages> steps = Read(7);
    ASSERT_EQ(Numbers(steps), (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(steps[0].records.size(), 2u);
    const RecordImage& added = steps[0].records[0];
    EXPECT_EQ(added.kind, RecordImage::kAdded);
    EXPECT_EQ(added.file, "ITEMS");
    EXPECT_EQ(added.key, Bytes(x.begin(), x.begin() + 10));
    EXPECT_TRUE(IsAsWritten(added, x.data(), x.size()));
    Bytes changed = x;
    changed[599] ^= 1;
    EXPECT_FALSE(IsAsWritten(added, changed.data(), changed.size()));
    EXPECT_EQ(RecordToFind(items_, added), Record(600, "ITEM-X  01", 0));
    const RecordImage& rewritten = steps[0].records[1];
    EXPECT_EQ(rewritten.kind, RecordImage::kRewritten);
    EXPECT_TRUE(IsAsWritten(rewritten, updated.data(), updated.size()));
    EXPECT_FALSE(IsAsWritten(rewritten, old.data(), old.size()));
    EXPECT_EQ(RecordToFind(items_, rewritten), Record(600, "ITEM-OLD01", 0));
    EXPECT_EQ(BeforeImage(rewritten, updated), old);
    // The count once, after the group's last step: as before the run, as the run left it.
    ASSERT_EQ(steps[1].records.size(), 1u);
    const RecordImage& count = steps[1].records[0];
    EXPECT_EQ(count.kind, RecordImage::kNumbered);
    EXPECT_EQ(count.number, 1);
    EXPECT_EQ(count.before, count1);
    EXPECT_TRUE(IsAsWritten(count, count3.data(), count3.size()));
    ASSERT_EQ(steps[2].records.size(), 1u);
    EXPECT_EQ(steps[2].records[0].key, Bytes(w.begin(), w.begin() + 10));
    EXPECT_TRUE(Read(8).empty()) << "another run's images";
}

// However a rewrite changed a record, the record as it was comes back byte for byte from the
// record as written; keys of files of other lengths, sharing bytes or not, come back whole; and a
// group longer than a record is read back whole.
TEST_P(RunImagesTest, ARewriteIsKeptAsThePlacesItChangedAndGivesTheRecordBack) {
    struct Case {
        const char* what;
        std::vector<std::size_t> changed;  // the offsets the rewrite changes
    };
    std::vector<std::size_t> every;
    for (std::size_t i = 0; i < 600; ++i) every.push_back(i);
    const Case cases[] = {
        {"nothing", {}},
        {"the first byte", {0}},
        {"the last byte", {599}},
        {"three bytes apart", {100, 103, 106}},
        {"four and more apart", {200, 204, 300, 310}},
        {"a run of them", {400, 401, 402, 403, 404, 405}},
        {"every byte", every},
    };
    RunImageWriter writer;
    Open(writer, 3);
    ASSERT_EQ(st::kOk, store_->beginGroup());
    std::vector<std::pair<Bytes, Bytes>> rewrites;  // before, as written
    for (int round = 0; round < 40; ++round)
        for (const Case& c : cases) {
            Bytes before = Record(600, "ITEM" + std::to_string(1000 + round) + "LC", 'b');
            for (std::size_t i = 10; i < 600; ++i) before[i] = static_cast<std::uint8_t>(i * 7);
            Bytes after = before;
            for (std::size_t at : c.changed) after[at] ^= 0x5A;
            // The key stays (a rewrite keeps key path 1): as written it is the record's own.
            std::memcpy(after.data(), before.data(), 10);
            const Bytes tag = Record(40, round % 2 ? "ITEM" : "TAG!", 't');
            writer.added(tags_, tag.data());
            writer.rewritten(items_, before.data(), after.data());
            writer.added(items_,
                         Record(600, "ITEM" + std::to_string(1000 + round) + "XY", 'n').data());
            writer.keepStep();
            rewrites.emplace_back(before, after);
        }
    Commit(writer, true);

    const std::vector<StepImages> steps = Read(3);
    ASSERT_EQ(steps.size(), rewrites.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(cases[i % std::size(cases)].what);
        ASSERT_EQ(steps[i].records.size(), 3u);
        const auto& [before, after] = rewrites[i];
        const int round = static_cast<int>(i / std::size(cases));
        EXPECT_EQ(steps[i].records[0].key, Record(4, round % 2 ? "ITEM" : "TAG!", 0));
        const RecordImage& r = steps[i].records[1];
        EXPECT_EQ(RecordToFind(items_, r),
                  Record(600, std::string(before.begin(), before.begin() + 10), 0));
        EXPECT_TRUE(IsAsWritten(r, after.data(), after.size()));
        EXPECT_EQ(BeforeImage(r, after), before);
        const std::string added = "ITEM" + std::to_string(1000 + round) + "XY";
        EXPECT_EQ(steps[i].records[2].key, Bytes(added.begin(), added.end()));
    }
}

// A run begun by an earlier build (its first steps in RUNIMAGES, each with the whole record as
// it was and a SHA-256) and gone on with by this one: read as one run, in the order of its
// steps. Steps numbered in both files (a run gone on with by a build that knew only one of them)
// cannot be put in order, and are refused. Dropping a run drops both.
TEST_P(RunImagesTest, ImagesEarlierBuildsKeptAreReadWithTheLaterOnesInStepOrder) {
    const Bytes before = Record(600, "ITEM-A  01", 'a'), after = Record(600, "ITEM-A  01", 'b'),
                added = Record(600, "ITEM-B  01", 'c');
    std::vector<StepImages> earlier(2);
    earlier[0].step = 1;
    earlier[0].records.resize(1);
    RecordImage& rewrite = earlier[0].records[0];
    rewrite.kind = RecordImage::kRewritten;
    rewrite.file = "ITEMS";
    rewrite.before = before;
    rewrite.written = testing::Sha256Of(after);
    earlier[1].step = 2;
    earlier[1].records.resize(1);
    RecordImage& add = earlier[1].records[0];
    add.kind = RecordImage::kAdded;
    add.file = "ITEMS";
    add.key.assign(added.begin(), added.begin() + 10);
    add.written = testing::Sha256Of(added);
    ASSERT_EQ(st::kOk, testing::WriteEarlierStepImages(*store_, dir_.path(), 5, earlier));

    RunImageWriter writer;
    Open(writer, 5);
    ASSERT_EQ(st::kOk, store_->beginGroup());
    writer.added(items_, Record(600, "ITEM-C  01", 'd').data());
    writer.keepStep();
    Commit(writer, true);

    std::vector<StepImages> steps = Read(5);
    ASSERT_EQ(Numbers(steps), (std::vector<std::int32_t>{1, 2, 3}));
    const RecordImage& r = steps[0].records.at(0);
    EXPECT_EQ(RecordToFind(items_, r), before) << "the before-image holds the key";
    EXPECT_TRUE(IsAsWritten(r, after.data(), after.size()));
    EXPECT_FALSE(IsAsWritten(r, before.data(), before.size()));
    EXPECT_EQ(BeforeImage(r, after), before);
    const RecordImage& a = steps[1].records.at(0);
    EXPECT_TRUE(IsAsWritten(a, added.data(), added.size()));
    EXPECT_EQ(RecordToFind(items_, a), Record(600, "ITEM-B  01", 0));
    EXPECT_EQ(steps[2].records.at(0).key, Record(10, "ITEM-C  01", 0));

    // Step 3 kept by an earlier build as well.
    earlier.erase(earlier.begin());
    earlier[0].step = 3;
    ASSERT_EQ(st::kOk, testing::WriteEarlierStepImages(*store_, dir_.path(), 5, earlier));
    std::string error;
    EXPECT_EQ(st::kInvalidData, ReadRunImages(*store_, dir_.path(), 5, steps, error));
    EXPECT_NE(error.find("number step 3 twice"), std::string::npos) << error;
    EXPECT_TRUE(steps.empty());

    std::int64_t removed = 0;
    ASSERT_EQ(st::kOk, DropRunImages(*store_, dir_.path(), 5, removed, error)) << error;
    EXPECT_EQ(removed, 4);  // three of RUNIMAGES, one of RUNIMAGEGROUPS
    EXPECT_TRUE(Read(5).empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, RunImagesTest,
                         ::testing::Values(testing::kSqliteStore, testing::kPostgresStore),
                         testing::StoreBackendName);

}  // namespace
}  // namespace itpost
