// The sample worksheet examples/items.tbx is binary; it is kept equal to the table below, which
// says what it holds. Run with ITPOST_WRITE_EXAMPLES=1 to write the file from the table again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/sheet_writer.h"

namespace itpost {
namespace {

using testing::Number;
using testing::SheetWriter;
using testing::Skip;

SheetWriter SampleSheet() {
    SheetWriter sheet;
    // ItemID, Description, ItemType, DepartmentID, BuyerID, UnitCost, SuggestedRetail, Taxable,
    // VendorID, Manufacturer.
    sheet
        .row(0, {"HT 1005", "Utility knife, retractable", Skip(), Number(10), "J", Number(2.95),
                 Number(5.49), "Y", Number(4410), "Stanwick"})
        .row(1, {"GD 3004", "Watering can, 10 l", Skip(), Number(30), "R", Number(6.5),
                 Number(12.99), "Y", Number(6300), "Greenlow"})
        .row(2, {"PL 2004", "\"Basin\" plug, 40 mm", Skip(), Number(20), "M", Number(1.1),
                 Number(2.25), "Y", Number(5120), "Ridgeway"})
        .row(3, {"SV 120", "Key cutting", "I", Number(40), Skip(), Number(0), Number(4.5), "Y"})
        // An existing item: its cost and retail price are updated.
        .row(4, {"HT 1001", "Claw hammer, 16 oz, fibreglass handle", Skip(), Number(10), "J",
                 Number(14.95), Number(25.95), "Y", Number(4410), "Stanwick"})
        // Rejected: an asterisk in the item ID.
        .row(5, {"GD*3005", "Hose reel", Skip(), Number(30), "R", Number(21), Number(39.5), "Y"})
        // Rejected: no department 99.
        .row(6, {"PL 2005", "Drain rods, set of 10", Skip(), Number(99), "M", Number(12),
                 Number(24), "Y"})
        // Rejected as unreadable: a cost that is not a number.
        .row(7, {"HT 1006", "Bench vice, 100 mm", Skip(), Number(10), "J", "n/a", Number(45), "Y"});
    return sheet;
}

TEST(ExampleSheet, TheSampleWorksheetIsWhatItsTableSays) {
    const std::string path = std::string(ITPOST_SOURCE_DIR) + "/examples/items.tbx";
    const SheetWriter sheet = SampleSheet();
    if (std::getenv("ITPOST_WRITE_EXAMPLES")) sheet.writeTo(path);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string stored((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == sheet.bytes()) << "examples/items.tbx differs from its table";
}

}  // namespace
}  // namespace itpost
