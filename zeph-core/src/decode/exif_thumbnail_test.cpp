/*
 * Builds JPEG files and bare TIFF blocks around a known thumbnail and checks that exactly those
 * bytes come back, or nothing. The file tests go through read_exif_thumbnail and so cover
 * extension, marker walk and parser together; the last test calls the TIFF parser directly and
 * patches single bytes.
 */
#include "decode/exif_thumbnail.h"

#include <gtest/gtest.h>

#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::ExifLayout;
using zeph_testing::TempDir;

// Gives a missing thumbnail its own text, so it cannot be confused with a present but empty one.
std::string as_string(const std::optional<ByteVector>& v) {
  return v ? std::string(v->begin(), v->end()) : std::string("<nothing>");
}

// The thumbnail and the photo are different pictures, so returning the wrong JPEG would fail the
// comparison.
class ExifThumbnail : public ::testing::Test {
 protected:
  TempDir dir;
  std::string thumb = zeph_testing::encode_jpeg(zeph_testing::disc(16, 12));
  std::string photo = zeph_testing::encode_jpeg(zeph_testing::gradient(64, 48));
};

TEST_F(ExifThumbnail, FoundInEitherByteOrder) {
  for (bool be : {false, true}) {
    auto p = dir.write(
        be ? "mm.jpg" : "ii.JPEG",
        zeph_testing::with_segment(photo, zeph_testing::exif_app1(thumb, {.big_endian = be})));
    EXPECT_EQ(as_string(read_exif_thumbnail(p)), thumb) << (be ? "MM" : "II");
  }
}

// XMP also travels in an APP1 segment, so the walk must check the signature and move on, not stop
// at the first APP1.
TEST_F(ExifThumbnail, XmpSegmentFirst) {
  std::string bytes =
      zeph_testing::with_segment(photo, zeph_testing::xmp_app1() + zeph_testing::exif_app1(thumb));
  EXPECT_EQ(as_string(read_exif_thumbnail(dir.write("xmp.jpg", bytes))), thumb);
}

TEST_F(ExifThumbnail, NothingWhenTheBlockIsIncomplete) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string app1 = zeph_testing::exif_app1(thumb);
  // Each case breaks one link of the chain: a missing tag, a length one byte too long, a segment
  // longer than the file, or EXIF data placed where the walk has already stopped at the scan.
  const std::vector<Case> cases = {
      {"no 514", zeph_testing::with_segment(
                     photo, zeph_testing::exif_app1(thumb, {.with_length_tag = false}))},
      {"past the segment",
       zeph_testing::with_segment(photo, zeph_testing::exif_app1(thumb, {.length_delta = 1}))},
      {"no exif", photo},
      {"segment past the file", photo.substr(0, 2) + app1.substr(0, app1.size() - 10)},
      {"not a jpeg", "\x89PNG\r\n\x1a\n"},
      {"too short", "\xFF\xD8\xFF"},
      {"exif after the scan", photo.substr(0, photo.size() - 2) + app1},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(read_exif_thumbnail(dir.write("x.jpg", c.bytes)).has_value()) << c.name;
  // Only JPEG extensions, and a missing file is nothing too.
  EXPECT_FALSE(
      read_exif_thumbnail(dir.write("x.png", zeph_testing::with_segment(photo, app1))).has_value());
  EXPECT_FALSE(read_exif_thumbnail(dir / "missing.jpg").has_value());
}

TEST(ExifTiff, IfdRules) {
  std::string thumb = "THUMBNAIL";
  auto block = [&](ExifLayout l = {}) { return zeph_testing::exif_tiff_block(thumb, l); };
  auto run = [](const std::string& b) {
    return as_string(
        exif_thumbnail_from_tiff({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}));
  };
  EXPECT_EQ(run(block()), thumb);
  EXPECT_EQ(run(block({.big_endian = true})), thumb);
  // The magic 42 is not checked.
  std::string no_magic = block();
  no_magic[2] = 0;
  EXPECT_EQ(run(no_magic), thumb);
  // Zero length: an empty result, not nothing.
  EXPECT_EQ(run(block({.length_delta = -9})), "");
  // A SHORT-typed 513 does not count.
  std::string short_type = block();
  // Header 8, IFD0 with one entry 2 + 12 + 4, then IFD1's count 2 and first entry 12: offset 40.
  // The type follows the 2-byte tag, and 3 is SHORT.
  auto at = 8 + 2 + 12 + 4 + 2 + 12;  // IFD1's second entry: tag 513
  short_type[at + 2] = 3;
  EXPECT_EQ(run(short_type), "<nothing>");
  // No IFD1.
  std::string no_ifd1 = block();
  // Offset 22 is IFD0's link; zero there means no further directory.
  no_ifd1.replace(8 + 2 + 12, 4, std::string(4, '\0'));
  EXPECT_EQ(run(no_ifd1), "<nothing>");
  EXPECT_EQ(run("II*\0"), "<nothing>");
  EXPECT_EQ(run("XX*\0\x08\0\0\0\0\0"), "<nothing>");
}

}  // namespace
}  // namespace zeph_core::decode
