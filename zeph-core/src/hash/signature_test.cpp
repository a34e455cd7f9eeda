#include "hash/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace zeph_core::hash {
namespace {

using cache::PictureSignature;
using decode::AnalysisImage;
using Shade = std::function<double(double x, double y)>;  // x, y in [0, 1)

AnalysisImage raster(std::uint32_t w, std::uint32_t h, const Shade& shade) {
  AnalysisImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(
          std::clamp(std::lround(shade(double(x) / w, double(y) / h)), 0L, 255L));
  return img;
}

AnalysisImage mapped(AnalysisImage img, const std::function<double(double)>& f) {
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(std::clamp(std::lround(f(p)), 0L, 255L));
  return img;
}

// The grid as the definition states it, cell by cell.
PictureSignature reference_signature(const AnalysisImage& img) {
  PictureSignature out;
  const std::uint32_t w = img.width, h = img.height;
  for (std::uint32_t cy = 0; cy < 16; ++cy)
    for (std::uint32_t cx = 0; cx < 16; ++cx) {
      const std::uint32_t x0 = cx * w / 16, x1 = std::max(x0 + 1, (cx + 1) * w / 16);
      const std::uint32_t y0 = cy * h / 16, y1 = std::max(y0 + 1, (cy + 1) * h / 16);
      double sum = 0;
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) sum += img.pixels[y * w + x];
      out.v[cy * 16 + cx] = static_cast<std::uint8_t>(std::lround(sum / ((x1 - x0) * (y1 - y0))));
    }
  return out;
}

TEST(PictureSignature, CellsAverageTheirShareOfTheRaster) {
  // Every pixel distinct enough that a cell off by one row or column shows.
  const Shade busy = [](double x, double y) { return 255 * std::fmod(7.3 * x + 3.1 * y, 1.0); };
  struct Case {
    std::uint32_t w, h;
  } cases[] = {{256, 171}, {171, 256}, {100, 100}, {17, 9}, {16, 16}, {10, 7}, {1, 1}, {256, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const auto img = raster(c.w, c.h, busy);
    EXPECT_EQ(compute_picture_signature(img), reference_signature(img));
  }
  // A small raster repeats pixels: cell (cx, cy) of a 10 x 7 one is pixel (cx * 10 / 16,
  // cy * 7 / 16) alone.
  const auto small = raster(10, 7, busy);
  const auto grid = compute_picture_signature(small);
  for (std::uint32_t cy = 0; cy < 16; ++cy)
    for (std::uint32_t cx = 0; cx < 16; ++cx)
      ASSERT_EQ(grid.v[cy * 16 + cx], small.pixels[(cy * 7 / 16) * 10 + cx * 10 / 16]) << cx << cy;
  // Means of 2 x 2 cells round to nearest, halves up: 10.75, 10.25 and 10.5.
  AnalysisImage blocks{32, 32, std::vector<std::uint8_t>(32 * 32, 10)};
  for (int i : {1, 32, 33, 3, 4, 5}) blocks.pixels[i] = 11;
  const auto rounded = compute_picture_signature(blocks);
  EXPECT_EQ(rounded.v[0], 11);
  EXPECT_EQ(rounded.v[1], 10);
  EXPECT_EQ(rounded.v[2], 11);
  // A raster without its pixels gives the zero grid rather than reading past them.
  EXPECT_EQ(compute_picture_signature(AnalysisImage{8, 8, {}}), PictureSignature{});
}

TEST(PictureSignature, DistanceIgnoresBrightnessAndContrastButNotContent) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  constexpr double kPi = std::numbers::pi;
  // A gradient from 30 to 180 in the direction `a` with a soft random blob on it: room for a
  // brightness change without clipping, and spread enough that less contrast stays above the
  // floor.
  auto random_picture = [&](double a) {
    const double bx = unit(rng), by = unit(rng);
    const double c = std::cos(a), s = std::sin(a), across = std::abs(c) + std::abs(s);
    return raster(200, 150, [=](double x, double y) {
      const double ramp = 0.5 + ((x - 0.5) * c + (y - 0.5) * s) / across;
      const double blob = std::exp(-((x - bx) * (x - bx) + (y - by) * (y - by)) * 20);
      return 30 + 150 * ramp + 20 * blob;
    });
  };
  const double a = 2 * kPi * unit(rng);
  const auto pic = random_picture(a);
  const auto sig = compute_picture_signature(pic);
  EXPECT_EQ(signature_distance(sig, sig), 0.0f);

  // Low-detail pictures: 40 grey levels from one side to the other.
  const auto flat_sky = raster(256, 170, [](double, double y) { return 110 + 40 * y; });
  const auto flat_ground = raster(256, 170, [](double, double y) { return 150 - 40 * y; });
  const auto flat_wall = raster(256, 170, [](double x, double) { return 110 + 40 * x; });
  struct Case {
    const char* name;
    AnalysisImage a, b;
    bool near;
  } cases[] = {
      {"brighter", pic, mapped(pic, [](double v) { return v * 1.15; }), true},
      {"more contrast", pic, mapped(pic, [](double v) { return 128 + (v - 128) * 1.3; }), true},
      {"less contrast", pic, mapped(pic, [](double v) { return 128 + (v - 128) * 0.6; }), true},
      {"flat, brighter", flat_sky, mapped(flat_sky, [](double v) { return v * 1.15; }), true},
      // Its gradient at least a quarter turn from the first one's.
      {"another picture", pic, random_picture(a + kPi / 2 + kPi * unit(rng)), false},
      {"gradients across each other", raster(64, 64, [](double x, double) { return 255 * x; }),
       raster(64, 64, [](double, double y) { return 255 * y; }), false},
      {"flat, light above vs below", flat_sky, flat_ground, false},
      {"flat, light above vs at the side", flat_sky, flat_wall, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float d =
        signature_distance(compute_picture_signature(c.a), compute_picture_signature(c.b));
    if (c.near)
      EXPECT_LT(d, 0.1f);
    else
      EXPECT_GT(d, 0.5f);
    EXPECT_EQ(d,
              signature_distance(compute_picture_signature(c.b), compute_picture_signature(c.a)));
  }
}

TEST(PictureSignature, SpreadFloorKeepsNearlyUniformGridsClose) {
  PictureSignature grey, lighter, speck;
  grey.v.fill(90);
  lighter.v.fill(200);
  speck.v.fill(90);
  speck.v[17] = 98;  // spread 0.5, below the floor
  EXPECT_EQ(signature_distance(grey, lighter), 0.0f);
  // One cell 8 levels off over the floor of 8: z differs by about 1 in one of 256 cells.
  EXPECT_NEAR(signature_distance(grey, speck), 1.0 / 16, 1e-3);
  EXPECT_FALSE(std::isnan(signature_distance(PictureSignature{}, PictureSignature{})));
}

TEST(PictureSignature, WantedNearLowInformationDhashes) {
  auto bits = [](int n) { return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; };
  struct Case {
    int set_bits;
    std::uint32_t reach;
    bool wanted;
  } cases[] = {
      {0, 0, true},  {15, 0, true},   {16, 0, false}, {32, 0, false}, {48, 0, false},
      {49, 0, true}, {64, 0, true},   {19, 4, true},  {20, 4, false}, {44, 4, false},
      {45, 4, true}, {32, 16, false}, {32, 17, true}, {32, 64, true}, {32, UINT32_MAX, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signature_wanted(bits(c.set_bits), c.reach), c.wanted)
        << c.set_bits << " bits, reach " << c.reach;
  static_assert(signature_wanted(0, 0) && !signature_wanted(0xFFFFFFFF, 0));
}

// On random grids (full spread, near-uniform, and a grid against a nudged copy): the distance
// with the scales worked out once is the plain definition's (in doubles), and the low bands
// of two grids never lie further apart than 16 x their distance, which the grouping relies on
// to skip pairs.
TEST(PictureSignature, ScaledDistanceAndLowBandsBound) {
  const std::uint32_t seed = 4242;
  std::mt19937 rng(seed);
  SCOPED_TRACE(seed);
  auto plain = [](const PictureSignature& a, const PictureSignature& b) {
    auto z = [](const PictureSignature& g) {
      double mean = 0, var = 0;
      for (auto v : g.v) mean += v;
      mean /= 256;
      for (auto v : g.v) var += (v - mean) * (v - mean);
      const double spread = std::max(std::sqrt(var / 256), 8.0);
      std::vector<double> out;
      for (auto v : g.v) out.push_back((v - mean) / spread);
      return out;
    };
    const auto x = z(a), y = z(b);
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += (x[i] - y[i]) * (x[i] - y[i]);
    return std::sqrt(sum / 256);
  };
  for (int round = 0; round < 300; ++round) {
    PictureSignature a, b;
    const int kind = round % 3;
    const int level = static_cast<int>(rng() % 200) + 20;
    for (std::size_t i = 0; i < 256; ++i) {
      const int wide = static_cast<int>(rng() % 256), faint = level + static_cast<int>(rng() % 5);
      a.v[i] = static_cast<std::uint8_t>(kind == 0 ? wide : faint);
      b.v[i] = kind == 2
                   ? static_cast<std::uint8_t>(std::clamp(a.v[i] + int(rng() % 7) - 3, 0, 255))
                   : static_cast<std::uint8_t>(kind == 0 ? rng() % 256 : level + rng() % 5);
    }
    const auto sa = signature_scale(a), sb = signature_scale(b);
    const float d = signature_distance(a, sa, b, sb);
    EXPECT_NEAR(d, plain(a, b), 1e-4) << "round " << round;
    EXPECT_EQ(d, signature_distance(a, b));
    const auto la = signature_low_bands(a, sa), lb = signature_low_bands(b, sb);
    double low = 0;
    for (std::size_t k = 0; k < la.size(); ++k) low += (la[k] - lb[k]) * (la[k] - lb[k]);
    EXPECT_LE(std::sqrt(low), 16.0 * d * 1.0001 + 1e-4) << "round " << round;
  }
}

}  // namespace
}  // namespace zeph_core::hash
