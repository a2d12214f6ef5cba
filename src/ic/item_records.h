// The item records as they are stored: item master (ICMASTER, 276 bytes), item auxiliary (ICAUX,
// 500 bytes) and item quantity (ICQTY, 46 bytes). The rest of the suite reads these exact layouts,
// so every field sits at a fixed offset; the reserved arrays are positions this system leaves at 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/decimal.h"
#include "host/endian.h"
#include "host/text.h"

namespace itpost {

// ItemType codes.
inline constexpr std::uint8_t kItemTangible = 0;
// These codes are stored in ItemType and double as positions in kItemTypeList, so renumbering one
// changes what existing records mean.
inline constexpr std::uint8_t kItemFixedDummyCost = 1;
inline constexpr std::uint8_t kItemVariableDummyCost = 2;
inline constexpr std::uint8_t kItemOtherIntangible = 3;
// The highest type code, so kItemTypeCount is 5. A further type needs its code here, its name at
// the end of kItemTypeList and a larger count, all together.
inline constexpr std::uint8_t kItemAssembly = 4;

// ChangeMarkA / ChangeMarkB.
inline constexpr std::uint8_t kChangeImportUpdated = 1;
inline constexpr std::uint8_t kChangeImportCreated = 2;

// SafetyStockCategory codes.
inline constexpr std::uint8_t kSafetyStockA = 0;
// Positions count from 0, so code 1 is the second name of kSafetyStockCategoryList.
inline constexpr std::uint8_t kSafetyStockB = 1;
inline constexpr std::uint8_t kSafetyStockC = 2;

// The value lists that name the byte codes on reports (code = position from 0).
inline constexpr const char* kItemTypeList =
    "Tangible,Fixed Dummy Cost,Variable Dummy Cost,Other Intangible,Assembly";
// ListPosition compares names exactly, so case and blanks matter, and a name cannot itself contain
// a comma.
inline constexpr const char* kSafetyStockCategoryList = "A,B,C";
inline constexpr const char* kSalesProjectionCategoryList =
    "None,Use Last Year,Straight Line,Normal Curve";
// The two literals join into one list. The comma ending the first one separates code 2 from code
// 3; without it those two names would merge and the later codes would each drop by one. "Store
// Locations only" is 3 and "Each Store One - Rest to Loc" is 6.
inline constexpr const char* kSurplusStockAllocationCategoryList =
    "None,All Locations,All Locations - minimum one,Store Locations only,"
    "Store Locations - minimum one,One Location only,Each Store One - Rest to Loc";
// Code 0 is no allocation rule of its own; it points to the choice made in the surplus category.
inline constexpr const char* kOverstockAllocationCategoryList = "Same as Surplus,Use Location";

// Number of codes in each list, for range checks.
inline constexpr int kItemTypeCount = 5;
// Each count must equal the number of names in its list. The field tables use the count minus 1 as
// the highest accepted code: three names here give 0 to 2.
inline constexpr int kSafetyStockCategoryCount = 3;
inline constexpr int kSalesProjectionCategoryCount = 4;
// Used by both the ICAUX and the ICDEPT field tables, so a change here moves the accepted range of
// both.
inline constexpr int kSurplusStockAllocationCategoryCount = 7;
inline constexpr int kOverstockAllocationCategoryCount = 2;

// Item master record, ICMASTER (I/C file 2), keyed by ItemID.
struct ItemMasterRecord {
    // A Text<N> takes N + 1 bytes, so this field fills bytes 0 to 21. ItemIdFormat::GetItemID
    // normalises it in place and then reads the master record into the same buffer.
    Text<21> ItemID;                       // 0
    // Fills the single byte between the end of ItemID and ItemType. Removing or resizing a
    // reserved array shifts every field behind it.
    std::uint8_t reserved22[1];            // 22
    std::uint8_t ItemType;                 // 23
    Text<40> Description;                  // 24
    std::uint8_t reserved65[1];            // 65
    // Offset 66 is not a multiple of 4. The stored integer types have alignment 1, so no padding
    // is inserted here; a plain 32-bit integer would normally be moved to 68.
    lei32 VendorID;                        // 66
    Text<20> VendorPart;                   // 70
    std::uint8_t reserved91[1];            // 91
    Text<10> Manufacturer;                 // 92
    std::uint8_t reserved103[1];           // 103
    Text<20> MfrPartNumber;                // 104
    std::uint8_t reserved125[1];           // 125
    // One character still takes two bytes, which puts UserClass at 128.
    Text<1> UserCategory;                  // 126
    Text<3> UserClass;                     // 128
    Text<6> UserGroup;                     // 132
    std::uint8_t reserved139[2];           // 139
    // Set-up accepts 0 to 255 for both marks, so a stored value need not be one of the two
    // kChangeImport codes.
    std::uint8_t ChangeMarkA;              // 141
    std::uint8_t ChangeMarkB;              // 142
    std::uint8_t reserved143[1];           // 143
    // Set-up accepts 0 here, while a department record itself must have a number of at least 1.
    lei16 DepartmentID;                    // 144
    Text<15> BarCode;                      // 146
    std::uint8_t Taxable;                  // 162
    std::uint8_t reserved163[1];           // 163
    Text<1> SpiffGroup;                    // 164
    Text<1> CommissionGroup;               // 166
    Text<1> RoyaltyGroup;                  // 168
    // Signed over the full 16-bit range, so negative values are valid, unlike in DepartmentID.
    lei16 DepartmentValue;                 // 170: taken from the department record's word at 82
    std::uint8_t IncludeOnPriceLists;      // 172
    std::uint8_t reserved173[1];           // 173
    std::uint8_t KeepQuantityHistory;      // 174
    std::uint8_t KeepSelectedItemHistory;  // 175
    Text<4> StockingUnit;                  // 176
    std::uint8_t reserved181[1];           // 181
    lei32 SellingMultiple;                 // 182
    Text<4> SellingUnit;                   // 186
    std::uint8_t reserved191[1];           // 191
    // Each Decimal takes 10 bytes, so the four amounts from here on fill 192 to 231.
    Decimal DefaultMargin;                 // 192: percent
    Decimal SuggestedRetail;               // 202
    Decimal StockUnitPrice;                // 212
    Decimal SellingUnitPrice;              // 222
    // A 16-bit yes/no value, unlike the one-byte flags of this record. The field table therefore
    // describes it as kInt16 with range 0 to 1 and not as kFlag.
    lei16 SellingSerialNumbers;            // 232: 0 no, 1 yes
    Decimal SpiffAmount;                   // 234
    Decimal UnitCost;                      // 244: the initial unit cost
    std::uint8_t reserved254[16];          // 254
    // Has no key in the field table, so a company description cannot set it.
    lei16 UpdateCount;                     // 270
    // Brings the record to its stored length: 272 + 4 = 276.
    std::uint8_t reserved272[4];           // 272
};

// The build stops if the record no longer matches its stored form. Alignment 1 shows that no
// member asks for padding; the offset checks below then name the first field that moved, which the
// total size alone would not.
static_assert(sizeof(ItemMasterRecord) == 276 && alignof(ItemMasterRecord) == 1);
static_assert(offsetof(ItemMasterRecord, ItemID) == 0);
static_assert(offsetof(ItemMasterRecord, reserved22) == 22);
static_assert(offsetof(ItemMasterRecord, ItemType) == 23);
static_assert(offsetof(ItemMasterRecord, Description) == 24);
static_assert(offsetof(ItemMasterRecord, reserved65) == 65);
static_assert(offsetof(ItemMasterRecord, VendorID) == 66);
static_assert(offsetof(ItemMasterRecord, VendorPart) == 70);
static_assert(offsetof(ItemMasterRecord, reserved91) == 91);
static_assert(offsetof(ItemMasterRecord, Manufacturer) == 92);
static_assert(offsetof(ItemMasterRecord, reserved103) == 103);
static_assert(offsetof(ItemMasterRecord, MfrPartNumber) == 104);
static_assert(offsetof(ItemMasterRecord, reserved125) == 125);
static_assert(offsetof(ItemMasterRecord, UserCategory) == 126);
static_assert(offsetof(ItemMasterRecord, UserClass) == 128);
static_assert(offsetof(ItemMasterRecord, UserGroup) == 132);
static_assert(offsetof(ItemMasterRecord, reserved139) == 139);
static_assert(offsetof(ItemMasterRecord, ChangeMarkA) == 141);
static_assert(offsetof(ItemMasterRecord, ChangeMarkB) == 142);
static_assert(offsetof(ItemMasterRecord, reserved143) == 143);
static_assert(offsetof(ItemMasterRecord, DepartmentID) == 144);
static_assert(offsetof(ItemMasterRecord, BarCode) == 146);
static_assert(offsetof(ItemMasterRecord, Taxable) == 162);
static_assert(offsetof(ItemMasterRecord, reserved163) == 163);
static_assert(offsetof(ItemMasterRecord, SpiffGroup) == 164);
static_assert(offsetof(ItemMasterRecord, CommissionGroup) == 166);
static_assert(offsetof(ItemMasterRecord, RoyaltyGroup) == 168);
// Three two-byte texts at 164, 166 and 168 lead to 170.
static_assert(offsetof(ItemMasterRecord, DepartmentValue) == 170);
static_assert(offsetof(ItemMasterRecord, IncludeOnPriceLists) == 172);
static_assert(offsetof(ItemMasterRecord, reserved173) == 173);
static_assert(offsetof(ItemMasterRecord, KeepQuantityHistory) == 174);
static_assert(offsetof(ItemMasterRecord, KeepSelectedItemHistory) == 175);
static_assert(offsetof(ItemMasterRecord, StockingUnit) == 176);
static_assert(offsetof(ItemMasterRecord, reserved181) == 181);
static_assert(offsetof(ItemMasterRecord, SellingMultiple) == 182);
static_assert(offsetof(ItemMasterRecord, SellingUnit) == 186);
static_assert(offsetof(ItemMasterRecord, reserved191) == 191);
static_assert(offsetof(ItemMasterRecord, DefaultMargin) == 192);
static_assert(offsetof(ItemMasterRecord, SuggestedRetail) == 202);
static_assert(offsetof(ItemMasterRecord, StockUnitPrice) == 212);
static_assert(offsetof(ItemMasterRecord, SellingUnitPrice) == 222);
static_assert(offsetof(ItemMasterRecord, SellingSerialNumbers) == 232);
static_assert(offsetof(ItemMasterRecord, SpiffAmount) == 234);
static_assert(offsetof(ItemMasterRecord, UnitCost) == 244);
static_assert(offsetof(ItemMasterRecord, reserved254) == 254);
static_assert(offsetof(ItemMasterRecord, UpdateCount) == 270);
// A new field has to be carved out of a reserved array, with the array shortened by the same
// number of bytes, so that the later offsets and the size stay as they are.
static_assert(offsetof(ItemMasterRecord, reserved272) == 272);

// Item auxiliary record, ICAUX (I/C file 3), keyed by ItemID; only Tangible items have one.
struct ItemAuxRecord {
    // Has the same type as the master record's ItemID, so the normalised ID fits unchanged. Its
    // table entry has no key, so it is not a separate setting of a description.
    Text<21> ItemID;                              // 0
    Text<1> BuyerID;                              // 22
    // The three category codes below, like this one, are limited in set-up by the counts above.
    std::uint8_t SafetyStockCategory;             // 24: 0 A, 1 B, 2 C
    std::uint8_t PermanentItem;                   // 25
    std::uint8_t SalesProjectionCategory;         // 26
    // Bytes 27 to 31, between the projection and the allocation categories.
    std::uint8_t reserved27[5];                   // 27
    std::uint8_t SurplusStockAllocationCategory;  // 32
    // With 0 ("Same as Surplus") the preceding field has to be read as well to know the
    // allocation.
    std::uint8_t OverstockAllocationCategory;     // 33
    Text<1> Location;                             // 34
    Text<1> FloorGroup;                           // 36
    Text<1> PhysicalCountGroup;                   // 38
    Text<1> CoopGroup;                            // 40
    lei32 PurchaseMultiple;                       // 42
    Text<4> PurchaseUnit;                         // 46
    std::uint8_t reserved51[1];                   // 51
    // One byte here, whereas SellingSerialNumbers in the master record takes two; the two fields
    // cannot be read with the same width.
    std::uint8_t ReceiveSerialNumbers;            // 52
    std::uint8_t reserved53[1];                   // 53
    lei32 CustomerOrderSize;                      // 54
    Decimal SalesProjection30Days;                // 58
    // The three times are 16-bit, and set-up accepts 0 to 32767 days for each.
    lei16 BasicStockTime;                         // 68: days
    lei16 LeadTime;                               // 70: days
    lei16 MaximumStockTime;                       // 72: days
    lei32 VendorMinimumQuantity;                  // 74
    // Covers bytes 78 to 189, so that UpdateCount sits at 190.
    std::uint8_t reserved78[112];                 // 78
    lei16 UpdateCount;                            // 190
    // The larger part of the record: 500 - 192 = 308 bytes.
    std::uint8_t reserved192[308];                // 192
};

// Both reserved blocks are counted in the 500 bytes, so a wrong length in either one fails here or
// at an offset check below.
static_assert(sizeof(ItemAuxRecord) == 500 && alignof(ItemAuxRecord) == 1);
static_assert(offsetof(ItemAuxRecord, ItemID) == 0);
static_assert(offsetof(ItemAuxRecord, BuyerID) == 22);
static_assert(offsetof(ItemAuxRecord, SafetyStockCategory) == 24);
static_assert(offsetof(ItemAuxRecord, PermanentItem) == 25);
static_assert(offsetof(ItemAuxRecord, SalesProjectionCategory) == 26);
static_assert(offsetof(ItemAuxRecord, reserved27) == 27);
static_assert(offsetof(ItemAuxRecord, SurplusStockAllocationCategory) == 32);
static_assert(offsetof(ItemAuxRecord, OverstockAllocationCategory) == 33);
static_assert(offsetof(ItemAuxRecord, Location) == 34);
static_assert(offsetof(ItemAuxRecord, FloorGroup) == 36);
static_assert(offsetof(ItemAuxRecord, PhysicalCountGroup) == 38);
static_assert(offsetof(ItemAuxRecord, CoopGroup) == 40);
static_assert(offsetof(ItemAuxRecord, PurchaseMultiple) == 42);
static_assert(offsetof(ItemAuxRecord, PurchaseUnit) == 46);
static_assert(offsetof(ItemAuxRecord, reserved51) == 51);
static_assert(offsetof(ItemAuxRecord, ReceiveSerialNumbers) == 52);
static_assert(offsetof(ItemAuxRecord, reserved53) == 53);
static_assert(offsetof(ItemAuxRecord, CustomerOrderSize) == 54);
static_assert(offsetof(ItemAuxRecord, SalesProjection30Days) == 58);
static_assert(offsetof(ItemAuxRecord, BasicStockTime) == 68);
static_assert(offsetof(ItemAuxRecord, LeadTime) == 70);
static_assert(offsetof(ItemAuxRecord, MaximumStockTime) == 72);
static_assert(offsetof(ItemAuxRecord, VendorMinimumQuantity) == 74);
static_assert(offsetof(ItemAuxRecord, reserved78) == 78);
static_assert(offsetof(ItemAuxRecord, UpdateCount) == 190);
static_assert(offsetof(ItemAuxRecord, reserved192) == 192);

// Item quantity record, ICQTY (I/C file 8), keyed by ItemID and Location: one per location of a
// Tangible item.
struct ItemQuantityRecord {
    // The first part of the key. Records of the same item share this value and differ in Location.
    Text<21> ItemID;              // 0
    Text<1> Location;             // 22
    // Reserved bytes 24 to 43; no field table names them.
    std::uint8_t reserved24[20];  // 24
    lei16 UpdateCount;            // 44
};

// 22 bytes of ID, 2 of location, 20 reserved and 2 of count make 46.
static_assert(sizeof(ItemQuantityRecord) == 46 && alignof(ItemQuantityRecord) == 1);
static_assert(offsetof(ItemQuantityRecord, ItemID) == 0);
static_assert(offsetof(ItemQuantityRecord, Location) == 22);
static_assert(offsetof(ItemQuantityRecord, reserved24) == 24);
static_assert(offsetof(ItemQuantityRecord, UpdateCount) == 44);

}  // namespace itpost
