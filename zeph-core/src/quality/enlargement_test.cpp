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
    larger = {dir.write("big.jpg", zeph_testing::encode_jpeg(big, {.quality = 92})), 320, 240};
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

// A photo and a screenshot of it: the photo enlarged by half inside a grey frame, both JPEGs
// larger than the decode their boxes are found on.
struct FramedPair {
  zeph_testing::TempDir dir;
  SeenFile larger, smaller;
  static constexpr std::uint32_t kLeft = 190, kTop = 150, kWidth = 900, kHeight = 600;
  FramedPair() {
    auto small = zeph_testing::photo_like(600, 400);
    zeph_testing::Picture shot = zeph_testing::solid(1280, 900, {40, 40, 40});
    cv::Mat from(400, 600, CV_8UC3, small.pixels.data());
    cv::Mat to(900, 1280, CV_8UC3, shot.pixels.data());
    cv::resize(from, to(cv::Rect(kLeft, kTop, kWidth, kHeight)), cv::Size(kWidth, kHeight), 0, 0,
               cv::INTER_LINEAR);
    smaller = {dir.write("photo.jpg", zeph_testing::encode_jpeg(small, {.quality = 92})), 600, 400};
    larger = {dir.write("shot.jpg", zeph_testing::encode_jpeg(shot, {.quality = 92})), 1280, 900};
  }
};

// The boxes come from small decodes and only the windows are decoded at full size; a framed
// picture whose frame settles it needs no windows.
TEST(EnlargementLook, FullSizeJpegsAreReadInPartAndAFrameThatSettlesSparesTheWindows) {
  FramedPair pair;
  const std::uint64_t box = std::uint64_t{FramedPair::kWidth} * FramedPair::kHeight;
  SeenPictures whole_look;
  const auto detail = look_for_enlargement(pair.larger, pair.smaller, whole_look);
  ASSERT_TRUE(detail);
  // The box's edges lie within a few pixels of the frame's.
  EXPECT_NEAR(double(detail->box_pixels), double(box), box * 0.01);
  EXPECT_EQ(detail->smaller_box_pixels, 600u * 400u);
  ASSERT_TRUE(detail->detail_ratio);
  EXPECT_LT(*detail->detail_ratio, kEnlargedDetailRatio);
  EXPECT_EQ(whole_look.decodes(), 4u);  // two small pictures, two windows

  SeenPictures framed_look;
  const auto framed =
      look_for_enlargement(pair.larger, pair.smaller, framed_look, LookFor::UnframedDetail);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->box_pixels, detail->box_pixels);
  EXPECT_FALSE(framed->detail_ratio);
  EXPECT_EQ(framed_look.decodes(), 2u);  // the small pictures alone
}

}  // namespace
}  // namespace zeph_core::quality
