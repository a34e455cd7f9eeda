/*
 * Turns a similarity threshold into the number of hash bits that may differ: 0.85 gives 9.6,
 * rounded to 10.
 */
#include "compare/hamming.h"

#include <algorithm>
#include <cmath>

namespace zeph_core::compare {

std::uint32_t max_hamming_distance(float threshold) noexcept {
  // clamp would let NaN through, and converting it to an integer is undefined.
  if (std::isnan(threshold)) return 0;
  const float c = std::clamp(threshold, 0.0f, 1.0f);
  const float v = std::round((1.0f - c) * 64.0f);  // f32 on purpose: 0.8203125 gives 11.5
  return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 64.0f));
}

}  // namespace zeph_core::compare
