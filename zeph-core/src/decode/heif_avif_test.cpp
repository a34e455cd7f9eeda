/*
 * Tests HEIC and AVIF decoding through decode_image, on encoded fixtures written to a temporary
 * directory, and is_avif_file on headers built by hand. A decoding test skips itself where the
 * library has no encoder to make its fixture. The decoding tests compare size and layout, the
 * logged line on success and the exact error text on failure.
 */
#include <gtest/gtest.h>

#include "decode/by_extension.h"
#include "decode/decode_image.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// The span borrows the string's bytes, so s must outlive it.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Heif, DecodesAfterTheGeneralDecoderFails) {
  auto heic = zeph_testing::encode_heic(zeph_testing::gradient(64, 48));
  if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here";
  TempDir dir;
  LogCapture logs;
  auto p = dir.write("IMG_0001.HEIC", *heic);
  auto img = decode_image(p);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  EXPECT_EQ(img->width, 64u);
  EXPECT_EQ(img->height, 48u);
  // The red byte of the last pixel in row 24: (24 * 64 + 63) * 3 = 4797. Lossy coding shifts
  // values a little, hence the tolerance of 20.
  EXPECT_NEAR(img->u8[(24 * 64 + 63) * 3], 255, 20);  // right edge is red
  EXPECT_TRUE(logs.contains(fmt::format("decode(heic/heic) {} 64x48 in ", p.string())));
}

TEST(Heif, PicturesOverTwoToThe28PixelsFail) {
  auto heic = zeph_testing::encode_heic(zeph_testing::gradient(64, 48));
  if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder here";
  // Every image-size property says 20000 x 20000 (each side within the library's own limit).
  std::string big = *heic;
  // After the type "ispe" come 4 bytes of version and flags, then width at offset 8 and height at
  // offset 12. 0x4E20 is 20000. Overwriting in place leaves the box lengths as they were.
  for (auto at = big.find("ispe"); at != std::string::npos; at = big.find("ispe", at + 4)) {
    big.replace(at + 8, 4, std::string("\0\0\x4e\x20", 4));
    big.replace(at + 12, 4, std::string("\0\0\x4e\x20", 4));
  }
  TempDir dir;
  auto p = dir.write("big.heif", big);
  auto img = decode_image(p);
  ASSERT_FALSE(img.has_value());
  // 20000 x 20000 is 400,000,000 pixels, above the limit of 2^28. The coded data is still 64x48,
  // so the refusal must come from the declared size.
  EXPECT_EQ(img.error(),
            fmt::format("decode failed {}: HEIC(heif) Security limit exceeded: image of "
                        "20000x20000 pixels exceeds the limit of 268435456 pixels",
                        p.string()));
}

TEST(Avif, Decodes) {
  auto avif = zeph_testing::encode_avif(zeph_testing::gradient(32, 24));
  if (!avif) GTEST_SKIP() << "libavif has no AV1 encoder here";
  TempDir dir;
  LogCapture logs;
  auto p = dir.write("a.avif", *avif);
  auto img = decode_image(p);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgba8);
  EXPECT_EQ(img->width, 32u);
  EXPECT_EQ(img->height, 24u);
  EXPECT_EQ(img->u8[3], 255);
  EXPECT_TRUE(logs.contains(fmt::format("decode(avif/avif) {} 32x24 in ", p.string())));

  // A file that is no AVIF, named as one.
  auto q = dir.write("fake.avifs",
                     zeph_testing::encode_heic(zeph_testing::gradient(8, 8)).value_or("xx"));
  // Without an HEVC encoder the file holds just "xx", and the same error is expected for it.
  auto bad = decode_image(q);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), fmt::format("decode failed {}: AVIF(avifs) not an AVIF file", q.string()));
}

TEST(Avif, BrandCheck) {
  // Builds an ftyp box: size, type, major brand, a minor version of 0, then the compatible brands.
  // The size fits in one byte only below 256; "mif1" with "miaf" and "avif" gives 8 + 16 = 24.
  auto box = [](std::string major, std::vector<std::string> compatible) {
    std::string body = major + std::string("\0\0\0\0", 4);
    for (auto& c : compatible) body += c;
    std::size_t size = 8 + body.size();
    return std::string("\0\0\0", 3) + static_cast<char>(size) + "ftyp" + body;
  };
  // A size field of 1 means that the real size follows the type in 8 bytes, which moves the major
  // brand from offset 8 to 16.
  std::string wide = std::string("\0\0\0\1", 4) + "ftyp" + std::string("\0\0\0\0\0\0\0\x20", 8) +
                     "mif1" + std::string(4, '\0') + "avis";
  struct Case {
    const char* name;
    std::string bytes;
    bool avif;
  };
  const std::vector<Case> cases = {
      {"major avif", box("avif", {}), true},
      {"compatible avif", box("mif1", {"miaf", "avif"}), true},
      {"avio", box("mif1", {"avio"}), true},
      {"avis", box("avis", {"msf1"}), true},
      {"heic", box("heic", {"mif1", "heic"}), false},
      {"64-bit size", wide, true},
      {"short",
       std::string("\0\0\0\x0c"
                   "ftypavif",
                   12),
       false},
      {"no ftyp",
       std::string("\0\0\0\x10"
                   "moovavif\0\0\0\0",
                   16),
       false},
  };
  // The short case ends right after the major brand, and the one without ftyp carries "avif" in a
  // box of another type; both must be refused.
  for (const auto& c : cases) EXPECT_EQ(is_avif_file(span_of(c.bytes)), c.avif) << c.name;
}

}  // namespace
}  // namespace zeph_core::decode
