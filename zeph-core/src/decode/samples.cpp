/*
 * Float samples become 16-bit ones in order; NaN and range are tested first, because casting a
 * float that does not fit is undefined.
 */
#include "decode/samples.h"

#include <cmath>

namespace zeph_core::decode {

std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples) {
  std::vector<std::uint16_t> out;
  out.reserve(samples.size());
  for (float v : samples) {
    if (std::isnan(v) || v < 0.0f)
      out.push_back(0);
    else if (v > 65535.0f)
      out.push_back(65535);
    else
      out.push_back(static_cast<std::uint16_t>(v));
  }
  return out;
}

}  // namespace zeph_core::decode
