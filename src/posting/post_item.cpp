// Posting a validated entry inside its transaction: a new item is stored whole from the work
// record (master, for a Tangible item its auxiliary record and one quantity record per location)
// and counted in the I/C status record; an existing item has a fixed list of its fields updated.
#include <cstdint>
#include <cstring>

#include "posting/module.h"

namespace itpost {

namespace {

// The most items the 16-bit counts of the I/C status record hold.
constexpr std::int16_t kMaxItemCount = INT16_MAX;

// When the source text is not empty it replaces the target; an empty source leaves the target as
// it is. The target's old characters past the new length are cleared, so that nothing of the
// former value stays in the stored record.
template <std::size_t N, std::size_t M>
void CopyIfPresent(Text<N>& target, const Text<M>& source) {
    if (source.empty()) return;
    target = Text<N>{};
    MoveText(source, target);
}

}  // namespace

bool Module::PostItem(ItemWorkRecord& record) {
    Status status = st::kOk;
    PostMaster(record, status);
    if (status == st::kOk && record.master.ItemType == kItemTangible) {
        PostAuxiliary(record.aux, status);
        // A new item (created by PostMaster) gets its quantity records; an existing one has them.
        if (status == st::kOk && record.master.ChangeMarkA == kChangeImportCreated)
            CreateQuantities(record, status);
    }
    return status == st::kOk;
}

void Module::PostMaster(ItemWorkRecord& record, Status& status) {
    ItemMasterRecord& m = record.master;
    ItemMasterRecord stored = m;
    status = st::kOk;
    icgl_.files.ReadMaster(stored, kReadExact, 1, status);

    if (status == st::kNotFound) {
        status = st::kOk;
        icgl_.files.AddMaster(m, 1);
        // The counts are raised on the record as stored now. When it cannot be read, the copy
        // the module holds is not written back over it: the read's status fails the posting and
        // the transaction, the new master record with it, is rolled back.
        ICStatusRecord fresh{};
        icgl_.files.ReadICStatus(fresh, status);
        if (status != st::kOk) return;
        ICStatusRecord& ic = icgl_.init.icStatus();
        ic = fresh;
        // The counts stop at the largest value their 16-bit fields hold, rather than wrap to a
        // small or negative number of items; the run says when one stopped there.
        auto raise = [&](lei16& count) {
            if (count.get() >= kMaxItemCount) {
                countsStopped_ = true;
                return;
            }
            count = static_cast<std::int16_t>(count.get() + 1);
        };
        raise(ic.ItemsAdded);
        if (m.ItemType == kItemTangible) raise(ic.TangibleItemsAdded);
        icgl_.files.WriteICStatus(ic, status);
        return;
    }
    if (status != st::kOk) return;

    // The item exists: a fixed list of its fields is taken from the entry.
    stored.ChangeMarkA = kChangeImportUpdated;
    stored.ChangeMarkB = kChangeImportUpdated;
    m.ChangeMarkA = kChangeImportUpdated;  // so that no quantity records are created
    m.ChangeMarkB = kChangeImportUpdated;
    stored.Description = m.Description;
    if (stored.VendorID.get() == 0) stored.VendorID = m.VendorID.get();
    CopyIfPresent(stored.VendorPart, m.VendorPart);
    CopyIfPresent(stored.Manufacturer, m.Manufacturer);
    CopyIfPresent(stored.MfrPartNumber, m.MfrPartNumber);
    CopyIfPresent(stored.UserCategory, m.UserCategory);
    CopyIfPresent(stored.UserClass, m.UserClass);
    CopyIfPresent(stored.UserGroup, m.UserGroup);
    stored.DepartmentID = m.DepartmentID.get();
    CopyIfPresent(stored.BarCode, m.BarCode);
    stored.Taxable = m.Taxable;
    CopyIfPresent(stored.SpiffGroup, m.SpiffGroup);
    CopyIfPresent(stored.CommissionGroup, m.CommissionGroup);
    CopyIfPresent(stored.RoyaltyGroup, m.RoyaltyGroup);
    CopyIfPresent(stored.StockingUnit, m.StockingUnit);
    stored.SellingMultiple = m.SellingMultiple.get();
    CopyIfPresent(stored.SellingUnit, m.SellingUnit);
    stored.SuggestedRetail = m.SuggestedRetail;
    stored.StockUnitPrice = m.StockUnitPrice;
    stored.SpiffAmount = m.SpiffAmount;
    stored.UnitCost = m.UnitCost;
    stored.DefaultMargin = m.DefaultMargin;
    // Raised here and once more by the rewrite: an update by an import counts 2.
    stored.UpdateCount = static_cast<std::int16_t>(stored.UpdateCount.get() + 1);
    icgl_.files.UpdateMaster(stored, 1);
}

void Module::PostAuxiliary(ItemAuxRecord& aux, Status& status) {
    ItemAuxRecord stored{};
    std::memcpy(&stored.ItemID, &aux.ItemID, sizeof stored.ItemID);
    status = st::kOk;
    icgl_.files.ReadAux(stored, kReadExact, 1, status);

    if (status == st::kNotFound) {
        status = st::kOk;
        icgl_.files.AddAux(aux, 1);
        return;
    }
    if (status != st::kOk) return;

    CopyIfPresent(stored.BuyerID, aux.BuyerID);
    CopyIfPresent(stored.FloorGroup, aux.FloorGroup);
    CopyIfPresent(stored.PhysicalCountGroup, aux.PhysicalCountGroup);
    CopyIfPresent(stored.CoopGroup, aux.CoopGroup);
    CopyIfPresent(stored.PurchaseUnit, aux.PurchaseUnit);
    stored.PurchaseMultiple = aux.PurchaseMultiple.get();
    stored.ReceiveSerialNumbers = aux.ReceiveSerialNumbers;
    stored.UpdateCount = static_cast<std::int16_t>(stored.UpdateCount.get() + 1);
    icgl_.files.UpdateAux(stored, 1);
}

void Module::CreateQuantities(ItemWorkRecord& record, Status& status) {
    status = st::kOk;
    ItemQuantityRecord qty{};
    std::memcpy(&qty.ItemID, &record.master.ItemID, sizeof qty.ItemID);
    // The scan starts at an empty location code on key path 2.
    LocationRecord loc{};
    const int locations = icgl_.init.icStatus().NumberOfLocations.get();
    if (locations < 1) return;
    int mode = kReadAtOrAfter;
    for (int i = 0; i < locations; ++i) {
        icgl_.files.ReadLoc(loc, mode, 2, status);
        // Fewer location records than the status record counts: the posting fails.
        if (status != st::kOk) return;
        std::memcpy(&qty.Location, &loc.Location, sizeof qty.Location);
        icgl_.files.AddQty(qty, 1);
        mode = kReadNext;
    }
}

}  // namespace itpost
