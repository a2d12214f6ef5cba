// The safety stock time: a square-root rule on the lead time and the time the sales projection
// needs to sell one customer order, scaled by the safety factor of the item's category.
#include <cstdint>

#include "posting/icmath.h"
#include "posting/module.h"

namespace itpost {

void ComputeSafetyStockTime(Host& host, const ICStatusRecord& icStatus, const ItemAuxRecord& aux,
                            Decimal& result) {
    ICMath math(host);
    const std::uint8_t category = aux.SafetyStockCategory;
    // Category C has no safety stock, and neither has an item without a positive projection of
    // its sales (a negative projection is no projection).
    if ((category != kSafetyStockA && category != kSafetyStockB) ||
        !math.DecIsPositive(aux.SalesProjection30Days)) {
        result = math.DecFromLong(0);
        return;
    }
    const Decimal& factor =
        category == kSafetyStockA ? icStatus.SafetyFactorA : icStatus.SafetyFactorB;

    // Customer order size x lead time x 30 can pass the 32-bit range (an order size of 100000
    // and a lead time of 1000 days do), so the product is taken in decimal arithmetic, which
    // holds it exactly; within the 32-bit range it is the 32-bit product.
    const std::int64_t m =
        static_cast<std::int64_t>(aux.CustomerOrderSize.get()) * aux.LeadTime.get() * 30;
    Decimal t1 = math.DecMul(math.DecMul(math.DecFromLong(aux.CustomerOrderSize.get()),
                                         math.DecFromLong(aux.LeadTime.get())),
                             math.DecFromLong(30));
    // Eight places, or as many as an amount can hold beside so large a product.
    const std::int64_t magnitude = m < 0 ? -m : m;
    int places = 8;
    std::int64_t scale = 100000000;
    while (places > 0 && magnitude > INT64_MAX / scale) {
        --places;
        scale /= 10;
    }
    host.decRescale(places, t1, 1);
    Decimal t2 = aux.SalesProjection30Days;
    host.decRescale(4, t2, 1);
    const Decimal q = math.DecDiv(t1, t2);
    if (!math.DecIsPositive(q)) {
        result = math.DecFromLong(0);
        return;
    }
    Decimal r{};
    host.decSqrt(q, r);
    result = math.DecMul(factor, r);
    host.decRescale(2, result, 1);
}

}  // namespace itpost
