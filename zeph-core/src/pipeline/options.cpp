/*
 * Turns a similarity threshold into a whole distance: 0.95 gives 0.05 * 64 = 3.2, rounded to 3.
 */
#include "pipeline/options.h"

#include <cmath>

namespace zeph_core::pipeline {

std::uint32_t auto_mark_distance_from(float t) noexcept {
  if (std::isnan(t) || t <= 0.0f) return 0;
  const float v = std::roundf((1.0f - t) * 64.0f);
  if (v <= 0.0f) return 0;
  return v >= 64.0f ? 64u : static_cast<std::uint32_t>(v);
}

}  // namespace zeph_core::pipeline
