/*
 * Runs the generators on photos built in memory and written to temporary folders, then decodes the
 * resulting bytes to check size and look. Which source was used is read from the captured debug
 * log, so the wording of those log lines is part of what is tested. Later tests compare previews
 * and analysis images with the upright picture for each orientation tag, by block means rather
 * than by exact pixels, as the encodings and sizes differ. The last test covers the conversion to
 * 8 bits that the encoders depend on.
 */
#include "preview/generate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "decode/analysis.h"
#include "decode/analysis_cache.h"
#include "decode/area_fit.h"
#include "decode/decode_image.h"
#include "decode/magic.h"
#include "preview/encode.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/oriented_photo.h"
#include "testing/picture_look.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

using zeph_testing::TempDir;

// Undecodable bytes give 0x0, so a size check fails with a readable message instead of
// dereferencing an empty result.
std::pair<std::uint32_t, std::uint32_t> size_of(const Bytes& bytes) {
  auto pic = decode::decode_by_magic(bytes);
  if (!pic) return {0, 0};
  return {pic->width, pic->height};
}

bool is_webp(const Bytes& b) {
  // The length test comes first, so the four-byte range stays inside the buffer. The first four
  // bytes are enough to tell WebP from the JPEG fallback.
  return b.size() > 12 && std::string(b.begin(), b.begin() + 4) == "RIFF";
}

TEST(GenerateThumbnail, SmallPngIsNotEnlarged) {
  TempDir dir;
  // The long side of 200 is under the bucket of 320, so the size must come through unchanged. The
  // file offers no embedded picture and has no JPEG extension, which leaves the full decode as its
  // source.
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
  // The long side goes from 4000 to 320, and 3000 * 320 / 4000 gives 240.
  EXPECT_EQ(size_of(*thumb), std::make_pair(320u, 240u));
  EXPECT_TRUE(log.contains("thumb-source: scaled-jpeg " + photo.string()));
}

TEST(GenerateThumbnail, ExifThumbnailServesOnlyBucketsItReaches) {
  TempDir dir;
  // The long side of 160 exactly meets the limit for bucket 320, max(320 / 2, 64) = 160, so the
  // thumbnail serves there at its own size. Bucket 512 asks for 256, so the photo is decoded
  // instead and 1200x900 becomes 512x384.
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
    // A second capture in its own scope holds only this call's lines; with one shared capture the
    // embedded-jpeg line of the first call would break the last check.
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
  // The .png name keeps the file off the JPEG path, so the error comes from decode_image and must
  // arrive without a prefix added by the generator.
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
  // FF D8 opens a JPEG stream, which shows that the preferred encoder was used and not the WebP
  // fallback.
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
  // The cases cover landscape, portrait and the full-size preview. Each picture is larger than its
  // target, so each one is really shrunk, and the last has wider tolerances for its JPEG encoding.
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
    // The reference is the full decode shrunk to the size fit_size gives for the same side, so
    // both pictures are compared at the dimensions the preview should have.
    const auto [w, h] = decode::fit_size(c.w, c.h, c.bucket ? c.bucket : kFullPreviewSide);
    EXPECT_EQ(zeph_testing::look_difference(*shown, decode::area_resize(*full, w, h), c.mean_tol,
                                            c.block_tol),
              "")
        << label;
  }
}

TEST(GenerateFullPreview, SmallExifThumbnailIsNotUsed) {
  TempDir dir;
  // A long side of 640 would serve any thumbnail bucket, but it is below the 1280 a full-size
  // preview asks for, so the photo itself must be decoded. At 1400x1000 it already fits 2560 and
  // keeps its size.
  const std::string exif = zeph_testing::encode_jpeg(zeph_testing::disc(640, 480));
  auto photo = dir.write(
      "exif.jpg",
      zeph_testing::with_segment(zeph_testing::encode_jpeg(zeph_testing::gradient(1400, 1000)),
                                 zeph_testing::exif_app1(exif)));
  zeph_testing::LogCapture log;
  auto full = generate_full_preview(photo);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(size_of(*full), std::make_pair(1400u, 1000u));
  // Only the embedded sources log a "full-source:" line, so its absence shows that neither was
  // taken.
  EXPECT_FALSE(log.contains("full-source:"));
}

// ---- pictures as they are seen ----------------------------------------------------------

decode::DecodedImage as_image(const zeph_testing::Picture& p) {
  decode::DecodedImage img;
  img.width = p.width;
  img.height = p.height;
  img.layout = p.channels == 4 ? decode::PixelLayout::Rgba8 : decode::PixelLayout::Rgb8;
  img.u8 = p.pixels;
  return img;
}

// The analysis samples are wrapped as one 8-bit gray channel, so looks_apart can compare them like
// any other picture.
decode::DecodedImage as_image(const decode::AnalysisImage& a) {
  decode::DecodedImage img;
  img.width = a.width;
  img.height = a.height;
  img.layout = decode::PixelLayout::Gray8;
  img.u8 = a.pixels;
  return img;
}

// Empty when the two pictures are both portrait or both landscape and their 8 x 8 block means
// agree within `tol` sample levels, whatever their sizes; otherwise what differs first.
std::string looks_apart(const decode::DecodedImage& a, const decode::DecodedImage& b, double tol) {
  // A square picture counts as landscape here, because only width < height is portrait.
  if ((a.width < a.height) != (b.width < b.height))
    return fmt::format("{}x{} against {}x{}", a.width, a.height, b.width, b.height);
  const auto la = zeph_testing::look_of(a), lb = zeph_testing::look_of(b);
  // Blocks are numbered row by row, so the message gives column k % 8 and row k / 8: k = 19 is
  // block 3,2.
  for (std::size_t k = 0; k < 64; ++k)
    for (unsigned c = 0; c < 3; ++c)
      if (std::abs(la.blocks[k][c] - lb.blocks[k][c]) > tol)
        return fmt::format("block {},{} channel {}: {:.1f} against {:.1f}", k % 8, k / 8, c,
                           la.blocks[k][c], lb.blocks[k][c]);
  return "";
}

// A camera held on its side stores the picture turned and says so in the EXIF orientation
// tag: the analysis image and its colours, the thumbnail and the full-size preview all show
// the picture as seen, from the photo itself and from its EXIF thumbnail alike.
TEST(PicturesAsSeen, EveryOrientationTagOfAJpeg) {
  // The picture is portrait, so a missed quarter turn already shows in width and height; half
  // turns and mirrorings leave the size alone and are caught only by the block comparison.
  const auto seen = zeph_testing::lopsided(240, 360);
  const decode::DecodedImage seen_image = as_image(seen);
  const auto expected = decode::analyse_picture(seen_image);
  ASSERT_TRUE(expected);
  TempDir dir;
  // With 0 the photo is expected to be the source throughout. A thumbnail of 180 passes the 160
  // that bucket 320 asks for but not the 1280 of the full-size preview, so that one still comes
  // from the photo.
  for (std::uint32_t thumbnail : {0u, 180u}) {  // 180: half the long side
    // The EXIF orientation tag has exactly the values 1 to 8; 1 needs no turning and serves as the
    // plain case.
    for (std::uint8_t v = 1; v <= 8; ++v) {
      const auto o = static_cast<exif::Orientation>(v);
      SCOPED_TRACE(fmt::format("orientation {}, EXIF thumbnail {}", v, thumbnail));
      // Both loop values go into the name, so each case has a path of its own.
      const auto photo =
          dir.write(fmt::format("o{}-t{}.jpg", v, thumbnail),
                    zeph_testing::tagged_jpeg(seen, o, {.thumbnail_side = thumbnail}));

      auto analysis = decode::decode_for_analysis(photo);
      ASSERT_TRUE(analysis) << analysis.error();
      // The expected side is the analysis of the upright picture itself, so a turn left out, or
      // done twice, shows as a difference.
      EXPECT_EQ(looks_apart(as_image(*analysis->image), as_image(*expected->image), 12), "");
      for (std::size_t i = 0; i < expected->colors.v.size(); ++i)
        EXPECT_NEAR(analysis->colors.v[i], expected->colors.v[i], 12) << "colour " << i;

      auto thumb = generate_thumbnail(photo, 320);
      ASSERT_TRUE(thumb) << thumb.error();
      auto thumb_image = decode::decode_by_magic(*thumb);
      ASSERT_TRUE(thumb_image);
      // The size tells the source: the embedded 120x180 is not enlarged, while the photo's 240x360
      // shrinks to 320 high and 240 * 320 / 360 = 213 wide.
      EXPECT_EQ(std::make_pair(thumb_image->width, thumb_image->height),
                thumbnail ? std::make_pair(120u, 180u) : std::make_pair(213u, 320u));
      EXPECT_EQ(looks_apart(*thumb_image, seen_image, 12), "");

      auto full = generate_full_preview(photo);
      ASSERT_TRUE(full) << full.error();
      auto full_image = decode::decode_by_magic(*full);
      ASSERT_TRUE(full_image);
      // 360 is well below 2560, so the full-size preview keeps the photo's own size once it is
      // upright.
      EXPECT_EQ(std::make_pair(full_image->width, full_image->height), std::make_pair(240u, 360u));
      EXPECT_EQ(looks_apart(*full_image, seen_image, 12), "");
    }
  }
}

// PNG (eXIf), WebP ("EXIF") and TIFF carry the tag too; HEIF keeps its own transforms.
TEST(PicturesAsSeen, PngWebpAndTiffTags) {
  // The long side of 180 fits bucket 320, so nothing is resized and the thumbnail must have
  // exactly the upright size.
  const auto seen = zeph_testing::lopsided(120, 180);
  const decode::DecodedImage seen_image = as_image(seen);
  TempDir dir;
  // Rotate90 and Transverse swap width and height while MirrorTopBottom keeps them; all three must
  // still end at 120x180.
  for (auto o : {exif::Orientation::Rotate90, exif::Orientation::Transverse,
                 exif::Orientation::MirrorTopBottom}) {
    const std::pair<const char*, std::string> files[] = {
        {"png", zeph_testing::tagged_png(seen, o)},
        {"webp", zeph_testing::tagged_webp(seen, o)},
        {"tif", zeph_testing::tagged_tiff(seen, o)},
    };
    for (const auto& [ext, bytes] : files) {
      SCOPED_TRACE(fmt::format("{} orientation {}", ext, static_cast<int>(o)));
      const auto photo = dir.write(fmt::format("o{}.{}", static_cast<int>(o), ext), bytes);
      auto thumb = generate_thumbnail(photo, 320);
      ASSERT_TRUE(thumb) << thumb.error();
      auto shown = decode::decode_by_magic(*thumb);
      ASSERT_TRUE(shown);
      EXPECT_EQ(std::make_pair(shown->width, shown->height), std::make_pair(120u, 180u));
      EXPECT_EQ(looks_apart(*shown, seen_image, 6), "");
      auto analysis = decode::decode_for_analysis(photo);
      ASSERT_TRUE(analysis) << analysis.error();
      EXPECT_EQ(std::make_pair(analysis->image->width, analysis->image->height),
                std::make_pair(120u, 180u));
    }
  }
}

TEST(Encode, SixteenBitAndAlphaPicturesBecomeEightBit) {
  decode::DecodedImage pic;
  pic.width = 2, pic.height = 1, pic.layout = decode::PixelLayout::Rgba16;
  // Two pixels of four samples each. A 16-bit level maps to 8 bits by dividing by 257 and
  // rounding: 65535 gives 255, and 32768 gives 127.5, which becomes 128.
  pic.u16 = {65535, 0, 32768, 65535, 0, 65535, 0, 0};
  auto rgba = to_8bit_rgb(pic, true);
  EXPECT_EQ(rgba.layout, decode::PixelLayout::Rgba8);
  EXPECT_EQ(rgba.u8, (std::vector<std::uint8_t>{255, 0, 128, 255, 0, 255, 0, 0}));
  // Passing false drops the alpha without blending: the second pixel has alpha 0, yet its colour
  // stays 0, 255, 0.
  auto rgb = to_8bit_rgb(pic, false);
  EXPECT_EQ(rgb.u8, (std::vector<std::uint8_t>{255, 0, 128, 0, 255, 0}));
  // Both encoders must take 16-bit pictures directly, since one that already fits its box reaches
  // them unconverted.
  ASSERT_TRUE(encode_webp_lossless(pic));
  ASSERT_TRUE(encode_jpeg(pic, 85));
}

}  // namespace
}  // namespace zeph_core::preview
