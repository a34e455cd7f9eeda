// Pairs of different flat pictures whose hashes, grey signatures and colour sums agree, so
// that only a look at both pictures in colour tells them apart: a shape on a plain ground
// painted in another hue of the same grey (a red ball and a blue one on one wall), small
// enough that the quadrants' colours stay within the verification's limits.
//
//   for (const auto& pair : zeph_testing::flat_look_alikes()) { pair.a; pair.b; }
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/image_fixtures.h"

namespace zeph_testing {

struct FlatLookAlike {
  std::string name;
  Picture a, b;
};

namespace flat_look_alike_detail {

using Rgb = std::array<std::uint8_t, 3>;

// A ground of one colour, or two split at `split` of the height, with one disc or box, under
// a grain of up to two levels (seeded by `seed`), as a camera or a scan leaves.
inline Picture ground_with_shape(std::uint32_t w, std::uint32_t h, Rgb top, Rgb bottom,
                                 double split, bool disc, double cx, double cy, double r, Rgb shape,
                                 std::uint32_t seed) {
  std::mt19937 rng(seed);
  Picture pic = blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
      const double dx = (fx - cx) * w / (r * w), dy = (fy - cy) * h / (r * w);
      const bool inside = disc ? dx * dx + dy * dy <= 1 : std::abs(dx) <= 1 && std::abs(dy) <= 1;
      const Rgb& c = inside ? shape : fy < split ? top : bottom;
      for (int k = 0; k < 3; ++k)
        pic.at(x, y)[k] = static_cast<std::uint8_t>(
            std::clamp(int{c[k]} + static_cast<int>(rng() % 5) - 2, 0, 255));
    }
  return pic;
}

}  // namespace flat_look_alike_detail

// Each pair at `w` x `h`; the two shapes of a pair have one luma (Rec. 709) within a level.
inline std::vector<FlatLookAlike> flat_look_alikes(std::uint32_t w = 800, std::uint32_t h = 600) {
  using flat_look_alike_detail::ground_with_shape;
  using Rgb = flat_look_alike_detail::Rgb;
  auto pair = [&](std::string name, Rgb top, Rgb bottom, double split, bool disc, double cx,
                  double cy, double r, Rgb one, Rgb other) {
    return FlatLookAlike{std::move(name),
                         ground_with_shape(w, h, top, bottom, split, disc, cx, cy, r, one, 1),
                         ground_with_shape(w, h, top, bottom, split, disc, cx, cy, r, other, 2)};
  };
  return {
      // Luma 89.8 and 89.4.
      pair("ball", {120, 130, 140}, {120, 130, 140}, 1.0, true, 0.35, 0.45, 0.06, {200, 60, 60},
           {40, 95, 180}),
      // Luma 161.9 and 161.5.
      pair("sign", {90, 150, 210}, {70, 110, 60}, 0.6, false, 0.7, 0.3, 0.05, {250, 150, 20},
           {150, 156, 250}),
      // Luma 59.3 and 59.1, on a dark ground.
      pair("lamp", {20, 20, 30}, {20, 20, 30}, 1.0, true, 0.6, 0.65, 0.05, {30, 70, 40},
           {160, 23, 120}),
  };
}

}  // namespace zeph_testing
