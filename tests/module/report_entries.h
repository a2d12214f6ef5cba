// Hand-built rejected entries for the report tests: work records as the reader and validation
// leave them, and the errors validation would have found.
#pragma once
#include <string_view>

#include "host/decimal.h"
#include "ic/work_record.h"
#include "reports/errors.h"

namespace itpost::testing {

inline Decimal Amount(std::int64_t hundredths) {
    return Decimal::Make(hundredths, 2);
}

// A Tangible item as validation leaves it, with a bad item ID, department, unit cost, purchasing
// multiple, buyer and floor plan group.
inline ItemWorkRecord TangibleEntry() {
    ItemWorkRecord r{};
    ItemMasterRecord& m = r.master;
    m.ItemID.assign("HT  2001*");
    m.ItemType = 0;
    m.Description.assign("Adjustable wrench, 10 inch, chrome vanadium");
    m.VendorID = 4410;
    m.VendorPart.assign("AW-10CV");
    m.Manufacturer.assign("Stanwick");
    m.MfrPartNumber.assign("52-110");
    m.UserCategory.assign("X");
    m.UserClass.assign("ABC");
    m.UserGroup.assign("TOOLS");
    m.ChangeMarkA = 2;
    m.ChangeMarkB = 2;
    m.DepartmentID = 99;
    m.BarCode.assign("5012345678917");
    m.Taxable = 1;
    m.CommissionGroup.assign("A");
    m.IncludeOnPriceLists = 1;
    m.KeepQuantityHistory = 1;
    m.StockingUnit.assign("each");
    m.SellingMultiple = 1;
    m.SellingUnit.assign("each");
    m.DefaultMargin = Amount(3752);
    m.SuggestedRetail = Amount(1999);
    m.StockUnitPrice = Amount(1999);
    m.SellingUnitPrice = Amount(1999);
    m.SpiffAmount = Amount(50);
    m.UnitCost = Amount(-1249);
    ItemAuxRecord& a = r.aux;
    a.ItemID.assign("HT  2001");
    a.BuyerID.assign("Q");
    a.SafetyStockCategory = 2;
    a.SalesProjectionCategory = 2;
    a.SurplusStockAllocationCategory = 4;
    a.OverstockAllocationCategory = 1;
    a.Location.assign("A");
    a.FloorGroup.assign("#");
    a.PurchaseMultiple = 1;
    a.PurchaseUnit.assign("box");
    a.CustomerOrderSize = 1;
    a.BasicStockTime = 30;
    a.LeadTime = 14;
    a.MaximumStockTime = 44;
    a.VendorMinimumQuantity = 1;
    return r;
}

inline ErrorList TangibleErrors() {
    ErrorList e;
    e.AddError(1, 12, kGroupIC);    // ItemID
    e.AddError(5, 31, kGroupIC);    // DepartmentID
    e.AddError(27, 118, kGroupIC);  // UnitCost
    e.AddError(0, 106, kGroupIC);   // PurchaseMultiple (screen 2)
    e.AddError(6, 34, kGroupIC);    // BuyerID (screen 2)
    e.AddError(8, 58, kGroupIC);    // FloorGroup (screen 2)
    return e;
}

// A Fixed Dummy Cost item (one screen) without a description and with a bad commission group.
inline ItemWorkRecord FixedCostEntry() {
    ItemWorkRecord r{};
    ItemMasterRecord& m = r.master;
    m.ItemID.assign("FX  10");
    m.ItemType = 1;
    m.ChangeMarkA = 2;
    m.ChangeMarkB = 2;
    m.DepartmentID = 40;
    m.CommissionGroup.assign("%");
    m.IncludeOnPriceLists = 1;
    m.StockingUnit.assign("each");
    m.SellingMultiple = 1;
    m.SellingUnit.assign("each");
    m.DefaultMargin = Amount(0);
    m.SuggestedRetail = Amount(1500);
    m.SellingSerialNumbers = 1;
    m.UnitCost = Amount(0);
    r.aux.SafetyStockCategory = 2;
    r.aux.PurchaseMultiple = 1;
    r.aux.PurchaseUnit.assign("each");
    r.aux.CustomerOrderSize = 1;
    r.aux.VendorMinimumQuantity = 1;
    return r;
}

inline ErrorList FixedCostErrors() {
    ErrorList e;
    e.AddError(2, 51, kGroupIC);   // Description
    e.AddError(16, 58, kGroupIC);  // CommissionGroup
    return e;
}

}  // namespace itpost::testing
