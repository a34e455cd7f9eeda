// The 8-bit resizers whose output feeds stored hashes and colours. Their arithmetic is frozen:
// any change alters cached dHash, pHash and colour values and must bump the hash version.
#pragma once

#include <cstdint>
#include <vector>

namespace zeph_core::decode {

enum class ResizeFilter : std::uint8_t {
  // Separable triangle: support max(scale, 1) source pixels either side of the output centre.
  Triangle,
  // Area average on a shrinking axis (each output pixel averages the source span it covers),
  // bilinear interpolation on an enlarging one.
  AreaAverage,
};

// Resizes `width` x `height` pixels of `stride` interleaved samples each, of which the first
// `channels` are used, to `out_width` x `out_height` pixels of `channels` samples.
// Every size must be at least 1 and channels <= min(stride, 4).
std::vector<std::uint8_t> resize_u8(const std::uint8_t* src, std::uint32_t width,
                                    std::uint32_t height, unsigned stride, unsigned channels,
                                    std::uint32_t out_width, std::uint32_t out_height,
                                    ResizeFilter filter);

}  // namespace zeph_core::decode
