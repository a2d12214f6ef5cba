#include "host/decimal.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace itpost {
namespace {

using i128 = __int128;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

int Places(const Decimal& d) {
    return std::min<int>(d.places.get(), kMaxDecimalPlaces);
}

i128 Pow10(int k) {
    i128 r = 1;
    for (int i = 0; i < k; ++i) r *= 10;
    return r;
}

// Divides rounding half away from zero.
i128 DivRound(i128 n, i128 d) {
    i128 q = n / d, r = n % d;
    if (r < 0) r = -r;
    i128 ad = d < 0 ? -d : d;
    if (2 * r >= ad) q += ((n < 0) != (d < 0)) ? -1 : 1;
    return q;
}

// Saturates a wide value into the 64-bit range; false when it had to.
bool Narrow(i128 v, std::int64_t& out) {
    if (v > kMax) {
        out = kMax;
        return false;
    }
    if (v < kMin) {
        out = kMin;
        return false;
    }
    out = static_cast<std::int64_t>(v);
    return true;
}

// m scaled up by 10^k, with overflow detection.
bool ScaleUp(i128 m, int k, i128& out) {
    i128 r = m;
    for (int i = 0; i < k; ++i) {
        if (__builtin_mul_overflow(r, static_cast<i128>(10), &r)) return false;
    }
    out = r;
    return true;
}

i128 ISqrt(i128 n) {  // floor(sqrt(n)) for n >= 0
    if (n < 2) return n;
    unsigned __int128 x = static_cast<unsigned __int128>(n), r = 0;
    unsigned __int128 bit = static_cast<unsigned __int128>(1) << 126;
    while (bit > x) bit >>= 2;
    while (bit) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<i128>(r);
}

Status Store(i128 v, int places, Decimal& result) {
    std::int64_t m;
    bool ok = Narrow(v, m);
    result = Decimal::Make(m, static_cast<std::uint16_t>(places));
    return ok ? st::kOk : st::kInvalidData;
}

Status Saturated(bool negative, int places, Decimal& result) {
    result = Decimal::Make(negative ? kMin : kMax, static_cast<std::uint16_t>(places));
    return st::kInvalidData;
}

}  // namespace

Status DecimalArith(DecOp op, const Decimal& a, const Decimal& b, Decimal& result) {
    int pa = Places(a), pb = Places(b), p = std::max(pa, pb);
    i128 ma = a.value.get(), mb = b.value.get();
    switch (op) {
        case DecOp::kAdd:
        case DecOp::kSub: {
            i128 xa = ma * Pow10(p - pa),
                 xb = mb * Pow10(p - pb);  // fits: |m| < 2^63, 10^18 < 2^60
            return Store(op == DecOp::kAdd ? xa + xb : xa - xb, p, result);
        }
        case DecOp::kMul: {
            i128 prod;
            if (__builtin_mul_overflow(ma, mb, &prod))
                return Saturated((ma < 0) != (mb < 0), p, result);
            return Store(DivRound(prod, Pow10(pa + pb - p)), p, result);
        }
        case DecOp::kDiv: {
            if (mb == 0) {
                result = Decimal::Make(0, static_cast<std::uint16_t>(p));
                return st::kInvalidData;
            }
            i128 num;
            if (!ScaleUp(ma, p + pb - pa, num)) return Saturated((ma < 0) != (mb < 0), p, result);
            return Store(DivRound(num, mb), p, result);
        }
    }
    result = Decimal{};
    return st::kInvalidParameter;
}

Status DecimalSqrt(const Decimal& a, Decimal& result) {
    int p = Places(a);
    i128 m = a.value.get();
    if (m < 0) {
        result = Decimal::Make(0, static_cast<std::uint16_t>(p));
        return st::kInvalidData;
    }
    // sqrt(m / 10^p) * 10^p = sqrt(m * 10^p), rounded to the nearest unit.
    i128 n = m * Pow10(p);  // < 2^63 * 10^18 < 2^123
    i128 r = ISqrt(n);
    if ((r * r + r) < n) ++r;  // round half up: (r + 0.5)^2 = r^2 + r + 0.25
    return Store(r, p, result);
}

bool DecimalCompare(DecCmp code, const Decimal& a, const Decimal& b) {
    int pa = Places(a), pb = Places(b), p = std::max(pa, pb);
    i128 xa = static_cast<i128>(a.value.get()) * Pow10(p - pa);
    i128 xb = static_cast<i128>(b.value.get()) * Pow10(p - pb);
    switch (code) {
        case DecCmp::kGreater:
            return xa > xb;
        case DecCmp::kLess:
            return xa < xb;
        case DecCmp::kNotEqual:
            return xa != xb;
        case DecCmp::kEqual:
            return xa == xb;
    }
    return false;
}

Decimal DecimalFromLong(std::int32_t v) {
    return Decimal::Make(v, 0);
}

std::int32_t DecimalToLong(const Decimal& a) {
    i128 q = static_cast<i128>(a.value.get()) / Pow10(Places(a));
    if (q > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (q < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(q);
}

Status DecimalRescale(int places, Decimal& a, int mode) {
    places = std::clamp(places, 0, kMaxDecimalPlaces);
    int p = Places(a);
    i128 m = a.value.get();
    if (places >= p) return Store(m * Pow10(places - p), places, a);
    i128 d = Pow10(p - places);
    return Store(mode == 1 ? DivRound(m, d) : m / d, places, a);
}

Status DecimalFromText(std::string_view text, Decimal& result) {
    bool negative = false;
    if (!text.empty() && text.back() == '-') {
        negative = true;
        text.remove_suffix(1);
    }
    i128 m = 0;
    int places = 0, digits = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.') {
            if (point) return st::kNotFound;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return st::kNotFound;
        m = m * 10 + (c - '0');
        if (m > kMax) return st::kNotFound;
        ++digits;
        if (point && ++places > kMaxDecimalPlaces) return st::kNotFound;
    }
    if (digits == 0) return st::kNotFound;
    result = Decimal::Make(static_cast<std::int64_t>(negative ? -m : m),
                           static_cast<std::uint16_t>(places));
    return st::kOk;
}

std::string DecimalToText(const Decimal& a) {
    int p = Places(a);
    i128 m = a.value.get();
    bool negative = m < 0;
    unsigned __int128 u =
        negative ? static_cast<unsigned __int128>(-m) : static_cast<unsigned __int128>(m);
    std::string digits = fmt::format("{:0{}}", u, p + 1);  // a digit before the point at least
    if (p > 0) digits.insert(digits.end() - p, '.');
    if (negative && m != 0) digits.insert(digits.begin(), '-');
    return digits;
}

}  // namespace itpost
