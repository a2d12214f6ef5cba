// The I/C reference records that validation and posting consult: department (ICDEPT, 270 bytes),
// buyer (ICBUYER, 38), location (ICLOC, 210) and the single I/C status record (ICSTATUS record 0,
// 1160). Only the fields this system reads or writes are named; the reserved arrays belong to the
// rest of the suite and are carried through untouched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/decimal.h"
#include "host/endian.h"
#include "host/text.h"

namespace itpost {

// Department record, ICDEPT (I/C file 5), keyed by its number.
struct DepartmentRecord {
    lei16 DepartmentNumber;                       // 0: the key
    Text<30> Name;                                // 2: for people; posting does not read it
    std::uint8_t reserved33[35];                  // 33
    lei16 BasicStockTime;                         // 68: days
    lei16 LeadTime;                               // 70: days
    std::uint8_t reserved72[2];                   // 72
    std::uint8_t SalesProjectionCategory;         // 74
    std::uint8_t SurplusStockAllocationCategory;  // 75
    std::uint8_t OverstockAllocationCategory;     // 76
    std::uint8_t reserved77[1];                   // 77
    Text<1> Location;                             // 78: location code
    std::uint8_t reserved80[2];                   // 80
    lei16 DepartmentValue;                        // 82: copied to every item master at 170
    std::uint8_t reserved84[182];                 // 84
    lei16 UpdateCount;                            // 266
    std::uint8_t reserved268[2];                  // 268
};
static_assert(sizeof(DepartmentRecord) == 270 && alignof(DepartmentRecord) == 1);
static_assert(offsetof(DepartmentRecord, DepartmentNumber) == 0);
static_assert(offsetof(DepartmentRecord, Name) == 2);
static_assert(offsetof(DepartmentRecord, reserved33) == 33);
static_assert(offsetof(DepartmentRecord, BasicStockTime) == 68);
static_assert(offsetof(DepartmentRecord, LeadTime) == 70);
static_assert(offsetof(DepartmentRecord, reserved72) == 72);
static_assert(offsetof(DepartmentRecord, SalesProjectionCategory) == 74);
static_assert(offsetof(DepartmentRecord, SurplusStockAllocationCategory) == 75);
static_assert(offsetof(DepartmentRecord, OverstockAllocationCategory) == 76);
static_assert(offsetof(DepartmentRecord, reserved77) == 77);
static_assert(offsetof(DepartmentRecord, Location) == 78);
static_assert(offsetof(DepartmentRecord, reserved80) == 80);
static_assert(offsetof(DepartmentRecord, DepartmentValue) == 82);
static_assert(offsetof(DepartmentRecord, reserved84) == 84);
static_assert(offsetof(DepartmentRecord, UpdateCount) == 266);
static_assert(offsetof(DepartmentRecord, reserved268) == 268);

// Buyer record, ICBUYER (I/C file 7), keyed by its one-character ID. Only its existence matters.
struct BuyerRecord {
    Text<1> BuyerID;             // 0: the key
    Text<30> Name;               // 2: for people; posting does not read it
    std::uint8_t reserved33[3];  // 33
    lei16 UpdateCount;           // 36
};
static_assert(sizeof(BuyerRecord) == 38 && alignof(BuyerRecord) == 1);
static_assert(offsetof(BuyerRecord, BuyerID) == 0);
static_assert(offsetof(BuyerRecord, Name) == 2);
static_assert(offsetof(BuyerRecord, reserved33) == 33);
static_assert(offsetof(BuyerRecord, UpdateCount) == 36);

// Location record, ICLOC (I/C file 6). Key path 1 is the location code; key path 2 is the word at
// 0 (a grouping of locations, 0 to 32767) followed by the code, so a scan from an all-zero key
// meets every location, group by group and in code order within a group.
struct LocationRecord {
    lei16 LocationGroup;           // 0: set to 0 before a scan
    Text<1> Location;              // 2: location code
    Text<30> Name;                 // 4: for people; posting does not read it
    std::uint8_t reserved35[171];  // 35
    lei16 UpdateCount;             // 206
    std::uint8_t reserved208[2];   // 208
};
static_assert(sizeof(LocationRecord) == 210 && alignof(LocationRecord) == 1);
static_assert(offsetof(LocationRecord, LocationGroup) == 0);
static_assert(offsetof(LocationRecord, Location) == 2);
static_assert(offsetof(LocationRecord, Name) == 4);
static_assert(offsetof(LocationRecord, reserved35) == 35);
static_assert(offsetof(LocationRecord, UpdateCount) == 206);
static_assert(offsetof(LocationRecord, reserved208) == 208);

// Setup stages of the I/C status record.
inline constexpr std::uint8_t kSetupNotStarted = 0;
inline constexpr std::uint8_t kSetupStage1 = 1;
inline constexpr std::uint8_t kSetupStage2 = 2;
inline constexpr std::uint8_t kSetupStage3 = 3;
inline constexpr std::uint8_t kSetupComplete = 4;

// A prefix width of this or more means item IDs are one part.
inline constexpr int kSinglePartItemIdWidth = 20;

// I/C status record, ICSTATUS (I/C file 1) record number 0; one copy lives in the module per run.
struct ICStatusRecord {
    std::uint8_t reserved0[276];    // 0
    lei16 ItemIdPrefixWidth;        // 276: below 20 the two-part item ID format is in force
    std::uint8_t reserved278[44];   // 278
    Decimal SafetyFactorA;          // 322: for SafetyStockCategory 0
    Decimal SafetyFactorB;          // 332: for the other categories
    std::uint8_t reserved342[178];  // 342
    lei16 DefaultDepartment;        // 520: for entries without a department
    std::uint8_t reserved522[4];    // 522
    lei32 PeriodEndDate;            // 526: I/C period end date, a host date
    std::uint8_t reserved530[10];   // 530
    lei16 PeriodNumber;             // 540: I/C period number, a G/L period number
    lei32 LastUseDate;              // 542: stamped at every start
    std::uint8_t SetupStage;        // 546
    std::uint8_t reserved547[3];    // 547
    lei16 NumberOfLocations;        // 550
    std::uint8_t reserved552[6];    // 552
    lei16 ItemsAdded;               // 558
    lei16 TangibleItemsAdded;       // 560
    std::uint8_t reserved562[596];  // 562
    lei16 UpdateCount;              // 1158
};
static_assert(sizeof(ICStatusRecord) == 1160 && alignof(ICStatusRecord) == 1);
static_assert(offsetof(ICStatusRecord, ItemIdPrefixWidth) == 276);
static_assert(offsetof(ICStatusRecord, reserved278) == 278);
static_assert(offsetof(ICStatusRecord, SafetyFactorA) == 322);
static_assert(offsetof(ICStatusRecord, SafetyFactorB) == 332);
static_assert(offsetof(ICStatusRecord, reserved342) == 342);
static_assert(offsetof(ICStatusRecord, DefaultDepartment) == 520);
static_assert(offsetof(ICStatusRecord, reserved522) == 522);
static_assert(offsetof(ICStatusRecord, PeriodEndDate) == 526);
static_assert(offsetof(ICStatusRecord, reserved530) == 530);
static_assert(offsetof(ICStatusRecord, PeriodNumber) == 540);
static_assert(offsetof(ICStatusRecord, LastUseDate) == 542);
static_assert(offsetof(ICStatusRecord, SetupStage) == 546);
static_assert(offsetof(ICStatusRecord, reserved547) == 547);
static_assert(offsetof(ICStatusRecord, NumberOfLocations) == 550);
static_assert(offsetof(ICStatusRecord, reserved552) == 552);
static_assert(offsetof(ICStatusRecord, ItemsAdded) == 558);
static_assert(offsetof(ICStatusRecord, TangibleItemsAdded) == 560);
static_assert(offsetof(ICStatusRecord, reserved562) == 562);
static_assert(offsetof(ICStatusRecord, UpdateCount) == 1158);

}  // namespace itpost
