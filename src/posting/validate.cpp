// Entry validation: every check runs, so the error list holds every reason at once. The entry is
// completed in place: its item ID takes its stored form, a vendor number out of range is cleared,
// and a Tangible item takes its department's values and its maximum stock time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "posting/module.h"

namespace itpost {

namespace {

constexpr std::int32_t kLargestVendorId = 999999;
constexpr std::int32_t kLargestSafetyStockDays = 9000;
constexpr std::int32_t kLargestMaximumStockTime = 999;

bool IsLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

template <std::size_t N>
Text<N> Upper(const Text<N>& text) {
    Text<N> copy = text;
    copy.upper();
    return copy;
}

}  // namespace

void Module::RejectField(std::uint8_t field, std::uint16_t number) {
    valid_ = false;
    // A value that did not read has its error already; what validation finds of the empty
    // value in its place would only repeat it.
    if (unreadFields_.test(field)) return;
    errors_.AddError(field, number, kGroupIC);
}

bool Module::ValidateEntry(ItemWorkRecord& record) {
    valid_ = unreadFields_.none();
    CheckItemID(record);
    itemExists_ = false;
    if (valid_) FillFromStoredItem(record);
    if (record.master.VendorID.get() > kLargestVendorId) record.master.VendorID = 0;
    CheckDescription(record);
    CheckDepartment(record);
    CheckBuyer(record);
    CheckUnits(record);
    CheckGroupCodes(record);
    CheckAmounts(record);
    CheckSellingMultiple(record);
    return valid_;
}

void Module::CheckItemID(ItemWorkRecord& record) {
    ItemMasterRecord& m = record.master;
    if (m.ItemID.empty() || m.ItemID.find('*') != 0) {
        RejectField(1, postmsg::kBadItemId);
        return;
    }
    ItemMasterRecord work{};
    std::memcpy(&work.ItemID, &m.ItemID, sizeof m.ItemID);
    Status status = st::kOk;
    icgl_.itemId.GetItemID(work, status);
    if (status == kItemIdBadFormat) {
        RejectField(1, postmsg::kBadItemId);
        return;
    }
    // Any other status accepts the ID: 101 is an item that does not exist yet, and the read that
    // matters is the posting's own.
    std::memcpy(&m.ItemID, &work.ItemID, sizeof m.ItemID);
    std::memcpy(&record.aux.ItemID, &work.ItemID, sizeof record.aux.ItemID);
}

void Module::CheckDescription(const ItemWorkRecord& record) {
    // An update of a sheet without the column keeps the stored description; a new item needs
    // one the sheet cannot give.
    if (marks_.partial && !marks_.columns.test(2) && !itemExists_)
        RejectField(2, postmsg::kNewItemNeedsDescription);
    else if (record.master.Description.empty())
        RejectField(2, postmsg::kNoDescription);
}

void Module::CheckDepartment(ItemWorkRecord& record) {
    DepartmentRecord dept{};
    dept.DepartmentNumber = record.master.DepartmentID.get();
    Status status = st::kOk;
    icgl_.files.ReadDept(dept, kReadExact, status);
    if (status != st::kOk) {
        RejectField(5, postmsg::kNoDepartment);
        return;
    }
    ApplyDepartmentDefaults(record, dept);
}

void Module::ApplyDepartmentDefaults(ItemWorkRecord& record, const DepartmentRecord& dept) {
    ItemMasterRecord& m = record.master;
    ItemAuxRecord& a = record.aux;
    m.DepartmentValue = dept.DepartmentValue.get();
    if (m.ItemType != kItemTangible) return;
    a.SalesProjectionCategory = dept.SalesProjectionCategory;
    a.SurplusStockAllocationCategory = dept.SurplusStockAllocationCategory;
    a.OverstockAllocationCategory = dept.OverstockAllocationCategory;
    std::memcpy(&a.Location, &dept.Location, sizeof a.Location);
    a.BasicStockTime = dept.BasicStockTime.get();
    a.LeadTime = dept.LeadTime.get();

    Decimal t{};
    ComputeSafetyStockTime(host_, icgl_.init.icStatus(), a, t);
    host_.decRescale(2, t, 1);
    const std::int32_t n = std::min(math_.DecToLong(t), kLargestSafetyStockDays);
    // Three times the days of basic stock, lead time and safety stock, at most 999 days. Worked
    // out wide: department times large enough to pass the 16-bit range would otherwise wrap
    // round to a small or negative stock time instead of reaching the cap.
    const std::int64_t days =
        (static_cast<std::int64_t>(a.BasicStockTime.get()) + a.LeadTime.get() + n) * 3;
    a.MaximumStockTime = static_cast<std::int16_t>(
        std::clamp<std::int64_t>(days, INT16_MIN, kLargestMaximumStockTime));
}

void Module::CheckBuyer(const ItemWorkRecord& record) {
    if (record.master.ItemType != kItemTangible || record.aux.BuyerID.empty()) return;
    BuyerRecord buyer{};
    std::memcpy(&buyer.BuyerID, &record.aux.BuyerID, sizeof buyer.BuyerID);
    Status status = st::kOk;
    icgl_.files.ReadBuyer(buyer, kReadExact, status);
    if (status != st::kOk) RejectField(6, postmsg::kNoBuyer);
}

void Module::CheckUnits(const ItemWorkRecord& record) {
    const ItemMasterRecord& m = record.master;
    // Units are compared in upper case; the record keeps them as imported.
    const Text<4> s = Upper(m.SellingUnit);
    const Text<4> k = Upper(m.StockingUnit);
    const std::int32_t selling = m.SellingMultiple.get();
    if (s == k && selling != 1) RejectField(31, postmsg::kSellingSameUnit);
    if (!(s == k) && selling == 1) RejectField(31, postmsg::kSellingOtherUnit);
    if (m.ItemType != kItemTangible) return;
    const Text<4> p = Upper(record.aux.PurchaseUnit);
    const std::int32_t purchase = record.aux.PurchaseMultiple.get();
    if (p == k && purchase != 1) RejectField(4, postmsg::kPurchaseSameUnit);
    if (!(p == k) && purchase == 1) RejectField(4, postmsg::kPurchaseOtherUnit);
}

void Module::CheckGroupCodes(const ItemWorkRecord& record) {
    const ItemMasterRecord& m = record.master;
    CheckGroupCode(15, m.RoyaltyGroup);
    CheckGroupCode(16, m.CommissionGroup);
    CheckGroupCode(17, m.SpiffGroup);
    if (m.ItemType != kItemTangible) return;
    CheckGroupCode(22, record.aux.PhysicalCountGroup);
    CheckGroupCode(23, record.aux.CoopGroup);
    CheckGroupCode(8, record.aux.FloorGroup);
}

void Module::CheckGroupCode(std::uint8_t field, Text<1> code) {
    if (code.empty()) return;
    code.upper();
    if (!IsLetterOrDigit(code.at(1))) RejectField(field, postmsg::kBadGroupCode);
}

void Module::CheckAmounts(const ItemWorkRecord& record) {
    const ItemMasterRecord& m = record.master;
    CheckNotNegative(27, m.UnitCost);
    CheckNotNegative(26, m.SuggestedRetail);
    CheckNotNegative(29, m.StockUnitPrice);
    CheckNotNegative(32, m.SellingUnitPrice);
    CheckNotNegative(18, m.SpiffAmount);
}

void Module::CheckNotNegative(std::uint8_t field, const Decimal& amount) {
    if (host_.decCompare(DecCmp::kLess, amount, icgl_.init.zeroAmount()))
        RejectField(field, postmsg::kNegativeAmount);
}

void Module::CheckSellingMultiple(const ItemWorkRecord& record) {
    // A note, not a rejection: the entry stays valid.
    if (record.master.SellingMultiple.get() > 99)
        errors_.AddError(30, kMsgSellingMultipleNote, kGroupImport);
}

}  // namespace itpost
