// How a picture looks at a glance, for comparing two decodes of one photo that may differ in
// rounding but not in content (tests only): the mean of each colour channel and the means of
// an 8 x 8 grid of blocks.
//
//   EXPECT_EQ(zeph_testing::look_difference(fast, reference, 1.0, 3.0), "");
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "decode/image.h"

namespace zeph_testing {

struct Look {
  std::array<double, 3> mean{};
  std::array<std::array<double, 3>, 64> blocks{};  // row-major 8 x 8
};

// 8-bit pictures of any channel count; a gray picture gives the same value to all three.
inline Look look_of(const zeph_core::decode::DecodedImage& p) {
  const unsigned ch = zeph_core::decode::channel_count(p.layout);
  Look look;
  std::array<std::array<double, 3>, 64> sums{};
  std::array<std::size_t, 64> counts{};
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::size_t b = (std::size_t{y} * 8 / p.height) * 8 + std::size_t{x} * 8 / p.width;
      const std::uint8_t* px = p.u8.data() + (std::size_t{y} * p.width + x) * ch;
      for (unsigned c = 0; c < 3; ++c) sums[b][c] += px[ch >= 3 ? c : 0];
      ++counts[b];
    }
  for (std::size_t b = 0; b < 64; ++b)
    for (unsigned c = 0; c < 3; ++c) {
      look.mean[c] += sums[b][c];
      look.blocks[b][c] = counts[b] ? sums[b][c] / counts[b] : 0;
    }
  for (unsigned c = 0; c < 3; ++c) look.mean[c] /= static_cast<double>(p.pixel_count());
  return look;
}

// Empty when both pictures have the same size and their looks agree within the tolerances
// (in sample levels); otherwise what differs first.
inline std::string look_difference(const zeph_core::decode::DecodedImage& a,
                                   const zeph_core::decode::DecodedImage& b, double mean_tol,
                                   double block_tol) {
  if (a.width != b.width || a.height != b.height)
    return fmt::format("size {}x{} against {}x{}", a.width, a.height, b.width, b.height);
  const Look la = look_of(a), lb = look_of(b);
  for (unsigned c = 0; c < 3; ++c)
    if (std::abs(la.mean[c] - lb.mean[c]) > mean_tol)
      return fmt::format("channel {} mean {:.2f} against {:.2f}", c, la.mean[c], lb.mean[c]);
  for (std::size_t k = 0; k < 64; ++k)
    for (unsigned c = 0; c < 3; ++c)
      if (std::abs(la.blocks[k][c] - lb.blocks[k][c]) > block_tol)
        return fmt::format("block {},{} channel {} mean {:.2f} against {:.2f}", k % 8, k / 8, c,
                           la.blocks[k][c], lb.blocks[k][c]);
  return {};
}

}  // namespace zeph_testing
