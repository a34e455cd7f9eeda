#include "quality/enlargement.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace zeph_core::quality {
namespace {

// A photo-like picture and the same picture enlarged twice by nearest neighbour.
struct EnlargedPair {
  zeph_testing::TempDir dir;
  SeenFile larger, smaller;
  EnlargedPair() {
    const auto small = zeph_testing::photo_like(160, 120);
    zeph_testing::Picture big = zeph_testing::blank(320, 240);
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 320; ++x)
        for (unsigned c = 0; c < 3; ++c)
          big.pixels[(std::size_t{y} * 320 + x) * 3 + c] =
              small.pixels[(std::size_t{y / 2} * 160 + x / 2) * 3 + c];
    smaller = {dir.write("small.jpg", zeph_testing::encode_jpeg(small, {.quality = 92})), 160, 120};
    larger = {dir.write("big.jpg", zeph_testing::encode_jpeg(big, {.quality = 60})), 320, 240};
  }
};

void expect_same(const EnlargementLook& a, const EnlargementLook& b) {
  EXPECT_EQ(a.box_pixels, b.box_pixels);
  EXPECT_EQ(a.smaller_box_pixels, b.smaller_box_pixels);
  ASSERT_EQ(a.detail_ratio.has_value(), b.detail_ratio.has_value());
  if (a.detail_ratio) {
    EXPECT_DOUBLE_EQ(*a.detail_ratio, *b.detail_ratio);
  }
}

TEST(EnlargementLook, LooksOfOneGroupDecodeEachPictureOnceAndAnswerAsAFreshLook) {
  EnlargedPair pair;
  const auto fresh = look_for_enlargement(pair.larger, pair.smaller);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->detail_ratio);
  EXPECT_LT(*fresh->detail_ratio, kEnlargedDetailRatio);

  SeenPictures seen;
  const auto first = look_for_enlargement(pair.larger, pair.smaller, seen);
  ASSERT_TRUE(first);
  expect_same(*first, *fresh);
  // With the files gone, only the pictures already decoded can answer.
  std::filesystem::remove(pair.larger.path);
  std::filesystem::remove(pair.smaller.path);
  const auto again = look_for_enlargement(pair.larger, pair.smaller, seen);
  ASSERT_TRUE(again);
  expect_same(*again, *fresh);
  EXPECT_FALSE(look_for_enlargement(pair.larger, pair.smaller));
}

// A picture of sharp edges and the same enlarged by half, on its own or inside a grey frame.
struct EdgesPair {
  zeph_testing::TempDir dir;
  SeenFile smaller, larger, framed;
  EdgesPair() {
    auto small = zeph_testing::tiles(600, 400);
    zeph_testing::Picture big = zeph_testing::blank(900, 600);
    zeph_testing::Picture shot = zeph_testing::solid(1280, 900, {40, 40, 40});
    const cv::Mat from(400, 600, CV_8UC3, small.pixels.data());
    cv::Mat to(600, 900, CV_8UC3, big.pixels.data());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_LINEAR);
    to.copyTo(cv::Mat(900, 1280, CV_8UC3, shot.pixels.data())(cv::Rect(190, 150, 900, 600)));
    const auto jpeg = [&](const char* name, const zeph_testing::Picture& p) {
      return SeenFile{dir.write(name, zeph_testing::encode_jpeg(p, {.quality = 92})), p.width,
                      p.height};
    };
    smaller = jpeg("photo.jpg", small);
    larger = jpeg("big.jpg", big);
    framed = jpeg("shot.jpg", shot);
  }
};

// JPEGs of light data without a frame are read in the windows the comparison needs, after a
// small decode that shows no frame; a framed one is decoded whole, where its box's edges lie
// exactly; JPEGs of much data are decoded whole. Each way finds the same enlargement.
TEST(EnlargementLook, LightUnframedJpegsAreReadInTheirWindowsOthersWhole) {
  EdgesPair pair;
  // These files carry about 1 bit a pixel: light below 8, not below the default bound.
  struct Case {
    const SeenFile* larger;
    double light_below;
    std::size_t decodes;
  } cases[] = {
      {&pair.larger, 8.0, 4},  // two small decodes, two windows
      {&pair.framed, 8.0, 4},  // its small decode and the whole; the smaller's two
      {&pair.larger, kWindowedBitsPerPixel, 2},  // both whole
      {&pair.framed, kWindowedBitsPerPixel, 2},
  };
  std::optional<double> ratio;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.larger->path.string() + " light below " + std::to_string(c.light_below));
    SeenPictures seen(c.light_below);
    const auto look = look_for_enlargement(*c.larger, pair.smaller, seen);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->box_pixels, 900u * 600u);
    EXPECT_EQ(look->smaller_box_pixels, 600u * 400u);
    ASSERT_TRUE(look->detail_ratio);
    EXPECT_LT(*look->detail_ratio, kEnlargedDetailRatio);
    if (!ratio) ratio = look->detail_ratio;
    EXPECT_NEAR(*look->detail_ratio, *ratio, 0.02);
    EXPECT_EQ(seen.decodes(), c.decodes);
  }
}

}  // namespace
}  // namespace zeph_core::quality
