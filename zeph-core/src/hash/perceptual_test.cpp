#include "hash/perceptual.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "decode/analysis.h"

namespace zeph_core::hash {
namespace {

using decode::DecodedImage;
using decode::PixelLayout;

// A 640 x 480 RGB picture painted gray by `value(x, y)`; it is analysed at 256 x 192, so the
// golden values below also pin the analysis resizer.
decode::Analysis analysed(const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value) {
  DecodedImage img;
  img.width = 640;
  img.height = 480;
  img.layout = PixelLayout::Rgb8;
  img.u8.resize(img.sample_count());
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t v = value(x, y);
      std::uint8_t* px = &img.u8[(static_cast<std::size_t>(y) * img.width + x) * 3];
      px[0] = px[1] = px[2] = v;
    }
  auto a = decode::analyse_picture(img);
  EXPECT_TRUE(a.has_value());
  return *a;
}

std::uint8_t ramp(std::uint32_t x, std::uint32_t) {
  return static_cast<std::uint8_t>(x * 255 / 639);
}
std::uint8_t mirrored_ramp(std::uint32_t x, std::uint32_t y) {
  return ramp(639 - x, y);
}
std::uint8_t black(std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint8_t checkerboard(std::uint32_t x, std::uint32_t y) {
  return ((x / 80 + y / 80) % 2) ? 255 : 0;
}
std::uint8_t off_centre_disc(std::uint32_t x, std::uint32_t y) {
  const double dx = static_cast<double>(x) - 220.0, dy = static_cast<double>(y) - 190.0;
  return dx * dx + dy * dy <= 110.0 * 110.0 ? 230 : 20;
}

TEST(PerceptualHashes, GoldenValues) {
  struct Golden {
    const char* name;
    std::uint8_t (*paint)(std::uint32_t, std::uint32_t);
    std::uint64_t dhash, phash;
  };
  const Golden goldens[] = {
      {"horizontal ramp", ramp, 0xffffffffffffffffull, 0x7c787c7878787805ull},
      {"mirrored ramp", mirrored_ramp, 0x0000000000000000ull, 0xd0c2d2d2d2d2d2afull},
      {"all black", black, 0, 0},
      {"checkerboard", checkerboard, 0x5aa5a55aa55a5aa5ull, 0xbb0555f2552c45abull},
      {"off-centre disc", off_centre_disc, 0x0000060707070702ull, 0xe31c1b03dc9c63e3ull},
  };
  for (const Golden& g : goldens) {
    const auto a = analysed(g.paint);
    const std::uint64_t d = compute_dhash(*a.image), p = compute_phash(*a.image);
    const std::string why =
        std::string(g.name) +
        ": hash changed. Every dHash/pHash cached by earlier runs would be invalidated; "
        "restore the resizer/hash arithmetic or bump the hash algorithm version.";
    EXPECT_EQ(d, g.dhash) << why << " dhash=0x" << std::hex << d;
    EXPECT_EQ(p, g.phash) << why << " phash=0x" << std::hex << p;
  }
}

TEST(PerceptualHashes, RampAndBlackProperties) {
  // Brightness rising left to right sets every dHash bit; the mirror sets none.
  EXPECT_EQ(compute_dhash(*analysed(ramp).image), ~std::uint64_t{0});
  EXPECT_EQ(compute_dhash(*analysed(mirrored_ramp).image), 0u);
  // All coefficients of black are 0: the median is 0 and none exceeds it.
  EXPECT_EQ(compute_phash(*analysed(black).image), 0u);
}

TEST(PerceptualHashes, BitOrderFollowsTheGrid) {
  // Left half dark, right half bright (9 x 8 input after resize): only column 3/4 rises, in
  // every row, so bit 8y + x is set for the crossing column x in each row y.
  decode::AnalysisImage img;
  img.width = 9;
  img.height = 8;
  img.pixels.assign(72, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 5; x < 9; ++x) img.pixels[y * 9 + x] = 200;
  std::uint64_t want = 0;
  for (int y = 0; y < 8; ++y) want |= std::uint64_t{1} << (8 * y + 4);
  EXPECT_EQ(compute_dhash(img), want);

  // A top-bright, bottom-dark picture puts its energy in the first DCT column (u = 0); the
  // vertical frequencies v = 1, 3, ... are positive, so bits 8v + 0 show up in the hash.
  decode::AnalysisImage tb;
  tb.width = 32;
  tb.height = 32;
  tb.pixels.assign(32 * 32, 0);
  for (int i = 0; i < 16 * 32; ++i) tb.pixels[i] = 255;
  const std::uint64_t p = compute_phash(tb);
  EXPECT_TRUE(p & 1u) << std::hex << p;                        // DC above the median
  EXPECT_TRUE(p & (std::uint64_t{1} << 8)) << std::hex << p;   // v = 1, u = 0
  EXPECT_FALSE(p & (std::uint64_t{1} << 1)) << std::hex << p;  // u = 1 carries nothing
}

TEST(PerceptualHashes, OnePixelImageHashes) {
  decode::AnalysisImage one;
  one.width = 1;
  one.height = 1;
  one.pixels = {128};
  EXPECT_EQ(compute_dhash(one), 0u);
  // Resizing gives a flat 32 x 32 picture: DC is far above the median of the other (near-zero)
  // coefficients.
  EXPECT_TRUE(compute_phash(one) & 1u);
}

TEST(ColorsDiffer, QuadrantThreshold) {
  auto colors = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::size_t quadrant,
                   std::uint8_t mean) {
    cache::AvgColors c;
    c.v.fill(100);
    c.v[0] = c.v[1] = c.v[2] = mean;
    c.v[3 + quadrant * 3] = r;
    c.v[4 + quadrant * 3] = g;
    c.v[5 + quadrant * 3] = b;
    return c;
  };
  const auto base = colors(100, 100, 100, 0, 100);
  struct Case {
    cache::AvgColors other;
    bool differ;
  };
  const Case cases[] = {
      {colors(140, 140, 117, 0, 100), true},   // d = 97
      {colors(140, 140, 116, 0, 100), false},  // d = 96
      {colors(140, 140, 117, 3, 100), true},   // the last quadrant counts too
      {colors(60, 60, 83, 2, 100), true},      // differences are absolute
      {colors(100, 100, 100, 0, 0), false},    // the overall mean is not compared
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colors_differ(base, c.other), c.differ);
    EXPECT_EQ(colors_differ(c.other, base), c.differ);
  }
}

}  // namespace
}  // namespace zeph_core::hash
