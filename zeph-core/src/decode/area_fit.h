// Area-averaging shrink of 8-bit pictures to fit a square box (display sizes only).
#pragma once

#include <cstdint>
#include <utility>

#include "decode/image.h"

namespace zeph_core::decode {

// The size that fits w x h in a target x target box keeping the aspect ratio: each side
// times min(target / w, target / h), rounded to nearest, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t target) noexcept;

// Resizes an 8-bit picture (any channel count) to dw x dh; every output pixel is the
// coverage-weighted mean of the source pixels under it. Meant for shrinking.
DecodedImage area_resize(const DecodedImage& src, std::uint32_t dw, std::uint32_t dh);

}  // namespace zeph_core::decode
