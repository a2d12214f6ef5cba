// Little-endian integer fields made of bytes. A stored record is a plain struct of these and of
// byte arrays: alignment 1, no padding, sizeof equals the stored length, byte order fixed here.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace itpost {

template <typename T>
struct LittleEndian {
    static_assert(std::is_integral_v<T>);
    using value_type = T;
    std::uint8_t b[sizeof(T)];

    constexpr T get() const {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(U(b[i]) << (8 * i));
        return static_cast<T>(v);
    }
    constexpr void set(T value) {
        using U = std::make_unsigned_t<T>;
        U v = static_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    constexpr operator T() const { return get(); }
    constexpr LittleEndian& operator=(T value) {
        set(value);
        return *this;
    }
};

using le16 = LittleEndian<std::uint16_t>;
using le32 = LittleEndian<std::uint32_t>;
using le64 = LittleEndian<std::uint64_t>;
using lei16 = LittleEndian<std::int16_t>;
using lei32 = LittleEndian<std::int32_t>;
using lei64 = LittleEndian<std::int64_t>;

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(lei32) == 4 && alignof(lei32) == 1);
static_assert(std::is_standard_layout_v<lei32> && std::is_trivially_copyable_v<lei32>);

// Reads and writes at a byte offset of a raw buffer, for the places that address a record by
// offset rather than by field.
inline std::int16_t LoadI16(const void* p) {
    lei16 v;
    std::memcpy(&v, p, 2);
    return v.get();
}
inline void StoreI16(void* p, std::int16_t value) {
    lei16 v;
    v.set(value);
    std::memcpy(p, &v, 2);
}
inline std::int32_t LoadI32(const void* p) {
    lei32 v;
    std::memcpy(&v, p, 4);
    return v.get();
}
inline void StoreI32(void* p, std::int32_t value) {
    lei32 v;
    v.set(value);
    std::memcpy(p, &v, 4);
}

}  // namespace itpost
