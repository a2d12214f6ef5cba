// Decimal amounts: 10 bytes, a 16-bit number of decimal places followed by the value as a signed
// 64-bit little-endian integer m; the amount is m / 10^places. Ten zero bytes are zero.
//
// Results of add, subtract, multiply, divide and square root carry max(places of the operands)
// decimal places. Rescaling rounds half away from zero; conversion to an integer truncates toward
// zero. A result beyond the range saturates at the largest or smallest value and division by zero
// gives zero; the functions that can meet either also return a status so a caller may tell.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "host/endian.h"
#include "host/status.h"

namespace itpost {

struct Decimal {
    le16 places;
    lei64 value;

    static Decimal Make(std::int64_t m, std::uint16_t p) {
        Decimal d{};
        d.places = p;
        d.value = m;
        return d;
    }
    bool operator==(const Decimal&) const = default;
};
static_assert(sizeof(Decimal) == 10 && alignof(Decimal) == 1);

// The largest number of places the arithmetic works with; more is treated as this many.
inline constexpr int kMaxDecimalPlaces = 18;

enum class DecOp { kAdd = 0, kSub = 1, kMul = 2, kDiv = 3 };
enum class DecCmp { kGreater = 0, kLess = 1, kNotEqual = 2, kEqual = 3 };

// result := a op b. Status 0, or kInvalidData on overflow or division by zero.
Status DecimalArith(DecOp op, const Decimal& a, const Decimal& b, Decimal& result);
// result := square root of a (a negative a gives zero and kInvalidData).
Status DecimalSqrt(const Decimal& a, Decimal& result);
bool DecimalCompare(DecCmp code, const Decimal& a, const Decimal& b);
Decimal DecimalFromLong(std::int32_t v);
// Truncates toward zero; out of the 32-bit range saturates.
std::int32_t DecimalToLong(const Decimal& a);
// Rescales a in place (mode 1: round half away from zero; any other mode cuts the digits off).
Status DecimalRescale(int places, Decimal& a, int mode = 1);
// Reads the form the value readers hand over: digits with at most one point and an optional
// trailing minus ("12.50-"). Anything else, or a value out of range, is status 101 and leaves
// result unchanged.
Status DecimalFromText(std::string_view text, Decimal& result);
// "-1234.50": the sign, the integer digits (at least one), the point and the places.
std::string DecimalToText(const Decimal& a);

}  // namespace itpost
