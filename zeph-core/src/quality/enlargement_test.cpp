#include "quality/enlargement.h"

#include <filesystem>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zeph_core::quality
