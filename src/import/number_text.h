// Number texts as the value readers prepare them for the host's converters, shared by the
// readers of every layout.
#pragma once
#include <cstring>
#include <string_view>

#include "import/reader.h"

namespace itpost {

namespace importtext {

// Most zeros an exponent adds. Beyond that a value is either out of every amount's range or
// rounds to zero at any number of places the arithmetic keeps, so more zeros change nothing.
constexpr int kMaxExponentZeros = 40;

enum ValueKind { kKindLong = 0, kKindAmount = 2, kKindYesNo = 6, kKindInteger = 11 };

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Sign in front or minus at the end (not both), digits, at most one point followed by digits.
inline bool IsIntegerForm(std::string_view t) {
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        t.remove_prefix(1);
    } else if (!t.empty() && t.back() == '-') {
        t.remove_suffix(1);
    }
    bool point = false, digit = false;
    for (char c : t) {
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (IsDigit(c)) {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace importtext

// A number text being prepared for the converters: the field's text (at most kScratchCapacity
// characters) and what the exponent may add to it. Lives on the stack; never allocates.
struct ImportReader::Scratch {
    static constexpr std::size_t kRoom = 2 * (kScratchCapacity + importtext::kMaxExponentZeros);
    char c[kRoom];
    std::size_t n = 0;

    explicit Scratch(std::string_view s) : n(std::min(s.size(), kScratchCapacity)) {
        std::memcpy(c, s.data(), n);
    }
    std::string_view view() const { return std::string_view(c, n); }
    // 0-based positions.
    std::size_t find(char ch) const {
        for (std::size_t i = 0; i < n; ++i)
            if (c[i] == ch) return i;
        return npos;
    }
    void erase(std::size_t i) {
        std::memmove(c + i, c + i + 1, n - i - 1);
        --n;
    }
    void insert(std::size_t i, char ch, std::size_t count = 1) {
        std::memmove(c + i + count, c + i, n - i);
        std::memset(c + i, ch, count);
        n += count;
    }
    void append(char ch, std::size_t count = 1) { insert(n, ch, count); }
    bool hasDigit() const {
        for (std::size_t i = 0; i < n; ++i)
            if (importtext::IsDigit(c[i])) return true;
        return false;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

}  // namespace itpost
