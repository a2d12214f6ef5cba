// Whether a program's peak memory says anything of the program: not under AddressSanitizer,
// whose shadow memory and quarantine of freed blocks grow with what it allocates.
#pragma once

namespace itpost::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakMemoryMeasured = false;
#else
inline constexpr bool kPeakMemoryMeasured = true;
#endif
#else
inline constexpr bool kPeakMemoryMeasured = true;
#endif

}  // namespace itpost::testing
