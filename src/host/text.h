// Text<N>: a length-prefixed string of capacity N, stored in N + 1 bytes (one length byte, then
// the characters). Characters past the length are not significant. Positions are 1-based.
// The editing operations never grow a text past its capacity: what does not fit is cut off.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace itpost {

inline constexpr char kBlank = ' ';
inline constexpr char kCtrlZ = 0x1A;

inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

template <std::size_t N>
struct Text {
    static_assert(N >= 1 && N <= 255, "a text holds at most 255 characters");
    std::uint8_t len;
    char chars[N];

    static constexpr std::size_t kCapacity = N;

    // Construction and assignment cut at the capacity.
    static Text From(std::string_view s) {
        Text t{};
        t.assign(s);
        return t;
    }
    void assign(std::string_view s) {
        std::size_t n = std::min(s.size(), N);
        if (n) std::memmove(chars, s.data(), n);
        len = static_cast<std::uint8_t>(n);
    }
    template <std::size_t M>
    void assign(const Text<M>& other) {
        assign(other.view());
    }
    void clear() { len = 0; }

    std::size_t length() const { return std::min<std::size_t>(len, N); }
    bool empty() const { return length() == 0; }
    std::string_view view() const { return std::string_view(chars, length()); }
    std::string str() const { return std::string(view()); }
    char at(std::size_t pos1) const { return chars[pos1 - 1]; }  // 1-based

    // Appends, cut at the capacity (host utility 04h).
    void append(std::string_view s) {
        std::size_t l = length();
        std::size_t n = std::min(s.size(), N - l);
        if (n) std::memmove(chars + l, s.data(), n);
        len = static_cast<std::uint8_t>(l + n);
    }
    void append(char c) { append(std::string_view(&c, 1)); }

    // Removes count characters from position pos (1-based) on (host utility 07h). Positions
    // outside the text remove nothing; a count that runs past the end stops there.
    void remove(std::size_t pos, std::size_t count) {
        std::size_t l = length();
        if (pos < 1 || pos > l || count == 0) return;
        count = std::min(count, l - pos + 1);
        std::memmove(chars + pos - 1, chars + pos - 1 + count, l - (pos - 1) - count);
        len = static_cast<std::uint8_t>(l - count);
    }

    // Inserts s before position pos (1-based; length + 1 appends), cut at the capacity
    // (host utility 09h).
    void insert(std::size_t pos, std::string_view s) {
        std::size_t l = length();
        if (pos < 1) pos = 1;
        if (pos > l + 1) pos = l + 1;
        std::string tmp;
        tmp.reserve(l + s.size());
        tmp.append(chars, pos - 1);
        tmp.append(s);
        tmp.append(chars + pos - 1, l - (pos - 1));
        assign(tmp);
    }

    // 1-based position of the first occurrence of pattern, 0 when absent (host utility 0Eh and
    // host service 1A04h). An empty pattern is never found.
    std::size_t find(std::string_view pattern) const {
        if (pattern.empty()) return 0;
        std::size_t p = view().find(pattern);
        return p == std::string_view::npos ? 0 : p + 1;
    }
    std::size_t find(char c) const { return find(std::string_view(&c, 1)); }

    // ASCII upper case in place (host service 1A0Fh).
    void upper() {
        for (std::size_t i = 0; i < length(); ++i) chars[i] = AsciiUpper(chars[i]);
    }

    // Removes blanks (20h only) at both ends.
    void trim() {
        std::string_view v = view();
        std::size_t b = 0, e = v.size();
        while (b < e && v[b] == kBlank) ++b;
        while (e > b && v[e - 1] == kBlank) --e;
        assign(std::string(v.substr(b, e - b)));
    }

    // count characters from position start (1-based), cut at the text's end (host service 1A05h).
    std::string_view substr(std::size_t start, std::size_t count) const {
        std::size_t l = length();
        if (start < 1 || start > l) return {};
        return view().substr(start - 1, count);
    }

    template <std::size_t M>
    bool operator==(const Text<M>& other) const {
        return view() == other.view();
    }
    bool operator==(std::string_view s) const { return view() == s; }
};

static_assert(sizeof(Text<21>) == 22 && alignof(Text<21>) == 1);
static_assert(std::is_standard_layout_v<Text<1>> && std::is_trivially_copyable_v<Text<40>>);

// Copies a text into another of any capacity, cut at the target's capacity (host service 1A10h).
template <std::size_t M, std::size_t N>
void MoveText(const Text<M>& source, Text<N>& target) {
    target.assign(source.view());
}

// Number of bytes before the first zero byte among the first n (host utility 10h).
inline std::size_t CountToZero(const void* p, std::size_t n) {
    const void* z = std::memchr(p, 0, n);
    return z ? static_cast<std::size_t>(static_cast<const char*>(z) - static_cast<const char*>(p))
             : n;
}

// The same editing on a std::string, for texts that are not stored in records.
inline void TrimBlanks(std::string& s) {
    std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    std::size_t e = s.find_last_not_of(kBlank);
    s = s.substr(b, e - b + 1);
}

}  // namespace itpost
