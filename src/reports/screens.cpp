/*
 * Lays out the two item screens of the report as tables of labels and fields, each field bound to
 * the bytes of a record it prints. A build function feeds a Builder row by row; the Builder files
 * each field under its position number and refuses a duplicate or a gap. The finished definition
 * is kept in a function-local static and handed out by const reference. Positions and label order
 * matter outside the tables, because the constants in screens.h pick out parts of the first screen
 * by number.
 */
#include "reports/screens.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "ic/item_records.h"
#include "ic/work_record.h"

namespace itpost {

namespace {

// The place of a field of the master or auxiliary part of the work record, and of a report value.
#define MASTER(f)                                                         \
    ValueBinding {                                                        \
        kWorkRecordValues,                                                \
            static_cast<std::uint16_t>(offsetof(ItemWorkRecord, master) + \
                                       offsetof(ItemMasterRecord, f)),    \
            static_cast<std::uint16_t>(sizeof(ItemMasterRecord::f))       \
    }
// The offset counts from the start of ItemWorkRecord, not of its aux part, so master and auxiliary
// fields can share one record index. The size is that of the stored member, which is separate from
// the width the field takes on the screen.
#define AUX(f)                                                         \
    ValueBinding {                                                     \
        kWorkRecordValues,                                             \
            static_cast<std::uint16_t>(offsetof(ItemWorkRecord, aux) + \
                                       offsetof(ItemAuxRecord, f)),    \
            static_cast<std::uint16_t>(sizeof(ItemAuxRecord::f))       \
    }
// Counts from the start of EntryReportValues and carries that record's own index. NumberOfScreens,
// its sole member, becomes record 1, offset 0, size 2.
#define REPORT(f)                                                                       \
    ValueBinding {                                                                      \
        kEntryReportValues, static_cast<std::uint16_t>(offsetof(EntryReportValues, f)), \
            static_cast<std::uint16_t>(sizeof(EntryReportValues::f))                    \
    }
// For fields that take no value from a record member. They still need a position, since done()
// accepts no gaps.
constexpr ValueBinding kBlankValue{};

// Collects labels in the order they are given and fields at the positions they are given, so
// that the tables below read like the screens, row by row.
class Builder {
  public:
    // fieldCount fixes the valid positions: with 34 they run from 0 to 33, and each must be given
    // exactly once.
    explicit Builder(std::size_t fieldCount) : fields_(fieldCount) {}

    // A label has no number of its own: its index is the count of labels given before it.
    // Inserting one shifts all that follow.
    void label(int row, int column, std::string_view text) {
        // FormLabel takes the column before the row, the reverse of this method's arguments. The
        // true is the printable flag.
        screen_.labels.push_back(FormLabel{static_cast<std::uint8_t>(column),
                                           static_cast<std::uint8_t>(row), true, text});
    }
    // Calls may come in any order of position. Row, column, width and type are narrowed to 8 bits
    // without a check, so they must stay within 0 to 255.
    void field(int position, int row, int column, int width, int type, ValueBinding binding,
               std::string_view choices = {}) {
        // at() throws std::out_of_range for a position beyond the count; a negative one turns into
        // a huge index and throws too.
        auto& slot = fields_.at(static_cast<std::size_t>(position));
        if (slot) throw std::logic_error("screen field " + std::to_string(position) + " twice");
        slot = FormField{static_cast<std::uint8_t>(column),
                         static_cast<std::uint8_t>(row),
                         true,
                         static_cast<std::uint8_t>(width),
                         static_cast<std::uint8_t>(type),
                         choices,
                         binding};
    }
    // Turns the slots into the final list in position order, so that a field's index in the
    // definition equals its position. Raising the count without adding the field ends in the
    // exception here.
    ScreenDefinition done() {
        for (std::size_t p = 0; p < fields_.size(); ++p) {
            if (!fields_[p])
                throw std::logic_error("screen field " + std::to_string(p) + " missing");
            screen_.fields.push_back(*fields_[p]);
        }
        // A member is not moved implicitly on return, so without std::move it would be copied. The
        // builder gives up its contents, which makes this its last call.
        return std::move(screen_);
    }

  private:
    ScreenDefinition screen_;
    // An empty slot means the position has not been given yet; both the duplicate and the gap
    // check rest on this.
    std::vector<std::optional<FormField>> fields_;
};

ScreenDefinition BuildScreenOne() {
    Builder b(34);
    b.label(3, 32, "Screen 1 of");
    // The total is a bound field because it differs per entry. The label fills columns 32 to 42,
    // which leaves one space before the digit.
    b.field(0, 3, 44, 1, 11, REPORT(NumberOfScreens));
    b.label(5, 1, "* Item ID");
    b.field(1, 5, 15, 21, 1, MASTER(ItemID));
    b.label(5, 49, "* Item Type");
    // Position 3 comes before position 2 because the calls follow the rows. Fields of type 9 are
    // the ones that pass a list of choices.
    b.field(3, 5, 61, 19, 9, MASTER(ItemType), kItemTypeList);
    b.label(6, 1, "* Description");
    b.field(2, 6, 15, 40, 1, MASTER(Description));
    b.label(7, 51, "Delete Pending? (Y/N)");
    b.field(4, 7, 74, 1, 6, kBlankValue);
    b.label(8, 1, "* Department ID");
    b.field(5, 8, 19, 2, 13, MASTER(DepartmentID));
    b.field(6, 8, 26, 29, 1, kBlankValue);
    b.label(9, 1, "* Vendor ID");
    b.field(7, 9, 19, 6, 12, MASTER(VendorID));
    b.field(8, 9, 26, 40, 1, kBlankValue);
    b.label(10, 3, "Vendor Part No");
    b.field(9, 10, 19, 20, 1, MASTER(VendorPart));
    b.label(10, 50, "Bar Code");
    b.field(10, 10, 59, 15, 1, MASTER(BarCode));
    b.label(11, 3, "Manufacturer");
    b.field(11, 11, 19, 10, 1, MASTER(Manufacturer));
    b.label(11, 37, "Manufacturer Part No");
    b.field(12, 11, 59, 20, 1, MASTER(MfrPartNumber));
    b.label(13, 3, "Taxable? (Y/N)");
    b.field(13, 13, 26, 1, 6, MASTER(Taxable));
    b.label(13, 31, "Commission Group");
    // This block is numbered down its columns but written across its rows: 13 to 15 on the left,
    // 16 to 18 in the middle, 19 to 21 on the right.
    b.field(16, 13, 55, 1, 1, MASTER(CommissionGroup));
    b.label(13, 58, "User Category");
    b.field(19, 13, 72, 1, 1, MASTER(UserCategory));
    b.label(14, 3, "Selling Serial Numbers");
    b.field(14, 14, 26, 1, 6, MASTER(SellingSerialNumbers));
    b.label(14, 31, "Spiff Group");
    b.field(17, 14, 55, 1, 1, MASTER(SpiffGroup));
    b.label(14, 58, "User Class");
    b.field(20, 14, 72, 3, 1, MASTER(UserClass));
    b.label(15, 3, "Royalty Group");
    b.field(15, 15, 26, 1, 1, MASTER(RoyaltyGroup));
    b.label(15, 31, "Spiff Amount");
    b.field(18, 15, 49, 8, 2, MASTER(SpiffAmount));
    b.label(15, 58, "User Group");
    b.field(21, 15, 72, 6, 1, MASTER(UserGroup));
    b.label(17, 3, "Include On Price Lists? (Y/N)");
    b.field(22, 17, 37, 1, 6, MASTER(IncludeOnPriceLists));
    b.label(17, 44, "Default Margin");
    b.field(25, 17, 74, 6, 5, MASTER(DefaultMargin));
    b.label(18, 3, "Keep Quantity History? (Y/N)");
    b.field(23, 18, 37, 1, 6, MASTER(KeepQuantityHistory));
    b.label(18, 44, "Suggested Retail Price");
    b.field(26, 18, 69, 12, 2, MASTER(SuggestedRetail));
    b.label(19, 3, "Keep Selected Item History? (Y/N)");
    b.field(24, 19, 37, 1, 6, MASTER(KeepSelectedItemHistory));
    b.label(19, 44, "Initial Unit Cost");
    b.field(27, 19, 69, 12, 2, MASTER(UnitCost));
    // The stocking multiple is always 1: it is part of the label.
    b.label(22, 3, "Stocking Multiple 1");
    b.label(22, 25, "Unit of Measure");
    b.field(28, 22, 42, 4, 1, MASTER(StockingUnit));
    b.label(22, 49, "Stocking Unit Price");
    b.field(29, 22, 69, 12, 2, MASTER(StockUnitPrice));
    b.label(23, 3, "Selling Multiple");
    b.field(30, 23, 20, 2, 0, MASTER(SellingMultiple));
    b.label(23, 25, "Unit of Measure");
    b.field(31, 23, 42, 4, 1, MASTER(SellingUnit));
    b.label(23, 49, "Selling Unit Price");
    b.field(32, 23, 69, 12, 2, MASTER(SellingUnitPrice));
    // This label covers columns 14 to 38 and the next one 30 to 38, so they overlap if both print.
    // Their indexes, counted from 0, must match kSetDeletePendingLabel and kOkLabel; a label added
    // or removed above means changing both constants.
    b.label(24, 14, "Set Delete Pending? (Y/N)");  // label 32
    b.label(24, 30, "OK? (Y/N)");                  // label 33
    // Column 40 suits either label, as both end at column 38. The position must match
    // kOkAnswerField.
    b.field(33, 24, 40, 1, 18, kBlankValue);
    return b.done();
}

ScreenDefinition BuildScreenTwo() {
    Builder b(27);
    b.label(3, 32, "Screen 2 of 3");
    b.label(4, 3, "Item ID");
    b.field(0, 4, 11, 21, 1, AUX(ItemID));
    // The description comes from the master part although the item ID beside it comes from the
    // auxiliary part; both lie in the same work record.
    b.field(1, 4, 33, 40, 1, MASTER(Description));
    b.label(6, 3, "Receiving Serial Numbers? (Y/N)");
    b.field(2, 6, 36, 1, 6, AUX(ReceiveSerialNumbers));
    b.label(6, 42, "Permanent Item? (Y/N)");
    // Numbered down the columns again: 2 to 5 on the left, 6 to 9 on the right.
    b.field(6, 6, 74, 1, 6, AUX(PermanentItem));
    b.label(7, 3, "Purchasing Multiple");
    b.field(3, 7, 31, 6, 0, AUX(PurchaseMultiple));
    b.label(7, 42, "Floor Plan Group");
    b.field(7, 7, 74, 1, 1, AUX(FloorGroup));
    b.label(8, 3, "Purchasing Unit of Measure");
    b.field(4, 8, 33, 4, 1, AUX(PurchaseUnit));
    b.label(8, 42, "Physical Count Group");
    b.field(8, 8, 74, 1, 1, AUX(PhysicalCountGroup));
    b.label(9, 3, "Vendor Minimum Quantity");
    b.field(5, 9, 31, 6, 0, AUX(VendorMinimumQuantity));
    b.label(9, 42, "Vendor Co-op Group");
    b.field(9, 9, 74, 1, 1, AUX(CoopGroup));
    b.label(11, 1, "* Surplus Stock Allocation Category");
    b.field(10, 11, 37, 29, 9, AUX(SurplusStockAllocationCategory),
            kSurplusStockAllocationCategoryList);
    b.label(12, 1, "* Overstock Allocation Category");
    b.field(11, 12, 37, 15, 9, AUX(OverstockAllocationCategory), kOverstockAllocationCategoryList);
    b.label(12, 56, "* Location");
    b.field(12, 12, 67, 1, 1, AUX(Location));
    b.label(13, 1, "* Buyer ID");
    b.field(13, 13, 37, 1, 1, AUX(BuyerID));
    b.field(14, 13, 40, 29, 1, kBlankValue);
    b.label(15, 1, "* Safety Stock Category");
    b.field(15, 15, 32, 1, 9, AUX(SafetyStockCategory), kSafetyStockCategoryList);
    b.label(15, 36, "Sales Projection for 30 Days");
    b.field(19, 15, 65, 10, 5, AUX(SalesProjection30Days));
    b.label(16, 3, "Customer Order Size");
    b.field(16, 16, 29, 4, 0, AUX(CustomerOrderSize));
    b.label(16, 36, "Safety Stock Time in Days");
    // Has a label but no record member behind it, like positions 22, 23, 25 and 26 below.
    b.field(20, 16, 68, 7, 0, kBlankValue);
    b.label(17, 3, "Basic Stock Time in Days");
    b.field(17, 17, 30, 3, 11, AUX(BasicStockTime));
    b.label(17, 36, "Maximum Stock Time in Days");
    b.field(21, 17, 72, 3, 11, AUX(MaximumStockTime));
    b.label(18, 3, "Lead Time in Days");
    b.field(18, 18, 30, 3, 11, AUX(LeadTime));
    b.label(18, 36, "Static Reorder Point Quantity");
    b.field(22, 18, 69, 6, 0, kBlankValue);
    b.label(19, 36, "Static Suggested Order Quantity");
    b.field(23, 19, 69, 6, 0, kBlankValue);
    b.label(21, 1, "* Sales Projection Category");
    b.field(24, 21, 32, 13, 9, AUX(SalesProjectionCategory), kSalesProjectionCategoryList);
    b.label(22, 3, "Sales Projection Prior Weeks");
    b.field(25, 22, 32, 2, 11, kBlankValue);
    b.label(22, 40, "Sales Projection Number of Weeks");
    b.field(26, 22, 73, 2, 11, kBlankValue);
    return b.done();
}

#undef MASTER
#undef AUX
#undef REPORT

}  // namespace

// The static is initialized once even when threads race to the first call. If the build throws, it
// stays uninitialized and the next call tries again, so a mistake in the table shows up at first
// use, not at compile time.
const ScreenDefinition& ScreenOneDefinition() {
    static const ScreenDefinition screen = BuildScreenOne();
    return screen;
}

// Built separately from the first screen, so an exception in one table does not keep the other
// from being used.
const ScreenDefinition& ScreenTwoDefinition() {
    static const ScreenDefinition screen = BuildScreenTwo();
    return screen;
}

}  // namespace itpost
