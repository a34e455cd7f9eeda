#include "preview/generate.h"

#include <gtest/gtest.h>

#include "decode/area_fit.h"
#include "decode/decode_image.h"
#include "decode/magic.h"
#include "preview/encode.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/picture_look.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

using zeph_testing::TempDir;

std::pair<std::uint32_t, std::uint32_t> size_of(const Bytes& bytes) {
  auto pic = decode::decode_by_magic(bytes);
  if (!pic) return {0, 0};
  return {pic->width, pic->height};
}

bool is_webp(const Bytes& b) {
  return b.size() > 12 && std::string(b.begin(), b.begin() + 4) == "RIFF";
}

TEST(GenerateThumbnail, SmallPngIsNotEnlarged) {
  TempDir dir;
  auto photo = dir.write("small.png", zeph_testing::encode_png(zeph_testing::gradient(200, 150)));
  zeph_testing::LogCapture log;
  auto thumb = generate_thumbnail(photo, 320);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_TRUE(is_webp(*thumb));
  EXPECT_EQ(size_of(*thumb), std::make_pair(200u, 150u));
  EXPECT_TRUE(log.contains("thumb-source: full-decode " + photo.string()));
}

TEST(GenerateThumbnail, LargeJpegFitsBucket) {
  TempDir dir;
  auto photo = dir.write(
      "big.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(4000, 3000), {.quality = 50}));
  zeph_testing::LogCapture log;
  auto thumb = generate_thumbnail(photo, 320);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(size_of(*thumb), std::make_pair(320u, 240u));
  EXPECT_TRUE(log.contains("thumb-source: scaled-jpeg " + photo.string()));
}

TEST(GenerateThumbnail, ExifThumbnailServesOnlyBucketsItReaches) {
  TempDir dir;
  const std::string exif = zeph_testing::encode_jpeg(zeph_testing::disc(160, 120));
  auto photo = dir.write(
      "exif.jpg",
      zeph_testing::with_segment(zeph_testing::encode_jpeg(zeph_testing::gradient(1200, 900)),
                                 zeph_testing::exif_app1(exif)));
  {
    zeph_testing::LogCapture log;
    auto thumb = generate_thumbnail(photo, 320);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(size_of(*thumb), std::make_pair(160u, 120u));
    EXPECT_TRUE(log.contains("thumb-source: embedded-jpeg " + photo.string() + " 160x120 in "));
  }
  {
    zeph_testing::LogCapture log;
    auto thumb = generate_thumbnail(photo, 512);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(size_of(*thumb), std::make_pair(512u, 384u));
    EXPECT_TRUE(log.contains("thumb-source: scaled-jpeg " + photo.string()));
    EXPECT_FALSE(log.contains("embedded-jpeg"));
  }
}

TEST(GenerateThumbnail, DecodeErrorPassesThrough) {
  TempDir dir;
  auto photo = dir.write("broken.png", "not a picture");
  auto thumb = generate_thumbnail(photo, 320);
  ASSERT_FALSE(thumb);
  EXPECT_EQ(thumb.error().rfind("decode failed ", 0), 0u) << thumb.error();
}

TEST(GenerateFullPreview, JpegFitsIn2560) {
  TempDir dir;
  auto photo = dir.write(
      "wide.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(3000, 1500), {.quality = 50}));
  auto full = generate_full_preview(photo);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)[0], 0xFF);
  EXPECT_EQ((*full)[1], 0xD8);
  EXPECT_EQ(size_of(*full), std::make_pair(2560u, 1280u));
}

TEST(GeneratePreview, JpegLooksLikeTheFullDecodePath) {
  // A JPEG preview decodes with DCT scaling; it must look like the full decode shrunk to the
  // same size. Thumbnails are lossless; the full preview carries its own JPEG error.
  struct Case {
    std::uint32_t w, h, bucket;  // bucket 0: the full-size preview
    double mean_tol, block_tol;
  };
  TempDir dir;
  for (const auto& c : std::vector<Case>{
           {2400, 1800, 1024, 1.0, 3.0}, {1800, 2400, 512, 1.0, 3.0}, {5200, 2000, 0, 2.0, 5.0}}) {
    const std::string label = fmt::format("{}x{} bucket {}", c.w, c.h, c.bucket);
    auto photo = dir.write("look.jpg", zeph_testing::encode_jpeg(zeph_testing::tiles(c.w, c.h)));
    auto bytes = c.bucket ? generate_thumbnail(photo, c.bucket) : generate_full_preview(photo);
    ASSERT_TRUE(bytes) << bytes.error() << " " << label;
    auto shown = decode::decode_by_magic(*bytes);
    ASSERT_TRUE(shown) << label;
    auto full = decode::decode_image(photo);
    ASSERT_TRUE(full) << full.error();
    const auto [w, h] = decode::fit_size(c.w, c.h, c.bucket ? c.bucket : kFullPreviewSide);
    EXPECT_EQ(zeph_testing::look_difference(*shown, decode::area_resize(*full, w, h), c.mean_tol,
                                            c.block_tol),
              "")
        << label;
  }
}

TEST(GenerateFullPreview, SmallExifThumbnailIsNotUsed) {
  TempDir dir;
  const std::string exif = zeph_testing::encode_jpeg(zeph_testing::disc(640, 480));
  auto photo = dir.write(
      "exif.jpg",
      zeph_testing::with_segment(zeph_testing::encode_jpeg(zeph_testing::gradient(1400, 1000)),
                                 zeph_testing::exif_app1(exif)));
  zeph_testing::LogCapture log;
  auto full = generate_full_preview(photo);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(size_of(*full), std::make_pair(1400u, 1000u));
  EXPECT_FALSE(log.contains("full-source:"));
}

TEST(Encode, SixteenBitAndAlphaPicturesBecomeEightBit) {
  decode::DecodedImage pic;
  pic.width = 2, pic.height = 1, pic.layout = decode::PixelLayout::Rgba16;
  pic.u16 = {65535, 0, 32768, 65535, 0, 65535, 0, 0};
  auto rgba = to_8bit_rgb(pic, true);
  EXPECT_EQ(rgba.layout, decode::PixelLayout::Rgba8);
  EXPECT_EQ(rgba.u8, (std::vector<std::uint8_t>{255, 0, 128, 255, 0, 255, 0, 0}));
  auto rgb = to_8bit_rgb(pic, false);
  EXPECT_EQ(rgb.u8, (std::vector<std::uint8_t>{255, 0, 128, 0, 255, 0}));
  ASSERT_TRUE(encode_webp_lossless(pic));
  ASSERT_TRUE(encode_jpeg(pic, 85));
}

}  // namespace
}  // namespace zeph_core::preview
