/*
 * Checks the message catalogue: the order of its table, the lookup by group and number, and the
 * filling of the % marks with parameters. CatalogueLookup takes the group first, CatalogueMessage
 * the number first, so the same message has its two figures swapped between the tests. Params
 * builds the parameter block that the CatalogueMessage tests hand over.
 */
#include "host/catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace itpost {
namespace {

// Each text follows a byte holding its position: "2" and "Buyer" become 01h, "2", 02h, "Buyer".
MessageParams Params(std::string_view p1, std::string_view p2) {
    std::string block;
    block += '\x01';
    block += p1;
    block += '\x02';
    block += p2;
    return MessageParams::From(block);
}

// The texts are looked up by a binary search: one out of order is never found.
TEST(Catalogue, TextsAreInTheOrderOfTheirGroupAndNumber) {
    for (std::size_t i = 1; i < kCatalogueTextCount; ++i) {
        const CatalogueText& a = kCatalogueTexts[i - 1];
        const CatalogueText& b = kCatalogueTexts[i];
        // The number must strictly rise within a group, so a duplicate fails too: 3/9 before 3/10
        // passes, 3/9 twice does not.
        EXPECT_TRUE(a.group < b.group || (a.group == b.group && a.number < b.number))
            << a.group << "/" << a.number << " before " << b.group << "/" << b.number;
        EXPECT_TRUE(CatalogueLookup(b.group, b.number).has_value());
    }
}

TEST(Catalogue, HoldsEveryMessageTheModuleShows) {
    const std::pair<int, int> used[] = {
        {0, 0},  {0, 12},  {0, 13},  {1, 1},   {1, 41},  {3, 0},   {3, 1},  {3, 2},
        {3, 3},  {3, 9},   {3, 10},  {3, 12},  {3, 31},  {3, 34},  {3, 51}, {3, 58},
        {3, 61}, {3, 106}, {3, 107}, {3, 108}, {3, 118}, {3, 165}, {8, 10}, {8, 67},
        {8, 69}, {8, 75},  {8, 80},  {8, 81},  {8, 82},
    };
    for (auto [group, number] : used) {
        auto text = CatalogueLookup(group, number);
        // Ends the test at the first missing text, because the next line dereferences the
        // optional.
        ASSERT_TRUE(text.has_value()) << group << "/" << number;
        EXPECT_FALSE(text->empty());
    }
}

TEST(Catalogue, TableIsInGroupAndNumberOrder) {
    // The lookup halves the table, so an entry out of order would never be found.
    for (std::size_t i = 1; i < kCatalogueTextCount; ++i) {
        const CatalogueText& a = kCatalogueTexts[i - 1];
        const CatalogueText& b = kCatalogueTexts[i];
        EXPECT_TRUE(a.group < b.group || (a.group == b.group && a.number < b.number))
            << a.group << "/" << a.number << " before " << b.group << "/" << b.number;
    }
}

TEST(Catalogue, ParametersAreSubstituted) {
    EXPECT_EQ(CatalogueMessage(41, 1, Params("2", "Buyer")),
              "The Buyer file could not be opened (status 2).");
    EXPECT_EQ(CatalogueMessage(0, 3, Params("29", "ICMaster")),
              "An Inventory Control record could not be written: status 29 in ICMaster. The run "
              "ends.");
    EXPECT_EQ(CatalogueMessage(10, 8, Params("7", "UNITCOST")),
              "Entry 7: the value of field UNITCOST could not be read.");
    // An empty parameter block leaves the marks empty.
    EXPECT_EQ(CatalogueMessage(69, 8, MessageParams{}), " is not a worksheet file.");
}

// Inserted text must not be scanned again. With "%1" as pattern and "%2 %s %n %%" as first
// parameter, a second pass would put "never" in place of %2 and shrink %% to %.
TEST(Catalogue, ParameterTextIsNeverAFormat) {
    struct Case {
        const char* pattern;
        const char* p1;
        const char* p2;
        const char* result;
    } cases[] = {
        {"a %1 b %2 c", "x", "y", "a x b y c"},
        {"%1", "%2 %s %n %%", "never", "%2 %s %n %%"},  // inserted as it stands
        {"%2%1", "1", "2", "21"},
        {"100%% sure, %4 stays", "", "", "100% sure, %4 stays"},
        {"%3 then %1", "one", "", " then one"},  // a third parameter not given is empty
        {"ends with %", "", "", "ends with %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubstituteParameters(c.pattern, c.p1, c.p2), c.result) << c.pattern;
}

TEST(Catalogue, UnknownMessageShowsItsGroupNumberAndParameters) {
    EXPECT_EQ(CatalogueMessage(999, 3, MessageParams{}), "Message 999 of group 3");
    // The parameters are listed only when given: the empty block above yields no parentheses.
    EXPECT_EQ(CatalogueMessage(5, 42, Params("a", "b")), "Message 5 of group 42 (1: a; 2: b)");
    // The same message as in the first check, 999 of group 3, here with the group first.
    EXPECT_FALSE(CatalogueLookup(3, 999).has_value());
}

}  // namespace
}  // namespace itpost
