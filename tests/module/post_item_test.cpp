// Posting valid entries into the item files of the sample company: new items stored whole, the
// I/C status counts, existing items updated by their fixed list of fields, and the location scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "host/records/store.h"
#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::PostingFixture;

Decimal Amount(std::int64_t m) {
    return Decimal::Make(m, 2);
}

template <std::size_t N>
Text<N> T(std::string_view s) {
    return Text<N>::From(s);
}

// Empty when both records hold the same bytes; else the offsets that differ.
template <typename Record>
std::string ByteDifferences(const Record& a, const Record& b) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    std::string out;
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            out +=
                std::to_string(i) + ":" + std::to_string(x[i]) + "/" + std::to_string(y[i]) + " ";
    return out;
}

const std::string kAllFields = testing::AllFields();

std::vector<ItemQuantityRecord> QuantitiesOf(PostingFixture& run, std::string_view id) {
    std::vector<ItemQuantityRecord> out;
    for (const ItemQuantityRecord& q : run.quantities())
        if (q.ItemID.view() == id) out.push_back(q);
    return out;
}

TEST(PostItem, ANewTangibleItemIsStoredWholeWithAQuantityRecordPerLocation) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"ht 2001",  "Pipe wrench", "",      "12.00", "20.00", "Y", "4410", "PW-14",
                     "Stanwick", "77-1",        "20",    "501",   "each",  "1", "each", "6",
                     "box",      "20.00",       "20.00", "M",     "A",     "B", "C",    "S",
                     "0.50",     "K",           "R",     "F",     "P",     "O", "N"}),
                kAllFields);
    const ICStatusRecord before = run.icStatus();
    const ModuleResult r = run.run();
    EXPECT_EQ(r.entriesPosted, 1);

    ItemMasterRecord m{};
    m.ItemID = T<21>("HT  2001");
    m.ItemType = kItemTangible;
    m.Description = T<40>("Pipe wrench");
    m.VendorID = 4410;
    m.VendorPart = T<20>("PW-14");
    m.Manufacturer = T<10>("Stanwick");
    m.MfrPartNumber = T<20>("77-1");
    m.UserCategory = T<1>("A");
    m.UserClass = T<3>("B");
    m.UserGroup = T<6>("C");
    m.ChangeMarkA = kChangeImportCreated;
    m.ChangeMarkB = kChangeImportCreated;
    m.DepartmentID = 20;
    m.BarCode = T<15>("501");
    m.Taxable = 1;
    m.SpiffGroup = T<1>("S");
    m.CommissionGroup = T<1>("K");
    m.RoyaltyGroup = T<1>("R");
    m.DepartmentValue = 2;  // department 20's value
    m.IncludeOnPriceLists = 1;
    m.KeepQuantityHistory = 1;
    m.StockingUnit = T<4>("each");
    m.SellingMultiple = 1;
    m.SellingUnit = T<4>("each");
    m.DefaultMargin = Amount(4000);
    m.SuggestedRetail = Amount(2000);
    m.StockUnitPrice = Amount(2000);
    m.SellingUnitPrice = Amount(2000);
    m.SpiffAmount = Amount(50);
    m.UnitCost = Amount(1200);
    const std::optional<ItemMasterRecord> stored = run.master("HT  2001");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ByteDifferences(*stored, m), "");

    ItemAuxRecord a{};
    a.ItemID = T<21>("HT  2001");
    a.BuyerID = T<1>("M");
    a.SafetyStockCategory = kSafetyStockC;
    a.SalesProjectionCategory = 1;         // department 20: Use Last Year
    a.SurplusStockAllocationCategory = 3;  // Store Locations only
    a.OverstockAllocationCategory = 1;     // Use Location
    a.Location = T<1>("W");
    a.FloorGroup = T<1>("F");
    a.PhysicalCountGroup = T<1>("P");
    a.CoopGroup = T<1>("O");
    a.PurchaseMultiple = 6;
    a.PurchaseUnit = T<4>("box");
    a.CustomerOrderSize = 1;
    a.BasicStockTime = 45;
    a.LeadTime = 21;
    a.MaximumStockTime = (45 + 21) * 3;
    a.VendorMinimumQuantity = 1;
    const std::optional<ItemAuxRecord> aux = run.auxiliary("HT  2001");
    ASSERT_TRUE(aux.has_value());
    EXPECT_EQ(ByteDifferences(*aux, a), "");

    const std::vector<ItemQuantityRecord> q = QuantitiesOf(run, "HT  2001");
    ASSERT_EQ(q.size(), 3u);
    const char* codes[] = {"A", "B", "W"};
    for (std::size_t i = 0; i < q.size(); ++i) {
        ItemQuantityRecord want{};
        want.ItemID = T<21>("HT  2001");
        want.Location = T<1>(codes[i]);
        EXPECT_EQ(ByteDifferences(q[i], want), "") << codes[i];
    }

    const ICStatusRecord after = run.icStatus();
    EXPECT_EQ(after.ItemsAdded.get(), before.ItemsAdded.get() + 1);
    EXPECT_EQ(after.TangibleItemsAdded.get(), before.TangibleItemsAdded.get() + 1);
}

TEST(PostItem, ANewIntangibleItemIsItsMasterRecordOnly) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"SV 200", "Sharpening", "I", "40", "M"}),
                Fields({"ItemID", "Description", "ItemType", "DepartmentID", "BuyerID"}));
    const ICStatusRecord before = run.icStatus();
    const std::size_t auxBefore = run.auxiliaries().size();
    const std::size_t qtyBefore = run.quantities().size();
    EXPECT_EQ(run.run().entriesPosted, 1);

    const std::optional<ItemMasterRecord> m = run.master("SV  200");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->ItemType, kItemOtherIntangible);
    EXPECT_EQ(m->KeepQuantityHistory, 0);
    EXPECT_EQ(m->SellingSerialNumbers.get(), 1);
    EXPECT_EQ(m->DepartmentValue.get(), 9);
    EXPECT_EQ(m->ChangeMarkA, kChangeImportCreated);
    EXPECT_EQ(run.auxiliaries().size(), auxBefore);
    EXPECT_EQ(run.quantities().size(), qtyBefore);
    const ICStatusRecord after = run.icStatus();
    EXPECT_EQ(after.ItemsAdded.get(), before.ItemsAdded.get() + 1);
    EXPECT_EQ(after.TangibleItemsAdded.get(), before.TangibleItemsAdded.get());
}

TEST(PostItem, AnExistingItemHasItsFixedListOfFieldsUpdated) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"HT 1001", "Claw hammer, 20 oz",
                     "",        "15.00",
                     "",        "",
                     "999",     "",
                     "",        "NEW-1",
                     "20",      "999000",
                     "ea",      "",
                     "",        "",
                     "",        "",
                     "30.00",   "M",
                     "",        "",
                     "",        "",
                     "",        "",
                     "",        "",
                     "",        "",
                     "Y"}) +
                    // A stored vendor of 0 takes the entry's vendor.
                    Del({"SV 100", "Key cutting", "I", "", "", "", "55", "", "", "", "40"}),
                kAllFields);
    const ItemMasterRecord before = *run.master("HT  1001");
    const ItemAuxRecord auxBefore = *run.auxiliary("HT  1001");
    const std::size_t qtyBefore = run.quantities().size();
    const ICStatusRecord statusBefore = run.icStatus();
    EXPECT_EQ(run.run().entriesPosted, 2);

    ItemMasterRecord m = before;
    m.ChangeMarkA = kChangeImportUpdated;
    m.ChangeMarkB = kChangeImportUpdated;
    m.Description = T<40>("Claw hammer, 20 oz");
    // VendorID stays: the item has one. VendorPart and Manufacturer stay: the entry has none.
    m.MfrPartNumber = T<20>("NEW-1");
    m.DepartmentID = 20;  // DepartmentValue at 170 stays the one the item was given
    m.BarCode = T<15>("999000");
    m.Taxable = 0;
    m.StockingUnit = T<4>("ea");
    m.SellingMultiple = 1;
    m.SellingUnit = T<4>("ea");
    // All five amounts, empty (ten zero bytes) or not, except the selling unit price.
    m.SuggestedRetail = Decimal{};
    m.StockUnitPrice = Decimal{};
    m.SpiffAmount = Decimal{};
    m.UnitCost = Amount(1500);
    m.DefaultMargin = Amount(0);
    m.UpdateCount = static_cast<std::int16_t>(before.UpdateCount.get() + 2);
    const ItemMasterRecord stored = *run.master("HT  1001");
    EXPECT_EQ(ByteDifferences(stored, m), "");
    EXPECT_EQ(stored.SellingUnitPrice, before.SellingUnitPrice);
    EXPECT_EQ(stored.VendorID.get(), 4410);
    EXPECT_EQ(stored.Manufacturer.view(), "Stanwick");

    ItemAuxRecord a = auxBefore;
    a.BuyerID = T<1>("M");
    a.PurchaseUnit = T<4>("ea");  // the entry's default, the stocking unit
    a.PurchaseMultiple = 1;
    a.ReceiveSerialNumbers = 1;
    a.UpdateCount = static_cast<std::int16_t>(auxBefore.UpdateCount.get() + 2);
    // Department values, safety stock category, order size and vendor minimum stay.
    EXPECT_EQ(ByteDifferences(*run.auxiliary("HT  1001"), a), "");

    EXPECT_EQ(run.master("SV  100")->VendorID.get(), 55);
    EXPECT_EQ(run.quantities().size(), qtyBefore);  // an existing item gets no quantity records
    EXPECT_EQ(run.icStatus().ItemsAdded.get(), statusBefore.ItemsAdded.get());

    // Posted twice more in one run: each update counts 2.
    run.prepare(Del({"HT 1001", "Again"}) + Del({"HT 1001", "And again"}),
                Fields({"ItemID", "Description"}));
    EXPECT_EQ(run.run().entriesPosted, 2);
    const ItemMasterRecord twice = *run.master("HT  1001");
    EXPECT_EQ(twice.UpdateCount.get(), before.UpdateCount.get() + 6);
    EXPECT_EQ(twice.Description.view(), "And again");
    EXPECT_EQ(twice.ChangeMarkA, kChangeImportUpdated);
    EXPECT_EQ(twice.ChangeMarkB, kChangeImportUpdated);
    EXPECT_EQ(run.auxiliary("HT  1001")->UpdateCount.get(), auxBefore.UpdateCount.get() + 6);
}

TEST(PostItem, AnExistingMasterWithoutAuxiliaryRecordGetsOneFromTheEntry) {
    nlohmann::ordered_json d = testing::ExampleCompany();
    d["items"].push_back({{"ItemID", "HT  3000"},
                          {"ItemType", 0},
                          {"Description", "Old entry"},
                          {"DepartmentID", 10},
                          {"StockingUnit", "each"},
                          {"SellingMultiple", 1},
                          {"SellingUnit", "each"}});
    PostingFixture run(d);
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"HT 3000", "Now with aux", "R", "30"}),
                Fields({"ItemID", "Description", "BuyerID", "DepartmentID"}));
    ASSERT_FALSE(run.auxiliary("HT  3000").has_value());
    EXPECT_EQ(run.run().entriesPosted, 1);
    const std::optional<ItemAuxRecord> a = run.auxiliary("HT  3000");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->BuyerID.view(), "R");
    EXPECT_EQ(a->Location.view(), "B");  // department 30's
    EXPECT_EQ(a->BasicStockTime.get(), 60);
    EXPECT_EQ(a->MaximumStockTime.get(), (60 + 28) * 3);
    EXPECT_EQ(a->UpdateCount.get(), 0);
    EXPECT_TRUE(QuantitiesOf(run, "HT  3000").empty());
    EXPECT_EQ(run.master("HT  3000")->ChangeMarkA, kChangeImportUpdated);
}

TEST(PostItem, WithoutLocationsANewTangibleItemGetsNoQuantityRecords) {
    nlohmann::ordered_json d = testing::ExampleCompany();
    d["icStatus"]["numberOfLocations"] = 0;
    PostingFixture run(d);
    ASSERT_TRUE(run.ok()) << run.error();
    const ModuleResult r =
        run.post(Del({"HT 2201", "No places"}), Fields({"ItemID", "Description"}));
    EXPECT_EQ(r.entriesPosted, 1);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(run.auxiliary("HT  2201").has_value());
    EXPECT_TRUE(QuantitiesOf(run, "HT  2201").empty());
}

TEST(PostItem, FewerStoredLocationsThanCountedStopTheRunAndLeaveNothingOfTheEntry) {
    nlohmann::ordered_json d = testing::ExampleCompany();
    d["icStatus"]["numberOfLocations"] = 5;  // three are stored
    PostingFixture run(d);
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"SV 300", "Intangible first", "I", "40"}) +
                    Del({"HT 1001", "Existing second", "", "10"}) +
                    Del({"HT 2301", "New tangible third", "", "10"}) +
                    Del({"HT 2302", "Never read", "", "10"}),
                Fields({"ItemID", "Description", "ItemType", "DepartmentID"}));
    const ICStatusRecord before = run.icStatus();
    const ModuleResult r = run.run();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesRead, 3);
    EXPECT_EQ(r.entriesPosted, 2);
    EXPECT_TRUE(run.master("SV  300").has_value());
    EXPECT_EQ(run.master("HT  1001")->Description.view(), "Existing second");
    EXPECT_FALSE(run.master("HT  2301").has_value());
    EXPECT_FALSE(run.auxiliary("HT  2301").has_value());
    EXPECT_TRUE(QuantitiesOf(run, "HT  2301").empty());
    EXPECT_FALSE(run.master("HT  2302").has_value());
    // Only the first entry's count stays: the third's was rolled back with it.
    const ICStatusRecord after = run.icStatus();
    EXPECT_EQ(after.ItemsAdded.get(), before.ItemsAdded.get() + 1);
    EXPECT_EQ(after.TangibleItemsAdded.get(), before.TangibleItemsAdded.get());
    // The run stopped: no summary note and no end-of-run notice; the module itself rolled back.
    EXPECT_TRUE(run.host().endOfRunNotices().empty());
    EXPECT_EQ(run.host().keyWaits(), 0);
    EXPECT_FALSE(run.start().cleanup.rolledBack);
    EXPECT_EQ(run.start().cleanup.locksReleased, 0);
}

// Fails every read of the I/C status record once the first entry's transaction has begun (the
// start-up's own transaction is the first).
class StatusReadFails : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    Status beginTransaction() override {
        ++begins;
        return ForwardingHost::beginTransaction();
    }
    void openRecordFile(Status& status, Handle& handle, std::string_view path) override {
        ForwardingHost::openRecordFile(status, handle, path);
        if (path.size() >= 8 && path.substr(path.size() - 8) == "ICSTATUS") statusHandle = handle;
    }
    void readRecordNumber(Status& status, Handle h, void* record, std::int32_t number) override {
        if (h == statusHandle && begins >= 2) {
            status = st::kReadFault;
            return;
        }
        ForwardingHost::readRecordNumber(status, h, record, number);
    }
    void writeRecordNumber(Status& status, Handle h, const void* record,
                           std::int32_t number) override {
        if (h == statusHandle && begins >= 2) ++statusWritesInLoop;
        ForwardingHost::writeRecordNumber(status, h, record, number);
    }
    int begins = 0;
    Handle statusHandle = kNoHandle;
    int statusWritesInLoop = 0;
};

TEST(PostItem, AFailedStatusReadForANewItemIsNotCoveredByRewritingTheCopy) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare(Del({"HT 1001", "Existing first"}) + Del({"HT 2401", "New"}) +
                                     Del({"HT 2402", "Never read"}),
                                 Fields({"ItemID", "Description"}));
    const ICStatusRecord before = run.icStatus();
    StatusReadFails failing(host);
    const ModuleResult r = run.run(&failing);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesRead, 2);
    EXPECT_EQ(r.entriesPosted, 1);
    EXPECT_EQ(failing.statusWritesInLoop, 0);
    EXPECT_FALSE(run.master("HT  2401").has_value());
    EXPECT_EQ(run.master("HT  1001")->Description.view(), "Existing first");
    EXPECT_EQ(run.icStatus().ItemsAdded.get(), before.ItemsAdded.get());
}

}  // namespace
}  // namespace itpost

namespace itpost {
namespace {

// The item counts of the I/C status record stop at 32,767, the most their 16-bit fields hold,
// rather than wrap to a small or negative count; the run says that one stopped.
TEST(PostItem, TheItemCountsStopAtTheMostTheyHold) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    run.prepare(Del({"HT 2101", "Widget", "T", "10", "J"}) +
                    Del({"HT 2102", "Widget", "T", "10", "J"}) +
                    Del({"SV 2103", "Service", "I", "40", "M"}),
                Fields({"ItemID", "Description", "ItemType", "DepartmentID", "BuyerID"}));
    ICStatusRecord ic = run.icStatus();
    ic.ItemsAdded = static_cast<std::int16_t>(32766);
    ic.TangibleItemsAdded = static_cast<std::int16_t>(100);
    RecordStore& store = run.host().store();
    Status status = 0;
    Handle h{};
    store.openNumbered(status, h, run.dataDirectory() + "/ICSTATUS");
    ASSERT_EQ(status, st::kOk);
    store.writeNumber(status, h, &ic, 0);
    ASSERT_EQ(status, st::kOk);
    store.close(status, h);

    const ModuleResult r = run.run();
    EXPECT_EQ(r.entriesPosted, 3);
    EXPECT_TRUE(r.countsStopped);
    const ICStatusRecord after = run.icStatus();
    EXPECT_EQ(after.ItemsAdded.get(), 32767);
    EXPECT_EQ(after.TangibleItemsAdded.get(), 102);
}

}  // namespace
}  // namespace itpost
