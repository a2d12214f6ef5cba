// Posting a validated entry inside its transaction: a new item is stored whole from the work
// record (master, for a Tangible item its auxiliary record and one quantity record per location)
// and counted in the I/C status record; an existing item has a fixed list of its fields updated.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "ic/dump.h"
#include "ic/record_fields.h"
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

// The entry's text, when it gave the field: the fixed layouts give every field and keep the stored
// text for an empty one; a table layout's empty cell clears it when the user asked for that.
template <std::size_t N, std::size_t M>
void TakeText(const EntryMarks& marks, int id, Text<N>& target, const Text<M>& source) {
    if (!marks.given.test(static_cast<std::size_t>(id))) return;
    if (source.empty() && marks.takeEmpty) {
        target = Text<N>{};
        return;
    }
    CopyIfPresent(target, source);
}

// Two stored values of a field alike: a text by its characters, anything else by its bytes.
bool SameValue(const RecordField& f, const std::uint8_t* a, const std::uint8_t* b) {
    if (f.kind == FieldKind::kText) return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
    return std::memcmp(a, b, f.size) == 0;
}

}  // namespace

void Module::NoteChanges(std::string_view file, const std::uint8_t* before,
                         const std::uint8_t* after, std::size_t length) {
    std::optional<nlohmann::json> was, is;
    for (const RecordField& f : FieldsOfFile(file)) {
        // What marks an update as an update is no change of the item's.
        if (f.name == "ItemID" || f.name == "UpdateCount" || f.name == "ChangeMarkA" ||
            f.name == "ChangeMarkB")
            continue;
        if (SameValue(f, before + f.offset, after + f.offset)) continue;
        ++entryFieldsChanged_;
        if (!request_.changes) continue;
        if (!was) {
            was =
                nlohmann::json::parse(RecordJson(file, before, length, 0, false, host_.codePage()));
            is = nlohmann::json::parse(RecordJson(file, after, length, 0, false, host_.codePage()));
        }
        const std::string name(f.name);
        change_.fields.push_back(
            {name, (*was)[name].dump(), (*is)[name].dump(), f.kind == FieldKind::kText});
    }
}

bool Module::PostItem(ItemWorkRecord& record) {
    change_ = ItemChange{};
    entryFieldsChanged_ = 0;
    if (request_.changes) {
        change_.entry = entriesRead_;
        const nlohmann::json master = nlohmann::json::parse(
            RecordJson("ICMASTER", reinterpret_cast<const std::uint8_t*>(&record.master),
                       sizeof record.master, 0, false, host_.codePage()));
        change_.itemId = master["ItemID"].get<std::string>();
    }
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
        change_.created = true;
        raise(ic.ItemsAdded);
        if (m.ItemType == kItemTangible) raise(ic.TangibleItemsAdded);
        icgl_.files.WriteICStatus(ic, status);
        return;
    }
    if (status != st::kOk) return;

    // The item exists: a fixed list of its fields is taken from the entry, each as far as the
    // entry gave it.
    const ItemMasterRecord before = stored;
    const auto take = [&](int id) { return marks_.given.test(static_cast<std::size_t>(id)); };
    stored.ChangeMarkA = kChangeImportUpdated;
    stored.ChangeMarkB = kChangeImportUpdated;
    m.ChangeMarkA = kChangeImportUpdated;  // so that no quantity records are created
    m.ChangeMarkB = kChangeImportUpdated;
    if (take(2)) stored.Description = m.Description;
    if (take(7) && stored.VendorID.get() == 0) stored.VendorID = m.VendorID.get();
    TakeText(marks_, 8, stored.VendorPart, m.VendorPart);
    TakeText(marks_, 9, stored.Manufacturer, m.Manufacturer);
    TakeText(marks_, 10, stored.MfrPartNumber, m.MfrPartNumber);
    TakeText(marks_, 21, stored.UserCategory, m.UserCategory);
    TakeText(marks_, 22, stored.UserClass, m.UserClass);
    TakeText(marks_, 23, stored.UserGroup, m.UserGroup);
    if (take(11)) stored.DepartmentID = m.DepartmentID.get();
    TakeText(marks_, 12, stored.BarCode, m.BarCode);
    if (take(6)) stored.Taxable = m.Taxable;
    TakeText(marks_, 24, stored.SpiffGroup, m.SpiffGroup);
    TakeText(marks_, 26, stored.CommissionGroup, m.CommissionGroup);
    TakeText(marks_, 27, stored.RoyaltyGroup, m.RoyaltyGroup);
    TakeText(marks_, 13, stored.StockingUnit, m.StockingUnit);
    if (take(14)) stored.SellingMultiple = m.SellingMultiple.get();
    TakeText(marks_, 15, stored.SellingUnit, m.SellingUnit);
    if (take(5)) stored.SuggestedRetail = m.SuggestedRetail;
    if (take(18)) stored.StockUnitPrice = m.StockUnitPrice;
    if (take(25)) stored.SpiffAmount = m.SpiffAmount;
    if (take(4)) stored.UnitCost = m.UnitCost;
    // The margin of the cost and retail the item has now (the entry's margin was worked out
    // from the stored one of an amount it did not give).
    if (take(4) || take(5)) stored.DefaultMargin = m.DefaultMargin;
    // Raised here and once more by the rewrite: an update by an import counts 2.
    stored.UpdateCount = static_cast<std::int16_t>(stored.UpdateCount.get() + 1);
    NoteChanges("ICMASTER", reinterpret_cast<const std::uint8_t*>(&before),
                reinterpret_cast<const std::uint8_t*>(&stored), sizeof stored);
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

    const ItemAuxRecord before = stored;
    TakeText(marks_, 20, stored.BuyerID, aux.BuyerID);
    TakeText(marks_, 28, stored.FloorGroup, aux.FloorGroup);
    TakeText(marks_, 29, stored.PhysicalCountGroup, aux.PhysicalCountGroup);
    TakeText(marks_, 30, stored.CoopGroup, aux.CoopGroup);
    TakeText(marks_, 17, stored.PurchaseUnit, aux.PurchaseUnit);
    if (marks_.given.test(16)) stored.PurchaseMultiple = aux.PurchaseMultiple.get();
    if (marks_.given.test(31)) stored.ReceiveSerialNumbers = aux.ReceiveSerialNumbers;
    stored.UpdateCount = static_cast<std::int16_t>(stored.UpdateCount.get() + 1);
    NoteChanges("ICAUX", reinterpret_cast<const std::uint8_t*>(&before),
                reinterpret_cast<const std::uint8_t*>(&stored), sizeof stored);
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
