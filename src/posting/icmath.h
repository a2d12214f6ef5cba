// The module's thin routines over the host's decimal arithmetic, and the default margin.
#pragma once
#include "host/host.h"

namespace itpost {

class ICMath {
  public:
    explicit ICMath(Host& host) : host_(host) {}

    bool DecIsPositive(const Decimal& a);
    bool DecIsNegative(const Decimal& a);
    bool DecIsNonZero(const Decimal& a);
    bool DecIsZero(const Decimal& a);
    Decimal DecAdd(const Decimal& a, const Decimal& b);
    Decimal DecSub(const Decimal& a, const Decimal& b);
    Decimal DecMul(const Decimal& a, const Decimal& b);
    Decimal DecDiv(const Decimal& a, const Decimal& b);
    Decimal DecNegate(const Decimal& a);
    Decimal DecFromLong(std::int32_t v);
    std::int32_t DecToLong(const Decimal& a);

    // The margin in percent of the retail price: 100 x (1 - cost / retail), 100 for a zero cost,
    // 0 for a zero retail price, opposite signs or a cost above the retail price.
    Decimal ComputeMargin(const Decimal& cost, const Decimal& retail, int places);

  private:
    Host& host_;
    const Decimal zero_{};
};

}  // namespace itpost
