#include "commands/report_thumbs.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "decode/magic.h"
#include "preview/encode.h"
#include "preview/entry.h"
#include "testing/oriented_photo.h"
#include "testing/temp_dir.h"

namespace zeph_app::commands {
namespace {

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& bytes) {
  const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size());
  auto pic = zeph_core::decode::decode_by_magic(b);
  if (!pic) return {0, 0};
  return {pic->width, pic->height};
}

// A phone's portrait photo is stored as landscape pixels with an orientation tag: the report's
// thumbnails show it upright, also when the preview cache still holds the sideways thumbnail
// made for it before pictures were turned.
TEST(ReportThumbnails, TaggedPhotosAreUpright) {
  zeph_testing::TempDir dir;
  const auto seen = zeph_testing::lopsided(60, 90);
  const auto photo = dir.write(
      "IMG_0001.jpg", zeph_testing::tagged_jpeg(seen, zeph_core::exif::Orientation::Rotate90));
  const auto thumbs = dir / "thumbs";
  zeph_core::decode::DecodedImage sideways;
  sideways.width = 90;
  sideways.height = 60;
  sideways.u8.assign(90 * 60 * 3, 128);
  auto old = zeph_core::preview::encode_webp_lossless(sideways);
  ASSERT_TRUE(old);
  ASSERT_TRUE(zeph_core::preview::write_preview_entry(
      thumbs, zeph_core::preview::unturned_thumbnail_entry_name(photo, 320), "webp", *old));

  PreviewCacheThumbs source(thumbs);
  EXPECT_FALSE(source.cached(photo.string())) << "the sideways thumbnail is not served";
  const auto made = source.generate(photo.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(size_of(*made), std::make_pair(60u, 90u));
  const auto cached = source.cached(photo.string());
  ASSERT_TRUE(cached);
  EXPECT_EQ(size_of(*cached), std::make_pair(60u, 90u));
}

}  // namespace
}  // namespace zeph_app::commands
