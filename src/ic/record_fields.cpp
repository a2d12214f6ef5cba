/*
 * Describes the stored records as constant tables, one per record type, with each field's name,
 * description key, offset, size, kind and accepted range. A macro derives name, offset and size
 * from the struct member itself, so the entries follow a change of layout on recompiling. Callers
 * get a table as a span, either from the function for that record or by file name through
 * FieldsOfFile. ListPosition and ListText convert between a byte code and its name in the
 * comma-separated lists that the tables refer to. Nothing here reads or writes a record.
 */
#include "ic/record_fields.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "gl/gl_records.h"
#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost {

namespace {

// The limits are held as 32-bit values because RecordField stores min and max that way for every
// integer kind.
constexpr std::int32_t kI16Min = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t kI16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// A field that a company description must give.
constexpr RecordField Required(RecordField f) {
    // f is a copy, so the flag is set only on the entry being built. The macro cannot set it,
    // since required comes after the optional range and list.
    f.required = true;
    return f;
}

// The trailing arguments fill min, max and list in that order. Without them, min and max stay 0
// and the list empty, so 0 to 0 on a text, flag, decimal or date entry is no real range. Offset
// and size are constants converted to 16 bits inside braces, so a value that did not fit would
// fail to compile.
#define ITPOST_FIELD(S, F, key, kind, ...)                                  \
    RecordField {                                                           \
#F, key, offsetof(S, F), sizeof(S::F), FieldKind::kind, __VA_ARGS__ \
    }

using M = ItemMasterRecord;
// Reserved arrays have no entry. ItemID is the only field a description must give. The upper limit
// of ItemType comes from its count, 5 - 1 = 4, which is "Assembly" in the list. UpdateCount has an
// empty key: it is listed, but set-up does not set it.
const RecordField kMaster[] = {
    Required(ITPOST_FIELD(M, ItemID, "ItemID", kText)),
    ITPOST_FIELD(M, ItemType, "ItemType", kByte, 0, kItemTypeCount - 1, kItemTypeList),
    ITPOST_FIELD(M, Description, "Description", kText),
    ITPOST_FIELD(M, VendorID, "VendorID", kInt32, 0, 999999),
    ITPOST_FIELD(M, VendorPart, "VendorPart", kText),
    ITPOST_FIELD(M, Manufacturer, "Manufacturer", kText),
    ITPOST_FIELD(M, MfrPartNumber, "MfrPartNumber", kText),
    ITPOST_FIELD(M, UserCategory, "UserCategory", kText),
    ITPOST_FIELD(M, UserClass, "UserClass", kText),
    ITPOST_FIELD(M, UserGroup, "UserGroup", kText),
    ITPOST_FIELD(M, ChangeMarkA, "ChangeMarkA", kByte, 0, 255),
    ITPOST_FIELD(M, ChangeMarkB, "ChangeMarkB", kByte, 0, 255),
    ITPOST_FIELD(M, DepartmentID, "DepartmentID", kInt16, 0, kI16Max),
    ITPOST_FIELD(M, BarCode, "BarCode", kText),
    ITPOST_FIELD(M, Taxable, "Taxable", kFlag),
    ITPOST_FIELD(M, SpiffGroup, "SpiffGroup", kText),
    ITPOST_FIELD(M, CommissionGroup, "CommissionGroup", kText),
    ITPOST_FIELD(M, RoyaltyGroup, "RoyaltyGroup", kText),
    ITPOST_FIELD(M, DepartmentValue, "DepartmentValue", kInt16, kI16Min, kI16Max),
    ITPOST_FIELD(M, IncludeOnPriceLists, "IncludeOnPriceLists", kFlag),
    ITPOST_FIELD(M, KeepQuantityHistory, "KeepQuantityHistory", kFlag),
    ITPOST_FIELD(M, KeepSelectedItemHistory, "KeepSelectedItemHistory", kFlag),
    ITPOST_FIELD(M, StockingUnit, "StockingUnit", kText),
    ITPOST_FIELD(M, SellingMultiple, "SellingMultiple", kInt32, 0, kI32Max),
    ITPOST_FIELD(M, SellingUnit, "SellingUnit", kText),
    ITPOST_FIELD(M, DefaultMargin, "DefaultMargin", kDecimal),
    ITPOST_FIELD(M, SuggestedRetail, "SuggestedRetail", kDecimal),
    ITPOST_FIELD(M, StockUnitPrice, "StockUnitPrice", kDecimal),
    ITPOST_FIELD(M, SellingUnitPrice, "SellingUnitPrice", kDecimal),
    ITPOST_FIELD(M, SellingSerialNumbers, "SellingSerialNumbers", kInt16, 0, 1),
    ITPOST_FIELD(M, SpiffAmount, "SpiffAmount", kDecimal),
    ITPOST_FIELD(M, UnitCost, "UnitCost", kDecimal),
    ITPOST_FIELD(M, UpdateCount, "", kInt16),
};

using A = ItemAuxRecord;
// No entry is required. The category limits work out as 0 to 2, 0 to 3, 0 to 6 and 0 to 1.
const RecordField kAux[] = {
    ITPOST_FIELD(A, ItemID, "", kText),
    ITPOST_FIELD(A, BuyerID, "BuyerID", kText),
    ITPOST_FIELD(A, SafetyStockCategory, "SafetyStockCategory", kByte, 0,
                 kSafetyStockCategoryCount - 1, kSafetyStockCategoryList),
    ITPOST_FIELD(A, PermanentItem, "PermanentItem", kFlag),
    ITPOST_FIELD(A, SalesProjectionCategory, "SalesProjectionCategory", kByte, 0,
                 kSalesProjectionCategoryCount - 1, kSalesProjectionCategoryList),
    ITPOST_FIELD(A, SurplusStockAllocationCategory, "SurplusStockAllocationCategory", kByte, 0,
                 kSurplusStockAllocationCategoryCount - 1, kSurplusStockAllocationCategoryList),
    ITPOST_FIELD(A, OverstockAllocationCategory, "OverstockAllocationCategory", kByte, 0,
                 kOverstockAllocationCategoryCount - 1, kOverstockAllocationCategoryList),
    ITPOST_FIELD(A, Location, "Location", kText),
    ITPOST_FIELD(A, FloorGroup, "FloorGroup", kText),
    ITPOST_FIELD(A, PhysicalCountGroup, "PhysicalCountGroup", kText),
    ITPOST_FIELD(A, CoopGroup, "CoopGroup", kText),
    ITPOST_FIELD(A, PurchaseMultiple, "PurchaseMultiple", kInt32, 0, kI32Max),
    ITPOST_FIELD(A, PurchaseUnit, "PurchaseUnit", kText),
    ITPOST_FIELD(A, ReceiveSerialNumbers, "ReceiveSerialNumbers", kFlag),
    ITPOST_FIELD(A, CustomerOrderSize, "CustomerOrderSize", kInt32, 0, kI32Max),
    ITPOST_FIELD(A, SalesProjection30Days, "SalesProjection30Days", kDecimal),
    ITPOST_FIELD(A, BasicStockTime, "BasicStockTime", kInt16, 0, kI16Max),
    ITPOST_FIELD(A, LeadTime, "LeadTime", kInt16, 0, kI16Max),
    ITPOST_FIELD(A, MaximumStockTime, "MaximumStockTime", kInt16, 0, kI16Max),
    ITPOST_FIELD(A, VendorMinimumQuantity, "VendorMinimumQuantity", kInt32, 0, kI32Max),
    ITPOST_FIELD(A, UpdateCount, "", kInt16),
};

using Q = ItemQuantityRecord;
// Every key is empty, so a description sets nothing in this record; the entries only give names
// and positions.
const RecordField kQuantity[] = {
    ITPOST_FIELD(Q, ItemID, "", kText),
    ITPOST_FIELD(Q, Location, "", kText),
    ITPOST_FIELD(Q, UpdateCount, "", kInt16),
};

using D = DepartmentRecord;
// Keys differ from the member names here, as in "number" for DepartmentNumber, so a lookup by key
// must not use name. The category entries share their lists and counts with kAux, which keeps a
// code's meaning the same in both records.
const RecordField kDepartment[] = {
    Required(ITPOST_FIELD(D, DepartmentNumber, "number", kInt16, 1, kI16Max)),
    ITPOST_FIELD(D, Name, "name", kText),
    ITPOST_FIELD(D, BasicStockTime, "basicStockTime", kInt16, 0, kI16Max),
    ITPOST_FIELD(D, LeadTime, "leadTime", kInt16, 0, kI16Max),
    ITPOST_FIELD(D, SalesProjectionCategory, "salesProjectionCategory", kByte, 0,
                 kSalesProjectionCategoryCount - 1, kSalesProjectionCategoryList),
    ITPOST_FIELD(D, SurplusStockAllocationCategory, "surplusStockAllocationCategory", kByte, 0,
                 kSurplusStockAllocationCategoryCount - 1, kSurplusStockAllocationCategoryList),
    ITPOST_FIELD(D, OverstockAllocationCategory, "overstockAllocationCategory", kByte, 0,
                 kOverstockAllocationCategoryCount - 1, kOverstockAllocationCategoryList),
    ITPOST_FIELD(D, Location, "location", kText),
    ITPOST_FIELD(D, DepartmentValue, "value", kInt16, kI16Min, kI16Max),
    ITPOST_FIELD(D, UpdateCount, "", kInt16),
};

using B = BuyerRecord;
// An entry without Required may be left out of a description, so a buyer can be given by its id
// alone.
const RecordField kBuyer[] = {
    Required(ITPOST_FIELD(B, BuyerID, "id", kText)),
    ITPOST_FIELD(B, Name, "name", kText),
    ITPOST_FIELD(B, UpdateCount, "", kInt16),
};

using L = LocationRecord;
// The required entry is the second one, so code using this table must test the required flag and
// not rely on the first position.
const RecordField kLocation[] = {
    ITPOST_FIELD(L, LocationGroup, "group", kInt16, 0, kI16Max),
    Required(ITPOST_FIELD(L, Location, "code", kText)),
    ITPOST_FIELD(L, Name, "name", kText),
    ITPOST_FIELD(L, UpdateCount, "", kInt16),
};

using S = ICStatusRecord;
// The prefix width may go up to kSinglePartItemIdWidth itself, the value at which the item ID
// format changes from two parts to one. Period end, period number and set-up stage are required
// too. The last use date and the counts of added items have no key.
const RecordField kICStatus[] = {
    Required(
        ITPOST_FIELD(S, ItemIdPrefixWidth, "itemIdPrefixWidth", kInt16, 1, kSinglePartItemIdWidth)),
    ITPOST_FIELD(S, SafetyFactorA, "safetyFactorA", kDecimal),
    ITPOST_FIELD(S, SafetyFactorB, "safetyFactorB", kDecimal),
    ITPOST_FIELD(S, DefaultDepartment, "defaultDepartment", kInt16, 0, kI16Max),
    Required(ITPOST_FIELD(S, PeriodEndDate, "periodEndDate", kDate)),
    Required(ITPOST_FIELD(S, PeriodNumber, "periodNumber", kInt16, 1, kI16Max)),
    ITPOST_FIELD(S, LastUseDate, "", kDate),
    Required(ITPOST_FIELD(S, SetupStage, "setupStage", kByte, 0, 255)),
    ITPOST_FIELD(S, NumberOfLocations, "numberOfLocations", kInt16, 0, kI16Max),
    ITPOST_FIELD(S, ItemsAdded, "", kInt16),
    ITPOST_FIELD(S, TangibleItemsAdded, "", kInt16),
    ITPOST_FIELD(S, UpdateCount, "", kInt16),
};

using G = GLStatusRecord;
// All three fields can be given in a description, but none has to be.
const RecordField kGLStatus[] = {
    ITPOST_FIELD(G, CompanyName, "companyName", kText),
    ITPOST_FIELD(G, ReportText, "reportText", kText),
    ITPOST_FIELD(G, Ready, "ready", kFlag),
};

using P = PeriodEntry;
// Offsets count from the start of one period entry, not of the calendar record, so the caller must
// add the position of the entry.
const RecordField kPeriod[] = {
    ITPOST_FIELD(P, StartMonth, "", kByte), ITPOST_FIELD(P, StartDay, "", kByte),
    ITPOST_FIELD(P, EndMonth, "", kByte),   ITPOST_FIELD(P, EndDay, "", kByte),
    ITPOST_FIELD(P, EndYear, "", kInt16),   ITPOST_FIELD(P, GLPeriodNumber, "", kInt16),
    ITPOST_FIELD(P, State, "", kByte),
};

#undef ITPOST_FIELD

}  // namespace

// The tables have static storage, so the spans returned here and below stay valid for the whole
// run.
std::span<const RecordField> ItemMasterFields() {
    return kMaster;
}
std::span<const RecordField> ItemAuxFields() {
    return kAux;
}
std::span<const RecordField> ItemQuantityFields() {
    return kQuantity;
}
std::span<const RecordField> DepartmentFields() {
    return kDepartment;
}
std::span<const RecordField> BuyerFields() {
    return kBuyer;
}
std::span<const RecordField> LocationFields() {
    return kLocation;
}
std::span<const RecordField> ICStatusFields() {
    return kICStatus;
}
std::span<const RecordField> GLStatusFields() {
    return kGLStatus;
}
// The only way to this table, because FieldsOfFile has no name for it.
std::span<const RecordField> PeriodEntryFields() {
    return kPeriod;
}

// Names must match exactly, in capitals. A new flat file needs a line here as well as its table,
// otherwise its name gives an empty span.
std::span<const RecordField> FieldsOfFile(std::string_view fileName) {
    if (fileName == "ICMASTER") return kMaster;
    if (fileName == "ICAUX") return kAux;
    if (fileName == "ICQTY") return kQuantity;
    if (fileName == "ICDEPT") return kDepartment;
    if (fileName == "ICBUYER") return kBuyer;
    if (fileName == "ICLOC") return kLocation;
    if (fileName == "ICSTATUS") return kICStatus;
    if (fileName == "GLSTATUS") return kGLStatus;
    return {};
}

// Returns the first match. For "B" in "A,B,C": "A" differs, the list shrinks to "B,C", position
// becomes 1 and "B" matches, giving 1.
int ListPosition(std::string_view list, std::string_view text) {
    int position = 0;
    while (true) {
        const std::size_t comma = list.find(',');
        // When no comma is left, comma is npos and substr takes the whole rest, so the last name
        // needs no special case.
        if (list.substr(0, comma) == text) return position;
        // Must follow the comparison, or the last name would never be found. It must also precede
        // the removal: npos + 1 wraps to 0, nothing would be removed and the loop would not end.
        if (comma == std::string_view::npos) return -1;
        list.remove_prefix(comma + 1);
        ++position;
    }
}

// The reverse of ListPosition. The result points into the characters of list and is valid only as
// long as they are.
std::string_view ListText(std::string_view list, int code) {
    if (code < 0) return {};
    for (int position = 0;; ++position) {
        const std::size_t comma = list.find(',');
        // Tested before the end of the list, so code 2 in "A,B,C" still gives "C".
        if (position == code) return list.substr(0, comma);
        // The last name has been passed over: code 3 in "A,B,C" ends here at position 2 with an
        // empty text.
        if (comma == std::string_view::npos) return {};
        // list is this function's own view, so shortening it leaves the caller's list as it was.
        list.remove_prefix(comma + 1);
    }
}

}  // namespace itpost
