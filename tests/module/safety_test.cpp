// The safety stock time, worked through the host's decimal arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "posting/module.h"
#include "support/null_host.h"

namespace itpost {
namespace {

Decimal Amount(const char* text) {
    Decimal d{};
    if (*text) {
        EXPECT_EQ(st::kOk, DecimalFromText(text, d)) << text;
    }
    return d;
}

struct SafetyCase {
    const char* what;
    std::uint8_t category;
    std::int32_t orderSize;
    std::int16_t leadTime;
    const char* projection;
    const char* want;
};

TEST(ComputeSafetyStockTime, Table) {
    const SafetyCase cases[] = {
        {"category A: 1.5 x sqrt(10 x 12 x 30 / 100)", kSafetyStockA, 10, 12, "100", "9.00"},
        {"category B takes factor B: 2 x 6", kSafetyStockB, 10, 12, "100", "12.00"},
        {"category C has none", kSafetyStockC, 10, 12, "100", "0"},
        {"no sales projection", kSafetyStockA, 10, 12, "0", "0"},
        {"a negative projection is none", kSafetyStockA, 10, 12, "100-", "0"},
        {"no lead time", kSafetyStockB, 10, 0, "100", "0"},
        {"a root that is not whole: 1.5 x sqrt(2)", kSafetyStockA, 1, 1, "15", "2.12"},
        // Order size x lead time x 30 = 3,000,000,000 does not fit 32 bits; its root of
        // 3e9 / 3e7 = 100 is 10.
        {"a product past the 32-bit range", kSafetyStockA, 100000, 1000, "30000000", "15.00"},
        {"the same product within the range", kSafetyStockA, 1000, 100, "30000", "15.00"},
        {"a negative product", kSafetyStockA, -10, 12, "100", "0"},
    };
    testing::NullHost host;
    ICStatusRecord ic{};
    ic.SafetyFactorA = Amount("1.50");
    ic.SafetyFactorB = Amount("2.00");
    for (const SafetyCase& c : cases) {
        ItemAuxRecord aux{};
        aux.SafetyStockCategory = c.category;
        aux.CustomerOrderSize = c.orderSize;
        aux.LeadTime = c.leadTime;
        aux.SalesProjection30Days = Amount(c.projection);
        Decimal result{};
        ComputeSafetyStockTime(host, ic, aux, result);
        EXPECT_EQ(DecimalToText(result), c.want) << c.what;
    }
}

TEST(ComputeSafetyStockTime, TheLargestProductsStayAboveAnyStockTime) {
    testing::NullHost host;
    ICStatusRecord ic{};
    ic.SafetyFactorA = Amount("1.00");
    ItemAuxRecord aux{};
    aux.SafetyStockCategory = kSafetyStockA;
    aux.CustomerOrderSize = 2147483647;
    aux.LeadTime = 32767;

    // The largest order size and lead time: the root is still the root of the whole product.
    aux.SalesProjection30Days = Amount("1000.0000");
    Decimal result{};
    ComputeSafetyStockTime(host, ic, aux, result);
    const double want = std::sqrt(2147483647.0 * 32767.0 * 30.0 / 1000.0);
    EXPECT_EQ(result.places.get(), 2);
    EXPECT_NEAR(static_cast<double>(result.value.get()) / 100.0, want, 0.01);

    // A quotient past what an amount holds saturates: the time stays far above the 9000 days
    // that validation keeps at most, instead of wrapping round to a small or negative one.
    aux.SalesProjection30Days = Amount("0.0001");
    ComputeSafetyStockTime(host, ic, aux, result);
    EXPECT_GT(DecimalToLong(result), 9000000);
}

}  // namespace
}  // namespace itpost
