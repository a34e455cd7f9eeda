/*
 * Cuts regions out of JPEGs with decode_jpeg_window_luma and compares them, sample by sample, with
 * the same region of the whole picture that seen_grey decodes. The pictures are encoded in memory,
 * written to a temporary directory and read back by path, since both decoders take a path. The
 * last test feeds regions and files that must be refused and checks how the error begins.
 */
#include "decode/jpeg_window.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "decode/seen_grey.h"
#include "testing/image_fixtures.h"
#include "testing/oriented_photo.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using exif::Orientation;

// The largest difference between the window and the same region of the whole picture.
int largest_difference(const DecodedImage& window, const DecodedImage& whole,
                       const PixelRegion& r) {
  int worst = 0;
  // The window is packed at r.width while the whole picture keeps its own row length, so each side
  // has its own index. For region {37, 29, 150, 121} of a 301 wide picture, window sample 0 meets
  // whole sample 29 * 301 + 37 = 8766.
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      worst =
          std::max(worst, std::abs(int(window.u8[std::size_t{y} * r.width + x]) -
                                   int(whole.u8[std::size_t{r.y + y} * whole.width + r.x + x])));
  return worst;
}

TEST(JpegWindow, EqualsTheSameRegionOfAWholeDecodeForEveryOrientation) {
  zeph_testing::TempDir dir;
  // Odd sides and a region off the block grid, with chroma subsampled as cameras write it.
  const auto seen = zeph_testing::photo_like(301, 203);
  // Columns 37 to 186 and rows 29 to 149: no side falls on a multiple of 8.
  const PixelRegion region{37, 29, 150, 121};
  for (int tag = 1; tag <= 8; ++tag) {
    const auto o = static_cast<Orientation>(tag);
    SCOPED_TRACE(tag);
    const auto path =
        dir.write("turned" + std::to_string(tag) + ".jpg", zeph_testing::tagged_jpeg(seen, o));
    const auto whole = seen_grey(path, 4096);
    ASSERT_TRUE(whole) << whole.error();
    // The seen size stays the same for tags that swap the sides too, so one region serves all
    // eight files.
    ASSERT_EQ(whole->width, 301u);
    ASSERT_EQ(whole->height, 203u);
    const auto window = decode_jpeg_window_luma(path, region);
    ASSERT_TRUE(window) << window.error();
    // Checked before the comparison, which indexes the samples by the region's size without a
    // bounds check.
    ASSERT_EQ(window->width, region.width);
    ASSERT_EQ(window->height, region.height);
    EXPECT_LE(largest_difference(*window, *whole, region), 1);
  }
}

TEST(JpegWindow, ProgressiveAndGreyPicturesAndRegionsAtTheEdges) {
  zeph_testing::TempDir dir;
  const auto colour = zeph_testing::photo_like(260, 190);
  // The regions cover the whole picture, its middle and its far edges: 201 + 59 = 260 and 150 + 40
  // = 190 end exactly at the last column and row.
  struct Case {
    const char* name;
    std::string bytes;
    PixelRegion region;
  } cases[] = {
      {"progressive.jpg",
       zeph_testing::encode_jpeg(colour, {.progressive = true}),
       {0, 0, 260, 190}},
      {"progressive_middle.jpg",
       zeph_testing::encode_jpeg(colour, {.progressive = true}),
       {45, 77, 130, 61}},
      {"bottom_right.jpg", zeph_testing::encode_jpeg(colour), {201, 150, 59, 40}},
      {"grey.jpg",
       zeph_testing::encode_jpeg(zeph_testing::gradient(260, 190, 1)),
       {3, 100, 17, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, c.bytes);
    const auto whole = seen_grey(path, 4096);
    ASSERT_TRUE(whole) << whole.error();
    const auto window = decode_jpeg_window_luma(path, c.region);
    ASSERT_TRUE(window) << window.error();
    EXPECT_LE(largest_difference(*window, *whole, c.region), 1);
  }
}

TEST(JpegWindow, RefusesWhatItCannotCut) {
  zeph_testing::TempDir dir;
  const auto picture = zeph_testing::photo_like(120, 80);
  const auto plain = dir.write("plain.jpg", zeph_testing::encode_jpeg(picture));
  const auto cmyk = dir.write("cmyk.jpg", zeph_testing::encode_jpeg(picture, {.cmyk = true}));
  const auto cut = dir.write("cut.jpg", zeph_testing::encode_jpeg(picture).substr(0, 900));
  struct Case {
    std::filesystem::path path;
    PixelRegion region;
  } cases[] = {
      {plain, {100, 0, 21, 10}},  // past the right side
      {plain, {0, 0, 0, 10}},     // empty
      {cmyk, {0, 0, 10, 10}},     // another colour space: the whole decode's job
      {cut, {0, 60, 10, 10}},     // data ends before the region
      {dir.path() / "missing.jpg", {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto window = decode_jpeg_window_luma(c.path, c.region);
    ASSERT_FALSE(window);
    // Only the prefix is compared, so the reason after it can be reworded freely.
    EXPECT_TRUE(window.error().starts_with("decode(window) failed ")) << window.error();
  }
}

}  // namespace
}  // namespace zeph_core::decode
