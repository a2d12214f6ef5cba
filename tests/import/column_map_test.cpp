// The column map: what each header name means (a field, a common name, a near miss refused, or
// nothing the import knows), what the user's choices do, and a map file's lines.
#include "import/layouts/column_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/item_fields.h"

namespace itpost {
namespace {

TEST(ColumnMap, HeaderNamesAreMatchedAfterFolding) {
    struct Case {
        const char* name;
        ColumnMatch::Kind kind;
        const char* field;    // the field named, or the nearest
        const char* nearest;  // a near miss: the name it is near, in words
    } cases[] = {
        {"ItemID", ColumnMatch::kField, "ItemID", ""},
        {"item_id", ColumnMatch::kField, "ItemID", ""},
        {" Item ID ", ColumnMatch::kField, "ItemID", ""},
        {"ITEM-ID", ColumnMatch::kField, "ItemID", ""},
        {"Suggested.Retail", ColumnMatch::kField, "SuggestedRetail", ""},
        {"Unit Cost (\xC2\xA3)", ColumnMatch::kField, "UnitCost", ""},
        {"Unit Cost ($)", ColumnMatch::kField, "UnitCost", ""},
        {"\xE2\x82\xAC Cost", ColumnMatch::kCommon, "UnitCost", ""},
        {"Item #", ColumnMatch::kCommon, "ItemID", ""},
        {"department", ColumnMatch::kCommon, "DepartmentID", ""},
        {"Item No.", ColumnMatch::kCommon, "ItemID", ""},
        // Typos and words in another order: refused with the name they are near.
        {"Unit Csot", ColumnMatch::kNear, "UnitCost", "Unit Cost"},
        {"Sugested Retail", ColumnMatch::kNear, "SuggestedRetail", "Suggested Retail"},
        {"Cost Unit", ColumnMatch::kNear, "UnitCost", "Unit Cost"},
        {"Retail Suggested", ColumnMatch::kNear, "SuggestedRetail", "Suggested Retail"},
        {"Descripton", ColumnMatch::kNear, "Description", "Description"},
        {"Costs", ColumnMatch::kNear, "UnitCost", "Cost"},
        {"Vendor", ColumnMatch::kNear, "VendorID", "Vendor ID"},
        {"Dpt", ColumnMatch::kNear, "DepartmentID", "Dept"},
        {"List Prise", ColumnMatch::kNear, "SuggestedRetail", "List Price"},
        // Names that plainly mean no field, or could mean two, are skipped.
        {"Colour", ColumnMatch::kNone, "", ""},
        {"Date Added", ColumnMatch::kNone, "", ""},
        {"Price", ColumnMatch::kNone, "", ""},
        {"Unit", ColumnMatch::kNone, "", ""},
        {"Bin", ColumnMatch::kNone, "", ""},
        {"Qty", ColumnMatch::kNone, "", ""},
        {"ID", ColumnMatch::kNone, "", ""},
        {"", ColumnMatch::kNone, "", ""},
        {"(note)", ColumnMatch::kNone, "", ""},
    };
    for (const Case& c : cases) {
        const ColumnMatch m = MatchColumnName(c.name);
        EXPECT_EQ(m.kind, c.kind) << c.name;
        EXPECT_EQ(kItemFields[static_cast<std::size_t>(m.field)].name, std::string(c.field))
            << c.name;
        EXPECT_EQ(m.nearest, c.nearest) << c.name;
    }
}

// Every name of the table means its own field, however it is written, and no other.
TEST(ColumnMap, EachCommonNameMeansItsField) {
    for (const CommonColumnName& common : CommonColumnNames()) {
        std::string lower(common.name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& name : {std::string(common.name), lower + " "}) {
            const ColumnMatch m = MatchColumnName(name);
            EXPECT_EQ(m.kind, ColumnMatch::kCommon) << name;
            EXPECT_EQ(m.field, common.field) << name;
        }
    }
}

TEST(ColumnMap, ChoicesComeFirstAndEveryProblemIsFound) {
    struct Case {
        std::vector<std::string> header;
        ColumnChoices choices;
        std::vector<int> fields;
        std::vector<std::size_t> skipped;
        std::vector<ColumnProblem::Kind> problems;
    } cases[] = {
        {{"SKU", "Colour", "RRP"}, {}, {1, 0, 5}, {1}, {}},
        {{"SKU", "Unit Csot"}, {}, {1, 0}, {}, {ColumnProblem::kNearMiss}},
        {{"SKU", "Unit Csot"}, {{{"Unit Csot", "UnitCost"}}, {}}, {1, 4}, {}, {}},
        {{"SKU", "Unit Csot"}, {{{"unit csot", "unit cost"}}, {}}, {1, 4}, {}, {}},
        {{"SKU", "Unit Csot"}, {{}, {"Unit Csot"}}, {1, 0}, {1}, {}},
        {{"SKU", "Price"}, {{{"Price", "SuggestedRetail"}}, {}}, {1, 5}, {}, {}},
        // A field that two columns name, by the header or by a mapping.
        {{"SKU", "Item ID"}, {}, {1, 1}, {}, {ColumnProblem::kSameField}},
        {{"SKU", "RRP", "Price"},
         {{{"Price", "SuggestedRetail"}}, {}},
         {1, 5, 5},
         {},
         {ColumnProblem::kSameField}},
        {{"SKU", "RRP", "Price"}, {{{"Price", "SuggestedRetail"}}, {"RRP"}}, {1, 0, 5}, {1}, {}},
        // Mappings onto no field, of no column; a skip of no column.
        {{"SKU", "Price"}, {{{"Price", "Retail"}}, {}}, {1, 0}, {1}, {ColumnProblem::kNotAField}},
        {{"SKU"}, {{{"Price", "UnitCost"}}, {}}, {1}, {}, {ColumnProblem::kNoSuchColumn}},
        {{"SKU"}, {{}, {"Colour"}}, {1}, {}, {ColumnProblem::kNoSuchColumn}},
    };
    for (const Case& c : cases) {
        const ColumnMap map = MapColumns(c.header, c.choices);
        const std::string header = c.header.back();
        EXPECT_EQ(map.fieldOf, c.fields) << header;
        EXPECT_EQ(map.skipped, c.skipped) << header;
        std::vector<ColumnProblem::Kind> kinds;
        for (const ColumnProblem& p : map.problems) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, c.problems) << header;
    }
}

TEST(ColumnMap, MapFileLines) {
    ColumnChoices choices;
    std::string why;
    ASSERT_TRUE(
        ParseColumnMapFile("\xEF\xBB\xBF# kept beside the price list\r\n"
                           "Unit Csot = UnitCost\r\n\r\n"
                           "  # a comment after blanks\n"
                           "a=b=SuggestedRetail\n"
                           "Colour=",
                           choices, why))
        << why;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Unit Csot", "UnitCost"}, {"a=b", "SuggestedRetail"}, {"Colour", ""}};
    EXPECT_EQ(choices.map, expected);
    ColumnChoices bad;
    EXPECT_FALSE(ParseColumnMapFile("Cost=UnitCost\nPrice SuggestedRetail\n", bad, why));
    EXPECT_EQ(why, "line 2 is not HEADER=Field: Price SuggestedRetail");
}

}  // namespace
}  // namespace itpost
