// Conversions between the sample types of decoded pictures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeph_core::decode {

// Samples unscaled: NaN and negatives give 0, above 65535 gives 65535, else truncated.
std::vector<std::uint16_t> convert_f32_samples_to_u16(std::span<const float> samples);

}  // namespace zeph_core::decode
