// The two screens of the exception report and their markers: what holds the screens together
// (every value bound where its type can read it, no two items of a row on each other, choice
// fields as wide as their longest word) and that the markers of both screens point at the fields
// the error field numbers name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "ic/work_record.h"
#include "reports/markers.h"
#include "reports/screens.h"
#include "support/null_host.h"

namespace itpost {
namespace {

// A field binding carries an offset from the start of the work record, so a member's offset in its
// own record has to be added to one of these two bases before the two can be compared.
constexpr std::uint16_t kMaster = offsetof(ItemWorkRecord, master);
constexpr std::uint16_t kAux = offsetof(ItemWorkRecord, aux);

// The fewest bytes a bound value needs to be read as the given field type. Types without a case
// here fall to one byte, so for them ExpectSound only asks that the size is not zero.
std::size_t ValueBytes(std::uint8_t type) {
    switch (type) {
        case 0:
        case 12:
            return 4;
        case 11:
        case 13:
            return 2;
        case 2:
        case 5:
            return 10;
        default:
            return 1;
    }
}

// Checks with EXPECT rather than ASSERT, so one run reports every unsound field of a screen; the
// trace names the screen and the field position.
void ExpectSound(const ScreenDefinition& s, const char* name) {
    for (std::size_t p = 0; p < s.fields.size(); ++p) {
        const FormField& f = s.fields[p];
        SCOPED_TRACE(std::string(name) + " field " + std::to_string(p));
        EXPECT_GE(f.column, 1);
        // Columns count from 1, so a field of width 10 at column 71 ends at column 80 and still
        // fits.
        EXPECT_LE(f.column + f.width - 1, 80);
        // An unbound field has no record to measure against; only its place on the row is checked.
        if (!f.binding.bound()) continue;
        // Whatever is not bound to the work record is measured against EntryReportValues, so a
        // further kind of record would need its own size here.
        const std::size_t recordSize = f.binding.record == kWorkRecordValues
                                           ? sizeof(ItemWorkRecord)
                                           : sizeof(EntryReportValues);
        EXPECT_LE(f.binding.offset + f.binding.size, recordSize);
        EXPECT_GE(f.binding.size, ValueBytes(f.type));
        // A text field shows every character its place can hold.
        if (f.type == 1) {
            // The place is one byte larger than the characters shown: a width of 8 goes with a
            // size of 9.
            EXPECT_EQ(f.binding.size, f.width + 1);
        }
        if (f.type == 9) {
            std::size_t longest = 0, start = 0;
            // The bound is inclusive so that an empty last word, or an empty list, still gets its
            // turn. For "Yes,No" the words start at 0 and 4; start then becomes 7, past the size
            // of 6, and the loop ends with a longest word of 3.
            while (start <= f.choices.size()) {
                std::size_t comma = f.choices.find(',', start);
                // The last word has no comma after it and ends where the text ends.
                if (comma == std::string_view::npos) comma = f.choices.size();
                longest = std::max(longest, comma - start);
                start = comma + 1;
            }
            // Equality catches both a field that cuts its longest word and one that is wider than
            // it needs to be.
            EXPECT_EQ(f.width, longest) << f.choices;
        }
    }
}

// No two printable items of a row share a print position.
void ExpectNoOverlap(const ScreenDefinition& s, const char* name) {
    for (int row = 1; row <= 24; ++row) {
        // One character more than the row has columns, so that columns 1 to 80 index it directly;
        // index 0 stays unused.
        std::string used(81, ' ');
        // Marks the columns an item covers and reports each one that is already taken. The limit
        // of 80 keeps an item that runs off the row from writing past the string.
        auto take = [&](int column, int width, const std::string& what) {
            for (int c = column; c < column + width && c <= 80; ++c) {
                EXPECT_EQ(used[static_cast<std::size_t>(c)], ' ')
                    << name << " row " << row << " column " << c << ": " << what;
                used[static_cast<std::size_t>(c)] = 'x';
            }
        };
        for (std::size_t p = 0; p < s.fields.size(); ++p)
            if (s.fields[p].printable && s.fields[p].row == row)
                take(s.fields[p].column, s.fields[p].width, "field " + std::to_string(p));
        // Labels come after the fields, so a clash between the two is reported under the label's
        // position.
        for (std::size_t p = 0; p < s.labels.size(); ++p)
            if (s.labels[p].printable && s.labels[p].row == row)
                take(s.labels[p].column, static_cast<int>(s.labels[p].text.size()),
                     "label " + std::to_string(p));
    }
}

TEST(ReportScreens, DefinitionsHoldTogether) {
    const ScreenDefinition& one = ScreenOneDefinition();
    const ScreenDefinition& two = ScreenTwoDefinition();
    // Fields and labels are addressed by position, as in the marker tests below, so an item added
    // or removed shifts those after it and has to be noticed here.
    EXPECT_EQ(one.labels.size(), 34u);
    EXPECT_EQ(one.fields.size(), 34u);
    EXPECT_EQ(two.labels.size(), 26u);
    EXPECT_EQ(two.fields.size(), 27u);
    EXPECT_EQ(HighestPrintableRow(one), 24);
    ExpectSound(one, "screen 1");
    ExpectSound(two, "screen 2");
    ExpectNoOverlap(two, "screen 2");

    // Screen 1 as a Tangible entry and as a one-screen entry show it.
    ScreenDefinition tangible = one, single = one;
    // Hiding works on the copies; the overlap check then skips whatever is no longer printable.
    // Screen 1 is checked only in these two forms, not as it is defined.
    SetHiddenItems(tangible, PositionSet().set(screenone::kOkAnswerField),
                   PositionSet().set(screenone::kSetDeletePendingLabel).set(screenone::kOkLabel));
    // Here the OK label and its answer field stay, and only the other label goes.
    SetHiddenItems(single, PositionSet(), PositionSet().set(screenone::kSetDeletePendingLabel));
    ExpectNoOverlap(tangible, "screen 1, Tangible");
    ExpectNoOverlap(single, "screen 1, one screen");
}

// The import fields by their error field number, and where each stands.
struct Named {
    // Counted from 0, while the marker shows the number plus one.
    std::uint16_t errorField;
    std::uint16_t offset;  // in the work record
    // The one screen, 1 or 2, that may mark the field.
    int screen;
};
// Master record fields stand on screen 1 and auxiliary record fields on screen 2. Error field
// numbers 14 and 25 have no row.
const Named kNamedFields[] = {
    {1, kMaster + offsetof(ItemMasterRecord, ItemID), 1},
    {2, kMaster + offsetof(ItemMasterRecord, Description), 1},
    {3, kMaster + offsetof(ItemMasterRecord, ItemType), 1},
    {27, kMaster + offsetof(ItemMasterRecord, UnitCost), 1},
    {26, kMaster + offsetof(ItemMasterRecord, SuggestedRetail), 1},
    {13, kMaster + offsetof(ItemMasterRecord, Taxable), 1},
    {7, kMaster + offsetof(ItemMasterRecord, VendorID), 1},
    {9, kMaster + offsetof(ItemMasterRecord, VendorPart), 1},
    {11, kMaster + offsetof(ItemMasterRecord, Manufacturer), 1},
    {12, kMaster + offsetof(ItemMasterRecord, MfrPartNumber), 1},
    {5, kMaster + offsetof(ItemMasterRecord, DepartmentID), 1},
    {10, kMaster + offsetof(ItemMasterRecord, BarCode), 1},
    {28, kMaster + offsetof(ItemMasterRecord, StockingUnit), 1},
    {30, kMaster + offsetof(ItemMasterRecord, SellingMultiple), 1},
    {31, kMaster + offsetof(ItemMasterRecord, SellingUnit), 1},
    {0, kAux + offsetof(ItemAuxRecord, PurchaseMultiple), 2},
    {4, kAux + offsetof(ItemAuxRecord, PurchaseUnit), 2},
    {29, kMaster + offsetof(ItemMasterRecord, StockUnitPrice), 1},
    {32, kMaster + offsetof(ItemMasterRecord, SellingUnitPrice), 1},
    {6, kAux + offsetof(ItemAuxRecord, BuyerID), 2},
    {19, kMaster + offsetof(ItemMasterRecord, UserCategory), 1},
    {20, kMaster + offsetof(ItemMasterRecord, UserClass), 1},
    {21, kMaster + offsetof(ItemMasterRecord, UserGroup), 1},
    {17, kMaster + offsetof(ItemMasterRecord, SpiffGroup), 1},
    {18, kMaster + offsetof(ItemMasterRecord, SpiffAmount), 1},
    {16, kMaster + offsetof(ItemMasterRecord, CommissionGroup), 1},
    {15, kMaster + offsetof(ItemMasterRecord, RoyaltyGroup), 1},
    {8, kAux + offsetof(ItemAuxRecord, FloorGroup), 2},
    {22, kAux + offsetof(ItemAuxRecord, PhysicalCountGroup), 2},
    {23, kAux + offsetof(ItemAuxRecord, CoopGroup), 2},
    {24, kAux + offsetof(ItemAuxRecord, ReceiveSerialNumbers), 2},
};

// The marker texts a screen shows for an error list, by field position.
std::vector<std::string> MarkersOf(const ScreenDefinition& s, const ErrorList& errors, int screen) {
    testing::NullHost host;
    std::vector<std::string> markers;
    for (std::size_t p = 0; p < s.fields.size(); ++p) {
        // The old text makes a marker function that leaves an unmarked field untouched show up as
        // a false marker.
        MarkerText m = MarkerText::From("stale");
        if (screen == 1)
            ScreenOneMarker(host, errors, static_cast<std::uint8_t>(p), m);
        else
            ScreenTwoMarker(host, errors, static_cast<std::uint8_t>(p), m);
        markers.push_back(m.str());
    }
    return markers;
}

TEST(ReportMarkers, EachErrorFieldIsMarkedUnderItsOwnFieldOnly) {
    for (const Named& n : kNamedFields) {
        SCOPED_TRACE("error field " + std::to_string(n.errorField));
        ErrorList errors;
        errors.AddError(static_cast<std::uint8_t>(n.errorField), 12, kGroupIC);
        // Error field 0 is shown as "^1" and error field 32 as "^33".
        const std::string expected = "^" + std::to_string(n.errorField + 1);
        // Both screens are asked for every error, so a marker that also turns up on the wrong
        // screen is caught.
        for (int screen : {1, 2}) {
            const ScreenDefinition& s = screen == 1 ? ScreenOneDefinition() : ScreenTwoDefinition();
            const std::vector<std::string> markers = MarkersOf(s, errors, screen);
            int marked = 0;
            for (std::size_t p = 0; p < markers.size(); ++p) {
                if (markers[p].empty()) continue;
                ++marked;
                EXPECT_EQ(markers[p], expected);
                EXPECT_EQ(s.fields[p].binding.offset, n.offset) << "screen " << screen;
            }
            EXPECT_EQ(marked, screen == n.screen ? 1 : 0) << "screen " << screen;
        }
    }
}

TEST(ReportMarkers, PurchaseMultipleAndItemID) {
    ErrorList errors;
    errors.AddError(0, 106, kGroupIC);
    errors.AddError(1, 12, kGroupIC);
    const std::vector<std::string> one = MarkersOf(ScreenOneDefinition(), errors, 1);
    EXPECT_EQ(one[0], "");  // the number of screens is never marked
    EXPECT_EQ(one[1], "^2");
    const std::vector<std::string> two = MarkersOf(ScreenTwoDefinition(), errors, 2);
    EXPECT_EQ(two[3], "^1");
    // Screen 2 has 27 fields, and all but the purchase multiple are unmarked.
    EXPECT_EQ(std::count(two.begin(), two.end(), ""), 26);
    // Positions beyond the screens carry nothing.
    testing::NullHost host;
    MarkerText m = MarkerText::From("stale");
    // Position 200 lies past the last field; the old text must still be cleared.
    ScreenTwoMarker(host, errors, 200, m);
    EXPECT_TRUE(m.empty());
}

TEST(ReportMarkers, TheMarkerNumberIsTheHostsText) {
    struct RomanHost : testing::NullHost {
        // Only 256 gets a real answer, so a marker built from another number shows "?".
        std::string numberText(std::int32_t value) override { return value == 256 ? "CCLVI" : "?"; }
    } host;
    MarkerText m{};
    // The number shown is 255 + 1, which must not wrap to 0 in eight bits.
    ErrorMarker(host, 255, m);
    EXPECT_EQ(m.view(), "^CCLVI");
}

}  // namespace
}  // namespace itpost
