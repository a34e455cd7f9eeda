/*
 * Checks picture analysis on small pictures built in memory, with expected numbers that can be
 * worked out by hand. The size rules are tested first on their own and then through
 * analyse_picture, which returns a gray raster and a set of average colours. Later tests pin down
 * the parts behind that result: averaging per quadrant, conversion of several pixel layouts to
 * 8-bit gray, refusal of unusable input, and the two resize filters. The tests share no state, so
 * they can run in any order.
 */
#include "decode/analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "decode/resize.h"

namespace zeph_core::decode {
namespace {

DecodedImage solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::Rgb8;
  // sample_count() depends on the size and layout, so those are set before the buffer is sized.
  img.u8.resize(img.sample_count());
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.u8[i * 3] = r;
    img.u8[i * 3 + 1] = g;
    img.u8[i * 3 + 2] = b;
  }
  return img;
}

// The raster only shrinks, to a long side of 256, and truncates; the colour picture is fitted to
// 64 in both directions and rounds. So 10 x 5 stays 10 x 5 as a raster but becomes 64 x 32 for
// colours.
TEST(AnalysisSizes, RasterAndColourFitFollowTheirOwnRules) {
  struct Case {
    std::uint32_t w, h, rw, rh, cw, ch;
  };
  const Case cases[] = {
      {200, 100, 200, 100, 64, 32},  // no raster resize; colours shrink
      {1, 1000, 1, 256, 1, 64},      // integer division, floor at 1
      {4000, 3000, 256, 192, 64, 48}, {256, 256, 256, 256, 64, 64},
      {257, 100, 256, 99, 64, 25},  // 100 * 256 / 257 = 99 (truncated); 100 * 64/257 = 24.9 -> 25
      {10, 5, 10, 5, 64, 32},       // small pictures are enlarged for colours only
      {1, 1, 1, 1, 64, 64},           {3, 1000, 1, 256, 1, 64},  // 3 * 256 / 1000 = 0 -> 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(analysis_raster_size(c.w, c.h), std::make_pair(c.rw, c.rh));
    EXPECT_EQ(colour_fit_size(c.w, c.h), std::make_pair(c.cw, c.ch));
  }
}

TEST(AnalysisSizes, AnalysedPicturesHaveThoseSizes) {
  DecodedImage camera;  // gray keeps the test fast under the sanitizers
  camera.width = 4000;
  camera.height = 3000;
  camera.layout = PixelLayout::Gray8;
  camera.u8.assign(camera.sample_count(), 99);
  const auto a = analyse_picture(camera);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->image->width, 256u);
  EXPECT_EQ(a->image->height, 192u);
  // The raster holds one gray byte per pixel, whatever the source layout.
  EXPECT_EQ(a->image->pixels.size(), 256u * 192u);
  const auto b = analyse_picture(solid_rgb(200, 100, 10, 20, 30));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->image->width, 200u);
  EXPECT_EQ(b->image->height, 100u);
}

TEST(AverageColors, QuadrantsOfTheColourPicture) {
  // 200 x 100: colour picture 64 x 32, quadrants 32 x 16, each painted its own colour.
  DecodedImage img = solid_rgb(200, 100, 0, 0, 0);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      // The colour changes at x = 100 and y = 50, which scale to column 32 and row 16 of the
      // colour picture, exactly on the quadrant borders.
      std::uint8_t* px = &img.u8[(y * 200 + x) * 3];
      const bool right = x >= 100, bottom = y >= 50;
      px[0] = right ? 200 : 40;
      px[1] = bottom ? 180 : 60;
      px[2] = 90;
    }
  const auto a = analyse_picture(img);
  ASSERT_TRUE(a.has_value());
  // Five RGB triples: the whole picture, then top left, top right, bottom left and bottom right.
  // The whole-picture red is (40 + 200) / 2 = 120.
  const std::array<std::uint8_t, 15> want = {120, 120, 90,  40, 60,  90,  200, 60,
                                             90,  40,  180, 90, 200, 180, 90};
  EXPECT_EQ(a->colors.v, want);
}

TEST(AverageColors, OnePixelWidePictureHasEmptyRightQuadrants) {
  // 1 x 1000 gives a 1 x 64 colour picture: hw = 1, so quadrants 2 and 4 cover no column.
  const auto a = analyse_picture(solid_rgb(1, 1000, 50, 100, 150));
  ASSERT_TRUE(a.has_value());
  // A quadrant without pixels reports 0, 0, 0, while the whole-picture mean stays 50, 100, 150.
  const std::array<std::uint8_t, 15> want = {50, 100, 150, 50,  100, 150, 0, 0,
                                             0,  50,  100, 150, 0,   0,   0};
  EXPECT_EQ(a->colors.v, want);
}

TEST(AverageColors, MeansTruncate) {
  // 2 x 1 RGB: pixels (1, 0, 255) and (2, 255, 0): means (1, 127, 127).
  const std::uint8_t rgb[] = {1, 0, 255, 2, 255, 0};
  // Called directly, so no resize touches the input: red is 3 / 2 = 1.5, cut to 1, and green and
  // blue are 127.5, cut to 127.
  const auto c = average_colors(rgb, 2, 1);
  EXPECT_EQ(c.v[0], 1);
  EXPECT_EQ(c.v[1], 127);
  EXPECT_EQ(c.v[2], 127);
}

TEST(AnalysisRaster, GrayConversionAndLayouts) {
  // Pure colours through the luma weights, rounded to nearest.
  struct Case {
    std::uint8_t r, g, b, gray;
  };
  // The pure colours give 54 + 182 + 18 = 254 but white must give 255, so the weighted channels
  // have to be summed before rounding.
  const Case cases[] = {{255, 0, 0, 54},      {0, 255, 0, 182}, {0, 0, 255, 18},
                        {255, 255, 255, 255}, {0, 0, 0, 0},     {100, 100, 100, 100}};
  for (const Case& c : cases) {
    // A 3 x 2 picture is below the raster limit, so pixels[0] shows the conversion alone.
    const auto a = analyse_picture(solid_rgb(3, 2, c.r, c.g, c.b));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->image->pixels[0], c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }

  // Gray keeps its values; alpha is ignored; 16-bit and float reach 8 bits.
  DecodedImage ga;
  ga.width = 2;
  ga.height = 1;
  ga.layout = PixelLayout::GrayAlpha8;
  // The first pixel has alpha 0 and must still come out as 77.
  ga.u8 = {77, 0, 200, 255};
  auto a = analyse_picture(ga);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->image->pixels, (std::vector<std::uint8_t>{77, 200}));

  DecodedImage g16;
  g16.width = 3;
  g16.height = 1;
  g16.layout = PixelLayout::Gray16;
  g16.u16 = {0, 65535, 32896};  // 32896 * 255 / 65535 = 128.0
  a = analyse_picture(g16);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->image->pixels, (std::vector<std::uint8_t>{0, 255, 128}));

  DecodedImage f;
  f.width = 4;
  f.height = 1;
  f.layout = PixelLayout::RgbaF32;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Four RGBA pixels: 1.0 gives 255 despite alpha 0, -3 clamps to 0, NaN becomes 0, and 0.5 * 255
  // = 127.5 rounds to 128.
  f.f32 = {1, 1, 1, 0, -3, -3, -3, 1, nan, nan, nan, 1, 0.5f, 0.5f, 0.5f, 0};
  a = analyse_picture(f);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

TEST(AnalysisRaster, RefusesPicturesWithoutPixelsOrWithShortBuffers) {
  DecodedImage empty;
  EXPECT_FALSE(analyse_picture(empty).has_value());
  DecodedImage short_buffer = solid_rgb(10, 10, 1, 2, 3);
  // 10 x 10 RGB needs 300 samples; a buffer just one short must already be refused.
  short_buffer.u8.resize(299);
  EXPECT_FALSE(analyse_picture(short_buffer).has_value());
}

TEST(Resize, AreaAverageOfTwoColoursAndBilinearEnlargement) {
  // 4 x 1 gray 0, 0, 200, 200 halved: each output averages its two source pixels.
  const std::uint8_t row[] = {0, 100, 200, 255};
  EXPECT_EQ(resize_u8(row, 4, 1, 1, 1, 2, 1, ResizeFilter::AreaAverage),
            (std::vector<std::uint8_t>{50, 228}));  // 227.5 rounds up
  // 3 -> 2: output 0 covers [0, 1.5): (0 * 1 + 100 * 0.5) / 1.5 = 33.3
  EXPECT_EQ(resize_u8(row, 3, 1, 1, 1, 2, 1, ResizeFilter::AreaAverage),
            (std::vector<std::uint8_t>{33, 167}));
  // Enlarging 2 -> 4 interpolates: centres at 0.25, 0.75, 1.25, 1.75 of the source.
  const std::uint8_t two[] = {0, 200};
  // The source centres lie at 0.5 and 1.5, so the outer outputs take the edge values and 0.75
  // gives 200 * 0.25 = 50.
  EXPECT_EQ(resize_u8(two, 2, 1, 1, 1, 4, 1, ResizeFilter::AreaAverage),
            (std::vector<std::uint8_t>{0, 50, 150, 200}));
  // Same size is the identity for both filters.
  EXPECT_EQ(resize_u8(row, 4, 1, 1, 1, 4, 1, ResizeFilter::Triangle),
            (std::vector<std::uint8_t>(row, row + 4)));
}

TEST(Resize, TriangleUsesOnlyTheRequestedChannels) {
  // RGBA source, alpha ignored: a solid picture stays solid at any size.
  std::vector<std::uint8_t> rgba(7 * 5 * 4);
  for (std::size_t i = 0; i < 35; ++i) {
    rgba[i * 4] = 10;
    rgba[i * 4 + 1] = 20;
    rgba[i * 4 + 2] = 30;
    // Alpha differs in every pixel, so any leak into the colours would break the solid result.
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(i);
  }
  // Reads 3 of 4 channels and goes from 7 x 5 to 3 x 9, shrinking the width while enlarging the
  // height.
  const auto out = resize_u8(rgba.data(), 7, 5, 4, 3, 3, 9, ResizeFilter::Triangle);
  ASSERT_EQ(out.size(), 3u * 9u * 3u);
  for (std::size_t i = 0; i < 27; ++i) ASSERT_EQ(out[i * 3 + 0], 10);
  for (std::size_t i = 0; i < 27; ++i) ASSERT_EQ(out[i * 3 + 2], 30);
}

}  // namespace
}  // namespace zeph_core::decode
