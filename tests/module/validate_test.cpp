// Validation of readable entries against the rules and the department, buyer and item files of
// the sample company: every error of the table, the errors of one entry all at once, the cap of
// the error list, and what validation fills in (stored item ID, department values, maximum stock
// time).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::ModuleSteps;
using testing::PostingFixture;

// A Tangible entry that passes every check; a case changes what it is about.
struct Entry {
    std::string ItemID = "HT 7001";
    std::string Description = "Valid entry";
    // An empty type counts as Tangible, so the buyer, purchase unit and floor group checks apply
    // unless a case sets another type.
    std::string ItemType = "";
    // Department 10 of the sample company, whose stock times the department test below relies on.
    std::string DepartmentID = "10";
    std::string BuyerID = "J";
    // The three units are the same and both multiples are 1, which is what the unit checks ask of
    // equal units. A case that changes a unit or a multiple has to keep the other pair in step, or
    // it collects a second error.
    std::string StockingUnit = "ea";
    std::string SellingMultiple = "1";
    std::string SellingUnit = "ea";
    std::string PurchaseMultiple = "1";
    std::string PurchaseUnit = "ea";
    // An empty group code passes; only a code that is given has to be a letter or a digit.
    std::string RoyaltyGroup = "";
    std::string CommissionGroup = "";
    std::string SpiffGroup = "";
    std::string PhysicalCountGroup = "";
    std::string CoopGroup = "";
    std::string FloorGroup = "";
    std::string UnitCost = "1.00";
    std::string SuggestedRetail = "2.00";
    std::string StockUnitPrice = "2.00";
    std::string SellingUnitPrice = "2.00";
    std::string SpiffAmount = "0";
    std::string VendorID = "12";

    // The values are matched to field names by position alone, so this order must stay that of
    // EntryFields(). Two members swapped in one place only would put values into the wrong fields.
    std::string line() const {
        return Del(
            {ItemID,       Description,     ItemType,        DepartmentID,       BuyerID,
             StockingUnit, SellingMultiple, SellingUnit,     PurchaseMultiple,   PurchaseUnit,
             RoyaltyGroup, CommissionGroup, SpiffGroup,      PhysicalCountGroup, CoopGroup,
             FloorGroup,   UnitCost,        SuggestedRetail, StockUnitPrice,     SellingUnitPrice,
             SpiffAmount,  VendorID});
    }
};

// The field list that goes with Entry::line(), name for value in the same order.
std::string EntryFields() {
    return Fields({"ItemID",           "Description",
                   "ItemType",         "DepartmentID",
                   "BuyerID",          "StockingUnit",
                   "SellingMultiple",  "SellingUnit",
                   "PurchaseMultiple", "PurchaseUnit",
                   "RoyaltyGroup",     "CommissionGroup",
                   "SpiffGroup",       "PhysicalCountGroup",
                   "CoopGroup",        "FloorGroup",
                   "UnitCost",         "SuggestedRetail",
                   "StockUnitPrice",   "SellingUnitPrice",
                   "SpiffAmount",      "VendorID"});
}

using Error = std::tuple<int, int, int>;  // error field number, message number, group

// Keeps the order in which the errors were recorded, so comparing the result also checks the order
// of the checks.
std::vector<Error> ErrorsOf(const ErrorList& list) {
    std::vector<Error> out;
    for (int i = 0; i < list.count(); ++i)
        out.emplace_back(list[i].field, list[i].number, list[i].group);
    return out;
}

// Changes a fresh valid entry and returns it, so that a row of a case table names only what
// differs from an entry that passes.
template <typename F>
Entry With(F change) {
    Entry e;
    change(e);
    return e;
}

// The module's steps over entries of EntryFields(), on a company set up afresh for the test.
class Validate : public ::testing::Test {
  protected:
    // Prepares the run over lines; call it through ASSERT_NO_FATAL_FAILURE, as it asserts that the
    // company is set up and the run is ready.
    void Start(const std::string& lines,
               const nlohmann::ordered_json& company = testing::ExampleCompany()) {
        // Start is meant to be called once in a test: a second call would destroy the fixture
        // while the old steps_ still refers to its host.
        run_.emplace(company);
        ASSERT_TRUE(run_->ok()) << run_->error();
        steps_.emplace(run_->prepare(lines, EntryFields()));
        ASSERT_TRUE(steps_->ready());
    }
    // Usable only after Start has succeeded; before that the optional is empty.
    ModuleSteps& steps() { return *steps_; }

  private:
    std::optional<PostingFixture> run_;  // before steps_, which uses its host
    // Members are destroyed in reverse order, so the steps go before the host they use.
    std::optional<ModuleSteps> steps_;
};

// One entry with what validation must make of it. The verdict is kept apart from the errors
// because a note is recorded in the same list and leaves the entry valid.
struct Case {
    const char* what;
    Entry entry;
    std::vector<Error> errors;
    bool valid;
};

// All cases form a single import, one entry each, and are read back in the same order. Apart from
// the error compared, each row also shows that no other check objects to the entry.
TEST_F(Validate, EachCheckRecordsItsError) {
    const std::vector<Case> cases = {
        {"a valid entry", Entry{}, {}, true},
        {"empty item ID", With([](Entry& e) { e.ItemID = ""; }), {{1, 12, 3}}, false},
        {"asterisk in the item ID",
         With([](Entry& e) { e.ItemID = "HT 70*1"; }),
         {{1, 12, 3}},
         false},
        {"item ID without the blank of its two parts",
         With([](Entry& e) { e.ItemID = "HT7001"; }),
         {{1, 12, 3}},
         false},
        {"item ID prefix longer than the format",
         With([](Entry& e) { e.ItemID = "HAMMER 1"; }),
         {{1, 12, 3}},
         false},
        {"existing item ID", With([](Entry& e) { e.ItemID = "HT 1001"; }), {}, true},
        {"empty description", With([](Entry& e) { e.Description = ""; }), {{2, 51, 3}}, false},
        {"no such department", With([](Entry& e) { e.DepartmentID = "99"; }), {{5, 31, 3}}, false},
        {"no such buyer", With([](Entry& e) { e.BuyerID = "Z"; }), {{6, 34, 3}}, false},
        {"no buyer given", With([](Entry& e) { e.BuyerID = ""; }), {}, true},
        {"selling unit equal after upper case, multiple not 1",
         With([](Entry& e) {
             // "EA" equals the stocking unit "ea" once both are in upper case, and the same unit
             // cannot hold 12 of itself.
             e.SellingUnit = "EA";
             e.SellingMultiple = "12";
         }),
         {{31, 107, 3}},
         false},
        {"selling unit differs, multiple 1",
         With([](Entry& e) {
             // The stocking and purchase units change together, so only the selling unit differs,
             // and a different unit with a multiple of 1 is the error.
             e.StockingUnit = "EA";
             e.PurchaseUnit = "EA";
             e.SellingUnit = "CS";
         }),
         {{31, 108, 3}},
         false},
        {"selling unit differs, multiple 12",
         With([](Entry& e) {
             // A different unit with a multiple other than 1 is the regular case and records
             // nothing.
             e.SellingUnit = "cs";
             e.SellingMultiple = "12";
         }),
         {},
         true},
        {"purchase unit equal after upper case, multiple not 1",
         With([](Entry& e) {
             // The purchase unit follows the same rule as the selling unit but has its own
             // messages: 61 for an equal unit with another multiple, 106 for a different unit with
             // a multiple of 1.
             e.PurchaseUnit = "EA";
             e.PurchaseMultiple = "6";
         }),
         {{4, 61, 3}},
         false},
        {"purchase unit differs, multiple 1",
         With([](Entry& e) { e.PurchaseUnit = "box"; }),
         {{4, 106, 3}},
         false},
        {"royalty group", With([](Entry& e) { e.RoyaltyGroup = "#"; }), {{15, 58, 3}}, false},
        {"commission group", With([](Entry& e) { e.CommissionGroup = "-"; }), {{16, 58, 3}}, false},
        {"spiff group", With([](Entry& e) { e.SpiffGroup = "!"; }), {{17, 58, 3}}, false},
        {"physical count group",
         With([](Entry& e) { e.PhysicalCountGroup = "#"; }),
         {{22, 58, 3}},
         false},
        {"co-op group", With([](Entry& e) { e.CoopGroup = "#"; }), {{23, 58, 3}}, false},
        {"floor group", With([](Entry& e) { e.FloorGroup = "#"; }), {{8, 58, 3}}, false},
        {"group codes of letters and digits in either case",
         With([](Entry& e) {
             // The six codes cover both cases of letters and both ends of the digits, 0 and 9.
             e.RoyaltyGroup = "a";
             e.CommissionGroup = "Z";
             e.SpiffGroup = "0";
             e.PhysicalCountGroup = "9";
             e.CoopGroup = "b";
             e.FloorGroup = "Q";
         }),
         {},
         true},
        {"negative unit cost", With([](Entry& e) { e.UnitCost = "-0.01"; }), {{27, 118, 3}}, false},
        {"negative retail price",
         With([](Entry& e) { e.SuggestedRetail = "-1"; }),
         {{26, 118, 3}},
         false},
        {"negative stocking unit price",
         With([](Entry& e) { e.StockUnitPrice = "2.00-"; }),
         {{29, 118, 3}},
         false},
        {"negative selling unit price",
         With([](Entry& e) { e.SellingUnitPrice = "-2"; }),
         {{32, 118, 3}},
         false},
        {"negative spiff amount",
         With([](Entry& e) { e.SpiffAmount = "-0.5"; }),
         {{18, 118, 3}},
         false},
        {"zero amounts",
         With([](Entry& e) {
             // Only amounts below zero are refused; an empty amount passes like a zero.
             e.UnitCost = "0";
             e.SuggestedRetail = "0.00";
             e.StockUnitPrice = "";
         }),
         {},
         true},
        {"selling multiple above 99: a note, still valid",
         With([](Entry& e) {
             // The unit changes as well, since a multiple of 100 with equal units would be error
             // 107. The note carries group 8 instead of 3 and does not make the entry invalid.
             e.SellingUnit = "CS";
             e.SellingMultiple = "100";
         }),
         {{30, 75, 8}},
         true},
        {"selling multiple of 99: no note",
         With([](Entry& e) {
             // The last multiple without a note, one below the case above.
             e.SellingUnit = "CS";
             e.SellingMultiple = "99";
         }),
         {},
         true},
        // The Tangible-only checks do not apply to other item types.
        {"intangible with unknown buyer, bad floor group, purchase units off",
         With([](Entry& e) {
             // Each of these values, apart from the type and the department, would be an error on
             // a Tangible entry; "box" with the purchase multiple left at 1 would be error 106.
             e.ItemType = "F";
             e.BuyerID = "Z";
             e.FloorGroup = "#";
             e.PhysicalCountGroup = "#";
             e.CoopGroup = "#";
             e.PurchaseUnit = "box";
             e.DepartmentID = "40";
         }),
         {},
         true},
        {"intangible still has its selling units and common groups checked",
         With([](Entry& e) {
             // The multiple of 2 with equal units and the bad royalty group are checked for every
             // type; the unit error comes first because the units are checked before the groups.
             e.ItemType = "I";
             e.SellingMultiple = "2";
             e.RoyaltyGroup = "#";
             e.DepartmentID = "40";
         }),
         {{31, 107, 3}, {15, 58, 3}},
         false},
    };

    std::string text;
    // The loop below must walk the cases in this same order, as next() hands out the entries one
    // after the other.
    for (const Case& c : cases) text += c.entry.line();
    ASSERT_NO_FATAL_FAILURE(Start(text));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT, because once an entry is missing the remaining cases would be compared with
        // the wrong entries.
        ASSERT_TRUE(steps().next());
        EXPECT_EQ(steps().validate(), c.valid);
        EXPECT_EQ(ErrorsOf(steps().errors()), c.errors);
        // Validation adds to the list, so it is emptied here for the next case to see only its own
        // errors.
        steps().module().errors().clear();
    }
}

// The type stays empty, so the Tangible checks run too. No failed check may stop the later ones.
TEST_F(Validate, AnEntryCarriesAllItsErrorsAtOnceInTheOrderOfTheChecks) {
    Entry e;
    e.ItemID = "*";
    e.Description = "";
    e.DepartmentID = "77";
    e.BuyerID = "Q";
    // Equal units with a multiple of 150 give two entries in the list: error 107 for the multiple
    // and, at the very end, note 75 because it is above 99.
    e.SellingUnit = "EA";
    e.SellingMultiple = "150";
    e.PurchaseMultiple = "3";
    e.RoyaltyGroup = "#";
    e.CommissionGroup = "#";
    e.SpiffGroup = "#";
    e.PhysicalCountGroup = "#";
    e.CoopGroup = "#";
    e.FloorGroup = "#";
    e.UnitCost = "-1";
    e.SuggestedRetail = "-1";
    e.StockUnitPrice = "-1";
    e.SellingUnitPrice = "-1";
    e.SpiffAmount = "-1";
    ASSERT_NO_FATAL_FAILURE(Start(e.line()));
    ASSERT_TRUE(steps().next());
    EXPECT_FALSE(steps().validate());
    // The order is that of the checks, not of the field numbers: item ID, description, department,
    // buyer, units, group codes, amounts and last the note.
    const std::vector<Error> expected = {
        {1, 12, 3},   {2, 51, 3},   {5, 31, 3},   {6, 34, 3},   {31, 107, 3}, {4, 61, 3},
        {15, 58, 3},  {16, 58, 3},  {17, 58, 3},  {22, 58, 3},  {23, 58, 3},  {8, 58, 3},
        {27, 118, 3}, {26, 118, 3}, {29, 118, 3}, {32, 118, 3}, {18, 118, 3}, {30, 75, 8},
    };
    EXPECT_EQ(ErrorsOf(steps().errors()), expected);
    // An item ID that failed keeps the auxiliary item ID empty.
    EXPECT_EQ(steps().entry().aux.ItemID.length(), 0u);
}

TEST_F(Validate, ErrorsPastTheNinetyNinthAreDroppedAndTheEntryStaysInvalid) {
    Entry e;
    // Three errors in the order of the checks: description, department, unit cost.
    e.Description = "";
    e.DepartmentID = "77";
    e.UnitCost = "-1";
    ASSERT_NO_FATAL_FAILURE(Start(e.line()));
    ASSERT_TRUE(steps().next());
    // The list already holds 98 errors: of the entry's three, only the first still fits.
    for (int i = 0; i < 98; ++i) steps().module().errors().AddError(1, 12, 3);
    // The verdict must not hang on an error finding room in the list.
    EXPECT_FALSE(steps().validate());
    // 98 errors plus one fill the list. An ASSERT, as the next line looks at the last element.
    ASSERT_EQ(steps().errors().count(), ErrorList::kMaxErrors);
    // The description error took the last place, and the department and cost errors that followed
    // neither replaced it nor were added.
    EXPECT_EQ(ErrorsOf(steps().errors()).back(), Error(2, 51, 3));
}

TEST_F(Validate, VendorNumbersAboveSixDigitsAreClearedWithoutError) {
    // Each text with the number that must be stored. 999999 is the largest that is kept and
    // 1000000 already becomes 0. There is no lower limit at zero, as -5 stays, and an empty number
    // reads as 0.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"1000000", 0}, {"999999", 999999}, {"-5", -5}, {"2147483647", 0}, {"", 0}};
    std::string text;
    for (const auto& c : cases) text += With([&](Entry& e) { e.VendorID = c.first; }).line();
    ASSERT_NO_FATAL_FAILURE(Start(text));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("vendor number \"") + c.first + "\"");
        ASSERT_TRUE(steps().next());
        EXPECT_TRUE(steps().validate());
        EXPECT_EQ(steps().entry().master.VendorID.get(), c.second);
        // Not even a note tells of a cleared number.
        EXPECT_TRUE(steps().errors().empty());
    }
}

TEST_F(Validate, TheItemIdTakesItsStoredFormInBothParts) {
    // Lower case and blanks on both sides, around an item the sample company already has.
    ASSERT_NO_FATAL_FAILURE(Start(With([](Entry& e) { e.ItemID = "  ht 1001 "; }).line()));
    ASSERT_TRUE(steps().next());
    EXPECT_TRUE(steps().validate());
    // The outer blanks are gone, the letters are in upper case, and the two parts are set apart by
    // two blanks where the import had one.
    EXPECT_EQ(steps().entry().master.ItemID.view(), "HT  1001");
    // The auxiliary record must get the same form as the master, as both belong to one item.
    EXPECT_EQ(steps().entry().aux.ItemID.view(), "HT  1001");
}

// A company whose departments give the stock times of the cases below.
nlohmann::ordered_json StockTimeCompany() {
    // Works on a copy of the sample company, so its own departments, such as 10, remain available
    // to the cases.
    nlohmann::ordered_json d = testing::ExampleCompany();
    // Only the number and the two times vary. The other values are the same for each added
    // department, and the tests below look for exactly these: 3, 6, 1, "B" and 77.
    auto add = [&d](int number, int basic, int lead) {
        d["departments"].push_back({{"number", number},
                                    {"name", "Dept " + std::to_string(number)},
                                    {"basicStockTime", basic},
                                    {"leadTime", lead},
                                    {"salesProjectionCategory", 3},
                                    {"surplusStockAllocationCategory", 6},
                                    {"overstockAllocationCategory", 1},
                                    {"location", "B"},
                                    {"value", 77}});
    };
    // 3 x (10 + 20) = 90, below the limit of 999.
    add(50, 10, 20);
    // 3 x (200 + 150) = 1050, which is cut to 999.
    add(60, 200, 150);
    // 3 x 333 = 999 meets the limit exactly.
    add(70, 333, 0);
    add(80, 11000, 0);      // three times it passes the 16-bit range
    add(90, 32767, 32767);  // so does the sum
    return d;
}

TEST_F(Validate, ATangibleItemTakesItsDepartmentValuesAndMaximumStockTime) {
    struct Case {
        int department;
        // The maximum is three times the sum of the other two, at most 999. Department 10 gives 3
        // x (30 + 14) = 132. For 80 and 90 the sum has to be worked out in more than 16 bits: 3 x
        // 11000 = 33000 would wrap to a negative time and escape the limit.
        int basic, lead, maximum;
    } cases[] = {
        {50, 10, 20, 90},    {60, 200, 150, 999},     {70, 333, 0, 999},
        {80, 11000, 0, 999}, {90, 32767, 32767, 999}, {10, 30, 14, 132},
    };
    std::string text;
    for (const Case& c : cases)
        text += With([&](Entry& e) { e.DepartmentID = std::to_string(c.department); }).line();
    ASSERT_NO_FATAL_FAILURE(Start(text, StockTimeCompany()));
    for (const Case& c : cases) {
        SCOPED_TRACE("department " + std::to_string(c.department));
        ASSERT_TRUE(steps().next());
        EXPECT_TRUE(steps().validate());
        const ItemAuxRecord& a = steps().entry().aux;
        EXPECT_EQ(a.BasicStockTime.get(), c.basic);
        EXPECT_EQ(a.LeadTime.get(), c.lead);
        EXPECT_EQ(a.MaximumStockTime.get(), c.maximum);
        // Department 10 comes from the sample company and does not have the fixed values of
        // StockTimeCompany(), so only its times are compared.
        if (c.department >= 50) {
            EXPECT_EQ(steps().entry().master.DepartmentValue.get(), 77);
            EXPECT_EQ(a.SalesProjectionCategory, 3);
            EXPECT_EQ(a.SurplusStockAllocationCategory, 6);
            EXPECT_EQ(a.OverstockAllocationCategory, 1);
            EXPECT_EQ(a.Location.view(), "B");
        }
    }
}

TEST_F(Validate, OtherTypesAndMissingDepartmentsTakeNoDepartmentValues) {
    // Department 50 exists and has values for every field looked at below, so whatever stays empty
    // was left out because of the item type. Department 55 is in neither the sample company's
    // cases nor the added ones.
    ASSERT_NO_FATAL_FAILURE(Start(With([](Entry& e) {
                                      e.ItemType = "I";
                                      e.DepartmentID = "50";
                                  }).line() +
                                      With([](Entry& e) { e.DepartmentID = "55"; }).line(),
                                  StockTimeCompany()));

    // Other Intangible: only the master's department value.
    ASSERT_TRUE(steps().next());
    EXPECT_TRUE(steps().validate());
    // The department is still looked up for this type, and its value goes to the master record.
    EXPECT_EQ(steps().entry().master.DepartmentValue.get(), 77);
    const ItemAuxRecord& a = steps().entry().aux;
    EXPECT_EQ(a.SalesProjectionCategory, 0);
    EXPECT_EQ(a.Location.length(), 0u);
    // The department has 10 and 20 here; neither they nor a maximum worked out from them may reach
    // the entry.
    EXPECT_EQ(a.BasicStockTime.get(), 0);
    EXPECT_EQ(a.LeadTime.get(), 0);
    EXPECT_EQ(a.MaximumStockTime.get(), 0);

    // A department that does not exist: its error, and nothing filled in.
    ASSERT_TRUE(steps().next());
    EXPECT_FALSE(steps().validate());
    EXPECT_EQ(ErrorsOf(steps().errors()), (std::vector<Error>{{5, 31, 3}}));
    // The entry before this one took 77 from its department, and none of that may linger here.
    EXPECT_EQ(steps().entry().master.DepartmentValue.get(), 0);
    EXPECT_EQ(steps().entry().aux.MaximumStockTime.get(), 0);
    EXPECT_EQ(steps().entry().aux.Location.length(), 0u);
    EXPECT_EQ(steps().entry().aux.SurplusStockAllocationCategory, 0);
}

}  // namespace
}  // namespace itpost
