#include "posting/icmath.h"

namespace itpost {

bool ICMath::DecIsPositive(const Decimal& a) {
    return host_.decCompare(DecCmp::kGreater, a, zero_);
}
bool ICMath::DecIsNegative(const Decimal& a) {
    return host_.decCompare(DecCmp::kLess, a, zero_);
}
bool ICMath::DecIsNonZero(const Decimal& a) {
    return host_.decCompare(DecCmp::kNotEqual, a, zero_);
}
bool ICMath::DecIsZero(const Decimal& a) {
    return host_.decCompare(DecCmp::kEqual, a, zero_);
}

Decimal ICMath::DecAdd(const Decimal& a, const Decimal& b) {
    Decimal r{};
    host_.decArith(DecOp::kAdd, a, b, r);
    return r;
}
Decimal ICMath::DecSub(const Decimal& a, const Decimal& b) {
    Decimal r{};
    host_.decArith(DecOp::kSub, a, b, r);
    return r;
}
Decimal ICMath::DecMul(const Decimal& a, const Decimal& b) {
    Decimal r{};
    host_.decArith(DecOp::kMul, a, b, r);
    return r;
}
Decimal ICMath::DecDiv(const Decimal& a, const Decimal& b) {
    Decimal r{};
    host_.decArith(DecOp::kDiv, a, b, r);
    return r;
}
Decimal ICMath::DecNegate(const Decimal& a) {
    return DecSub(zero_, a);
}
Decimal ICMath::DecFromLong(std::int32_t v) {
    Decimal r{};
    host_.decFromLong(v, r);
    return r;
}
std::int32_t ICMath::DecToLong(const Decimal& a) {
    return host_.decToLong(a);
}

Decimal ICMath::ComputeMargin(const Decimal& cost, const Decimal& retail, int places) {
    Decimal m = DecFromLong(0);
    if (DecIsNonZero(retail)) {
        if (DecIsNonZero(cost)) {
            Decimal f = cost;
            host_.decRescale(6, f, 1);
            f = DecDiv(f, retail);
            if (!DecIsNegative(f)) f = DecSub(DecFromLong(1), f);
            if (!DecIsNegative(f)) {
                f = DecMul(DecFromLong(100), f);
                m = f;
            }
        } else {
            m = DecFromLong(100);
        }
    }
    host_.decRescale(places, m, 1);
    return m;
}

}  // namespace itpost
