// Float to integer conversions that clamp instead of overflowing (a plain cast of an
// out-of-range or NaN value is undefined behaviour).
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace zeph_core::util {

// Truncates toward zero and clamps to the type's range; NaN gives 0.
template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F value) noexcept {
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (value <= static_cast<F>(lo)) return lo;
  // hi as F may round up to 2^bits, which is itself out of range.
  if (value >= static_cast<F>(hi)) return hi;
  return static_cast<Int>(value);
}

}  // namespace zeph_core::util
