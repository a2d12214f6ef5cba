// Reading entries into the item work record: the defaults, the item type letters, the field id
// table's targets and capacities, fields of other names, and unreadable entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::ModuleSteps;
using testing::PostingFixture;

// Takes the value without its decimal point plus the number of places, so Amount(4000, 2) stands
// for 40.00 and Amount(125, 2) for 1.25.
Decimal Amount(std::int64_t m, std::uint16_t places) {
    return Decimal::Make(m, places);
}

TEST(ReadEntry, AnEntryWithOnlyItemIdAndDescriptionTakesEveryDefault) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // The ID goes in as lower case so that the first check below can tell a converted ID from one
    // merely copied.
    RealHost& host = run.prepare(Del({"ht 2001", "Widget"}), Fields({"ItemID", "Description"}));
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    // The entry's fields are looked at only after next() has returned true; each further call
    // moves on to the next readable record of the import.
    ASSERT_TRUE(steps.next());
    const ItemMasterRecord& m = steps.entry().master;
    const ItemAuxRecord& a = steps.entry().aux;

    EXPECT_EQ(m.ItemID.view(), "HT 2001");  // upper case; its stored form comes with validation
    EXPECT_EQ(m.Description.view(), "Widget");
    EXPECT_EQ(m.ItemType, kItemTangible);
    EXPECT_EQ(m.ChangeMarkA, kChangeImportCreated);
    EXPECT_EQ(m.ChangeMarkB, kChangeImportCreated);
    EXPECT_EQ(m.KeepQuantityHistory, 1);
    EXPECT_EQ(m.KeepSelectedItemHistory, 0);
    EXPECT_EQ(m.SellingSerialNumbers.get(), 0);
    EXPECT_EQ(m.StockingUnit.view(), "each");
    EXPECT_EQ(m.SellingUnit.view(), "each");
    EXPECT_EQ(m.SellingMultiple.get(), 1);
    // With neither a cost nor a retail price in the import there is nothing to work a margin out
    // from, so it stays at 0.00.
    EXPECT_EQ(m.DefaultMargin, Amount(0, 2));
    EXPECT_EQ(m.DepartmentID.get(), 10);  // the I/C status record's default department
    EXPECT_EQ(m.IncludeOnPriceLists, 1);
    EXPECT_EQ(m.VendorID.get(), 0);
    EXPECT_EQ(a.ItemID.length(), 0u);  // filled only once validation accepts the ID
    EXPECT_EQ(a.PurchaseUnit.view(), "each");
    EXPECT_EQ(a.PurchaseMultiple.get(), 1);
    EXPECT_EQ(a.CustomerOrderSize.get(), 1);
    EXPECT_EQ(a.SafetyStockCategory, kSafetyStockC);
    EXPECT_EQ(a.VendorMinimumQuantity.get(), 1);
    // The import held a single record, so a second call finds none and returns false.
    EXPECT_FALSE(steps.next());
}

TEST(ReadEntry, DefaultsFollowTheValuesTheEntryGives) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // A selling multiple of 12 becomes the customer order size; units default to the stocking
    // unit; the margin comes from cost and retail price.
    RealHost& host = run.prepare(
        Del({"HT 2002", "Box of screws", "bx", "12", "", "", "60.00", "100.00", "20"}),
        Fields({"ItemID", "Description", "StockingUnit", "SellingMultiple", "SellingUnit",
                "PurchaseUnit", "UnitCost", "SuggestedRetail", "DepartmentID"}));
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    ASSERT_TRUE(steps.next());
    const ItemMasterRecord& m = steps.entry().master;
    EXPECT_EQ(m.StockingUnit.view(), "bx");
    // SellingUnit and PurchaseUnit are named in the field list here but hold empty text. An empty
    // value therefore takes the default just as an absent field does, and that default is the "bx"
    // of this entry, not the fixed "each".
    EXPECT_EQ(m.SellingUnit.view(), "bx");
    EXPECT_EQ(steps.entry().aux.PurchaseUnit.view(), "bx");
    EXPECT_EQ(m.SellingMultiple.get(), 12);
    // The field list has no customer order size at all; the 12 comes from the selling multiple,
    // where the entry with only an ID and a description got 1.
    EXPECT_EQ(steps.entry().aux.CustomerOrderSize.get(), 12);
    // The margin is a percentage of the retail price, not of the cost: (100.00 - 60.00) / 100.00 =
    // 40.00 percent. Measured on the cost it would be 66.67.
    EXPECT_EQ(m.DefaultMargin, Amount(4000, 2));
    EXPECT_EQ(m.UnitCost, Amount(6000, 2));
    // A department given in the entry wins over the default of 10 from the status record.
    EXPECT_EQ(m.DepartmentID.get(), 20);
}

TEST(ReadEntry, ItemTypesFromTheirLetters) {
    // A single letter or a whole word, in either case, picks the type. Empty text and words
    // starting with other letters, such as "Assembly" or "x", fall back to the tangible type
    // without making the entry unreadable.
    struct Case {
        const char* text;
        std::uint8_t type;
    } cases[] = {
        {"variable", kItemVariableDummyCost},
        {"V", kItemVariableDummyCost},
        {"f", kItemFixedDummyCost},
        {"Fixed Dummy Cost", kItemFixedDummyCost},
        {"I", kItemOtherIntangible},
        {"intangible", kItemOtherIntangible},
        {"Assembly", kItemTangible},
        {"T", kItemTangible},
        {"", kItemTangible},
        {"x", kItemTangible},
    };
    std::string text;
    // One record per case, in table order, so the loop further down can walk the table and the
    // import in step. All share one item ID, which reading alone does not object to.
    for (const Case& c : cases) text += Del({"HT 3000", "Typed", c.text});
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host = run.prepare(text, Fields({"ItemID", "Description", "ItemType"}));
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    for (const Case& c : cases) {
        ASSERT_TRUE(steps.next()) << c.text;
        const ItemMasterRecord& m = steps.entry().master;
        EXPECT_EQ(m.ItemType, c.type) << c.text;
        // The type also settles two other defaults: a tangible item gets quantity history 1 and
        // selling serial numbers 0, and the other types get exactly the reverse.
        const bool tangible = c.type == kItemTangible;
        EXPECT_EQ(m.KeepQuantityHistory, tangible ? 1 : 0) << c.text;
        EXPECT_EQ(m.SellingSerialNumbers.get(), tangible ? 0 : 1) << c.text;
    }
    EXPECT_FALSE(steps.next());
}

TEST(ReadEntry, TextsAreCutToTheirFieldsWithoutError) {
    // Ten characters more than the 40 that the description holds.
    const std::string fifty(50, 'd');
    const std::string longId = "AB 12345678901234567890";  // 23 characters
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    RealHost& host =
        run.prepare(Del({longId, fifty, "CS12", "7", "12345678901234567890XYZ"}),
                    Fields({"ItemID", "Description", "SellingUnit", "BuyerID", "VendorPart"}));
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    ASSERT_TRUE(steps.next());
    const ItemWorkRecord& e = steps.entry();
    // The first 21 of the 23 characters stay, so the ID loses its last two digits, "90". It is in
    // upper case already, so the conversion does not disturb the comparison.
    EXPECT_EQ(e.master.ItemID.view(), longId.substr(0, 21));
    EXPECT_EQ(e.master.Description.view(), fifty.substr(0, 40));
    EXPECT_EQ(e.master.SellingUnit.view(), "CS12");
    EXPECT_EQ(e.aux.BuyerID.view(), "7");
    // The field holds 20 characters: the twenty digits stay and "XYZ" is dropped.
    EXPECT_EQ(e.master.VendorPart.view(), "12345678901234567890");
    // Cutting a text is silent: it records no error, and the entry is returned like any other.
    EXPECT_TRUE(steps.errors().empty());
    EXPECT_EQ(steps.module().entriesRead(), 1);
}

TEST(ReadEntry, EveryKnownFieldReachesItsPlace) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // The values are matched to testing::AllFields() by position alone, so the two lists must keep
    // the same order; a value added or moved here needs the same change there.
    RealHost& host = run.prepare(
        Del({"HT 4000", "All fields", "T",    "1.25",       "2.50", "Y",   "4410",   "VP-1",
             "Maker",   "MP-2",       "30",   "0123456789", "ea",   "1",   "ea",     "6",
             "box",     "3.75",       "4.25", "M",          "c",    "cls", "group1", "s",
             "0.50",    "k",          "r",    "f",          "p",    "o",   "y"}),
        testing::AllFields());
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    ASSERT_TRUE(steps.next());
    const ItemMasterRecord& m = steps.entry().master;
    const ItemAuxRecord& a = steps.entry().aux;
    EXPECT_EQ(m.UnitCost, Amount(125, 2));
    EXPECT_EQ(m.SuggestedRetail, Amount(250, 2));
    EXPECT_EQ(m.Taxable, 1);
    EXPECT_EQ(m.VendorID.get(), 4410);
    EXPECT_EQ(m.VendorPart.view(), "VP-1");
    EXPECT_EQ(m.Manufacturer.view(), "Maker");
    EXPECT_EQ(m.MfrPartNumber.view(), "MP-2");
    EXPECT_EQ(m.DepartmentID.get(), 30);
    // The bar code is kept as text, which is why its leading zero survives.
    EXPECT_EQ(m.BarCode.view(), "0123456789");
    EXPECT_EQ(m.StockingUnit.view(), "ea");
    EXPECT_EQ(m.SellingUnit.view(), "ea");
    EXPECT_EQ(m.SellingMultiple.get(), 1);
    EXPECT_EQ(a.PurchaseMultiple.get(), 6);
    EXPECT_EQ(a.PurchaseUnit.view(), "box");
    EXPECT_EQ(m.StockUnitPrice, Amount(375, 2));
    EXPECT_EQ(m.SellingUnitPrice, Amount(425, 2));
    // From here to the co-op group each text differs from the others, so a value stored in a
    // neighbouring field fails its check.
    EXPECT_EQ(a.BuyerID.view(), "M");
    EXPECT_EQ(m.UserCategory.view(), "c");
    EXPECT_EQ(m.UserClass.view(), "cls");
    EXPECT_EQ(m.UserGroup.view(), "group1");
    EXPECT_EQ(m.SpiffGroup.view(), "s");
    EXPECT_EQ(m.SpiffAmount, Amount(50, 2));
    EXPECT_EQ(m.CommissionGroup.view(), "k");
    EXPECT_EQ(m.RoyaltyGroup.view(), "r");
    EXPECT_EQ(a.FloorGroup.view(), "f");
    EXPECT_EQ(a.PhysicalCountGroup.view(), "p");
    EXPECT_EQ(a.CoopGroup.view(), "o");
    // A lower case "y" counts as yes just as the upper case "Y" given for Taxable does.
    EXPECT_EQ(a.ReceiveSerialNumbers, 1);
    // The margin of 1.25 against 2.50.
    EXPECT_EQ(m.DefaultMargin, Amount(5000, 2));
}

TEST(ReadEntry, FieldsOfOtherNamesAndRepeatedNamesAreSkipped) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // "Colour" is no item field; the second "Description" is read past, as only the first field
    // of a name gets its id. The record has fewer fields than the table: the rest read empty.
    RealHost& host = run.prepare(Del({"HT 5000", "red", "First", "Second"}),
                                 Fields({"ItemID", "Colour", "Description", "Description",
                                         "StockingUnit", "SellingMultiple"}));
    ModuleSteps steps(host);
    ASSERT_TRUE(steps.ready());
    ASSERT_TRUE(steps.next());
    EXPECT_EQ(steps.entry().master.Description.view(), "First");
    // The record ends after its fourth field, so the stocking unit and the selling multiple have
    // no text and take their defaults, "each" and 1.
    EXPECT_EQ(steps.entry().master.StockingUnit.view(), "each");
    EXPECT_EQ(steps.entry().master.SellingMultiple.get(), 1);
    EXPECT_TRUE(steps.errors().empty());
}

TEST(ReadEntry, UnreadableEntriesAreWrittenOutAndTheNextReadableOneIsReturned) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // Both records are kept as strings because the rejected entries file is compared with them
    // byte for byte at the end. The two values fail differently: "abc" has no digits, while "1-2"
    // has a sign in the middle.
    const std::string bad1 = Del({"HT 6001", "First", "abc"});
    const std::string bad2 = Del({"HT 6002", "Second", "1-2"});
    RealHost& host = run.prepare(bad1 + bad2 + Del({"HT 6003", "Third", "1"}),
                                 Fields({"ItemID", "Description", "SellingMultiple"}));
    {
        // The inner block ends the life of the steps object before the output files are read
        // below.
        ModuleSteps steps(host);
        ASSERT_TRUE(steps.ready());
        ASSERT_TRUE(steps.next());
        // One call consumed all three records: two were rejected on the way.
        EXPECT_EQ(steps.module().entriesRead(), 3);
        EXPECT_EQ(steps.entry().master.Description.view(), "Third");
        EXPECT_TRUE(steps.errors().empty());  // emptied when each was written out
        EXPECT_FALSE(steps.next());
    }
    // Rejected records are copied unchanged and in import order, followed by one 0x1A, the DOS
    // end-of-file mark. The readable third record is not among them.
    EXPECT_EQ(run.dataFile("EXC.DEL"), bad1 + bad2 + "\x1A");
    const std::string report = run.dataFile("EXC.RPT");
    // The error names the entry number and the field as the description file names it; an entry
    // whose only error is a field that did not read is printed in its short form.
    EXPECT_NE(report.find("^31 Entry 1: the value of field SELLINGMULTIPLE could not be read."),
              std::string::npos)
        << report;
    // The marker ^31 belongs to the field and so is the same for both entries; only the entry
    // number in the message changes.
    EXPECT_NE(report.find("^31 Entry 2: the value of field SELLINGMULTIPLE could not be read."),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("This entry could not be read properly"), std::string::npos);
    EXPECT_EQ(report.find("Screen 1 of"), std::string::npos) << report;
}

TEST(ReadEntry, OnlyTheFirstUnreadableFieldOfAnEntryIsRecorded) {
    PostingFixture run(testing::ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // Two fields of this entry cannot be read, "abc" as a vendor ID and "12.3.4" as a cost. The
    // vendor ID comes first in the field list, so it is the one reported.
    run.post(Del({"HT 6101", "x", "abc", "12.3.4"}),
             Fields({"ItemID", "Description", "VendorID", "UnitCost"}));
    const std::string report = run.dataFile("EXC.RPT");
    EXPECT_NE(report.find("^8 Entry 1: the value of field VENDORID could not be read."),
              std::string::npos)
        << report;
    // The name is searched for in the whole report, so the second bad field must not turn up in
    // the error lines or anywhere else.
    EXPECT_EQ(report.find("UNITCOST"), std::string::npos) << report;
}

}  // namespace
}  // namespace itpost
