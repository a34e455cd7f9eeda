#include "decode/pixel_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/image_fixtures.h"
#include "testing/oriented_photo.h"
#include "testing/photo_folder.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using cache::PixelSize;
using zeph_testing::encode_jpeg;
using zeph_testing::photo_like;
using zeph_testing::with_segment;

}  // namespace
}  // namespace zeph_core::decode

namespace zeph_core::cache {
void PrintTo(const PixelSize& s, std::ostream* os) {
  *os << s.width << "x" << s.height << " \"" << s.format << "\"";
}
}  // namespace zeph_core::cache

namespace zeph_core::decode {
namespace {

std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// A BMP file header and an info header of `info` bytes (only the fields the reader uses).
std::string bmp_header(std::uint32_t info, std::int32_t w, std::int32_t h) {
  std::string b = "BM" + le32(0) + le32(0) + le32(54) + le32(info);
  if (info == 12)
    return b + le16(static_cast<std::uint16_t>(w)) + le16(static_cast<std::uint16_t>(h));
  return b + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h)) +
         std::string(28, '\0');
}

TEST(PixelSize, ReadFromTheHeaderOfEachFormat) {
  zeph_testing::TempDir dir;
  const auto pic = photo_like(64, 48);
  struct Case {
    std::string name;
    std::string bytes;
    PixelSize want;
  };
  std::vector<Case> cases = {
      // A resized copy that kept its original's EXIF pixel dimensions: the header decides.
      {"resized.jpg",
       with_segment(encode_jpeg(pic), zeph_testing::photo_detail::exif_segment(0, 1600, 1200)),
       {64, 48, "jpeg"}},
      {"progressive.jpg", encode_jpeg(pic, {.progressive = true}), {64, 48, "jpeg"}},
      // Metadata beyond the first read: the JPEG reader follows the file to its frame header.
      {"xmp.jpg",
       with_segment(encode_jpeg(pic), zeph_testing::xmp_app1(std::string(20000, ' '))),
       {64, 48, "jpeg"}},
      {"named.png", encode_jpeg(pic), {64, 48, "jpeg"}},  // the content, not the name
      {"a.png", zeph_testing::encode_png(pic), {64, 48, "png"}},
      {"a.webp", zeph_testing::encode_webp(pic), {64, 48, "webp"}},
      {"a.tif", zeph_testing::encode_tiff(pic), {64, 48, "tiff"}},
      {"a.gif", "GIF89a" + le16(300) + le16(200) + std::string(20, '\0'), {300, 200, "gif"}},
      {"down.bmp", bmp_header(40, 30, 20), {30, 20, "bmp"}},
      {"up.bmp", bmp_header(40, 30, -20), {30, 20, "bmp"}},
      {"core.bmp", bmp_header(12, 7, 5), {7, 5, "bmp"}},
      // Unknown: no format we read, a damaged or cut header, a zero side.
      {"noise.jpg", std::string(5000, 'x'), {}},
      {"cut.png", zeph_testing::encode_png(pic).substr(0, 20), {}},
      {"cut.jpg", encode_jpeg(pic).substr(0, 100), {}},
      {"empty.gif", "GIF89a" + le16(0) + le16(200), {}},
      {"zero.bmp", bmp_header(40, 0, 20), {}},
      {"empty.jpg", "", {}},
  };
  if (auto heic = zeph_testing::encode_heic(pic))
    cases.push_back({"a.heic", *heic, {64, 48, "heif"}});
  if (auto avif = zeph_testing::encode_avif(pic))
    cases.push_back({"a.avif", *avif, {64, 48, "avif"}});
  // The size as seen: an orientation tag's quarter turn exchanges the sides.
  using exif::Orientation;
  const std::pair<Orientation, std::string> seen_sizes[] = {{Orientation::Rotate90, "r90"},
                                                            {Orientation::Transverse, "t"},
                                                            {Orientation::Rotate180, "r180"},
                                                            {Orientation::MirrorLeftRight, "m"}};
  for (const auto& [o, name] : seen_sizes) {
    cases.push_back({name + ".jpg", zeph_testing::tagged_jpeg(pic, o), {64, 48, "jpeg"}});
    cases.push_back({name + ".png", zeph_testing::tagged_png(pic, o), {64, 48, "png"}});
    cases.push_back({name + ".tif", zeph_testing::tagged_tiff(pic, o), {64, 48, "tiff"}});
  }
  // HEIF and AVIF headers give the size after the files' own transforms.
  if (auto avif = zeph_testing::encode_avif(pic, 1))
    cases.push_back({"turned.avif", *avif, {48, 64, "avif"}});
  for (const Case& c : cases) {
    const auto got = read_pixel_size(dir.write(c.name, c.bytes));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(PixelSize, CameraRawFilesGiveTheSensorSize) {
  zeph_testing::TempDir dir;
  // LibRaw knows this headerless sensor dump by its size: a 1024 x 768 Bayer frame.
  EXPECT_EQ(read_pixel_size(dir.write("frame.raw", std::string(786432, '\x40'))),
            (PixelSize{1024, 768, "raw"}));
  // A DNG that LibRaw refuses but the general decoder reads is measured by its content.
  EXPECT_EQ(
      read_pixel_size(dir.write("a.dng", zeph_testing::encode_tiff(photo_like(40, 30), true))),
      (PixelSize{40, 30, "tiff"}));
  EXPECT_EQ(read_pixel_size(dir.write("b.nef", std::string(3000, 'z'))), PixelSize{});
}

TEST(PixelSize, NothingWhenTheFileCannotBeOpened) {
  zeph_testing::TempDir dir;
  EXPECT_EQ(read_pixel_size(dir / "missing.jpg"), std::nullopt);
  EXPECT_EQ(read_pixel_size(dir.path()), std::nullopt);  // a folder reads as an error
}

TEST(PixelSize, HeadsCutShortGiveNothing) {
  const std::string png = zeph_testing::encode_png(photo_like(8, 8));
  const std::string gif = "GIF89a" + le16(3) + le16(2);
  const std::string bmp = bmp_header(40, 3, 2);
  for (std::size_t n = 0; n < 26; ++n) {
    auto cut = [&](const std::string& s) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
      return pixel_size_from_head({p, std::min(n, s.size())});
    };
    EXPECT_EQ(cut(png).has_value(), n >= 24) << n;
    EXPECT_EQ(cut(gif).has_value(), n >= 10) << n;
    EXPECT_EQ(cut(bmp).has_value(), n >= 26) << n;
  }
}

}  // namespace
}  // namespace zeph_core::decode
