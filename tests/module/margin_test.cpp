// The default margin, worked through the host's decimal arithmetic.
#include <gtest/gtest.h>

#include "posting/icmath.h"
#include "support/null_host.h"

namespace itpost {
namespace {

struct MarginCase {
    const char* cost;
    const char* retail;
    int places;
    const char* want;
};

Decimal Amount(const char* text) {
    Decimal d{};
    if (*text) {
        EXPECT_EQ(st::kOk, DecimalFromText(text, d)) << text;
    }
    return d;
}

TEST(ComputeMargin, Table) {
    const MarginCase cases[] = {
        {"60.00", "100.00", 2, "40.00"},
        {"0", "25.00", 2, "100.00"},
        {"30.00", "0", 2, "0.00"},
        {"120.00", "100.00", 2, "0.00"},  // no negative margins
        {"5.00-", "10.00", 2, "0.00"},    // opposite signs
        {"5.00", "10.00-", 2, "0.00"},
        {"", "", 2, "0.00"},  // neither given: ten zero bytes each
        {"100.00", "100.00", 2, "0.00"},
        {"2.00", "3.00", 2, "33.33"},
        {"1.00", "3.00", 2, "66.67"},  // rounded, not cut
        {"1.00", "3.00", 0, "67"},
        {"0.01", "1000000.00", 4, "100.0000"},  // cost/retail below the 6 places kept: 1 - 0
        {"5.00-", "10.00-", 2, "50.00"},        // both negative: the ratio is positive
    };
    testing::NullHost host;
    ICMath math(host);
    for (const MarginCase& c : cases) {
        Decimal m = math.ComputeMargin(Amount(c.cost), Amount(c.retail), c.places);
        EXPECT_EQ(c.want, DecimalToText(m)) << c.cost << " / " << c.retail;
        EXPECT_EQ(c.places, m.places.get()) << c.cost << " / " << c.retail;
    }
}

TEST(ICMath, RoutinesCallTheHostsArithmetic) {
    testing::NullHost host;
    ICMath math(host);
    Decimal a = Decimal::Make(-150, 2), b = Decimal::Make(25, 1);
    EXPECT_EQ("1.00", DecimalToText(math.DecAdd(a, b)));
    EXPECT_EQ("-4.00", DecimalToText(math.DecSub(a, b)));
    EXPECT_EQ("-3.75", DecimalToText(math.DecMul(a, b)));
    EXPECT_EQ("-0.60", DecimalToText(math.DecDiv(a, b)));
    EXPECT_EQ("1.50", DecimalToText(math.DecNegate(a)));
    EXPECT_EQ(-1, math.DecToLong(a));
    EXPECT_EQ("-7", DecimalToText(math.DecFromLong(-7)));
    EXPECT_TRUE(math.DecIsNegative(a));
    EXPECT_FALSE(math.DecIsPositive(a));
    EXPECT_TRUE(math.DecIsNonZero(a));
    EXPECT_FALSE(math.DecIsZero(a));
    EXPECT_TRUE(math.DecIsZero(Decimal{}));
    EXPECT_TRUE(math.DecIsZero(Decimal::Make(0, 4)));
    EXPECT_TRUE(math.DecIsPositive(b));
}

}  // namespace
}  // namespace itpost
