#include "decode/jpeg_quality.h"

#include <gtest/gtest.h>

#include <array>

#include "decode/decode_image.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::encode_jpeg;

// Every quality libjpeg writes reads back as itself, whatever the picture, its colours or the
// segments before its tables.
TEST(JpegQuality, TheQualityLibjpegSavedAt) {
  zeph_testing::TempDir dir;
  const auto colour = zeph_testing::photo_like(64, 48);
  const auto gray = zeph_testing::gradient(40, 30, 1);
  for (int q : {1, 10, 40, 49, 50, 51, 75, 85, 92, 95, 99, 100}) {
    SCOPED_TRACE(q);
    const auto plain = dir.write("plain.jpg", encode_jpeg(colour, {.quality = q}));
    EXPECT_EQ(read_jpeg_quality(plain), std::uint32_t(q));
    const auto progressive =
        dir.write("progressive.jpg", encode_jpeg(gray, {.quality = q, .progressive = true}));
    EXPECT_EQ(read_jpeg_quality(progressive), std::uint32_t(q));
    const auto tagged =
        dir.write("tagged.jpg", zeph_testing::with_segment(encode_jpeg(colour, {.quality = q}),
                                                           std::string("\xFF\xE1\x00\x08"
                                                                       "Exif\0\0",
                                                                       10)));
    EXPECT_EQ(read_jpeg_quality(tagged), std::uint32_t(q));
  }
}

// A camera's own table is read as the libjpeg quality it is most like.
TEST(JpegQuality, OtherMakersTablesGetTheNearestQuality) {
  // libjpeg's quality 95 table with a few steps of a camera's own tuning.
  std::array<std::uint16_t, 64> table = {2, 1, 1, 2, 2,  4,  5,  6,  1, 1, 1,  2,  3,  6,  6,  6,
                                         1, 1, 2, 2, 4,  6,  7,  6,  1, 2, 2,  3,  5,  9,  8,  6,
                                         2, 2, 4, 6, 7,  11, 10, 8,  2, 4, 6,  6,  8,  10, 11, 9,
                                         5, 6, 8, 9, 10, 12, 12, 10, 7, 9, 10, 10, 11, 10, 10, 10};
  EXPECT_EQ(estimated_jpeg_quality(table), 95u);
  table[10] = 2;
  table[63] = 11;
  EXPECT_EQ(estimated_jpeg_quality(table), 95u);
  std::array<std::uint16_t, 64> ones;
  ones.fill(1);
  EXPECT_EQ(estimated_jpeg_quality(ones), 100u);
  std::array<std::uint16_t, 64> coarse;
  coarse.fill(255);
  EXPECT_EQ(estimated_jpeg_quality(coarse), 1u);
}

TEST(JpegQuality, NothingWithoutATable) {
  zeph_testing::TempDir dir;
  const std::string jpeg = encode_jpeg(zeph_testing::gradient(16, 16), {.quality = 80});
  EXPECT_EQ(read_jpeg_quality(dir / "missing.jpg"), std::nullopt);
  EXPECT_EQ(
      read_jpeg_quality(dir.write("a.png", zeph_testing::encode_png(zeph_testing::gradient(8, 8)))),
      std::nullopt);
  EXPECT_EQ(read_jpeg_quality(dir.write("cut.jpg", jpeg.substr(0, 40))), std::nullopt);
  EXPECT_EQ(read_jpeg_quality(dir.write("empty.jpg", "")), std::nullopt);
}

// One read answers for several tables as a read for each would: a re-save at 95 of a picture
// saved at 50 lies on the steps of quality 50's table, not of 70's; the picture saved once at
// 95 on neither; and a table finer than the file's own counts too few values to answer.
TEST(JpegResave, OneReadAnswersForEachTableAsAReadForEach) {
  zeph_testing::TempDir dir;
  const auto picture = zeph_testing::photo_like(320, 240);
  const auto coarse = dir.write("coarse.jpg", encode_jpeg(picture, {.quality = 50}));
  const auto decoded = decode_image(coarse);
  ASSERT_TRUE(decoded) << decoded.error();
  zeph_testing::Picture again{decoded->width, decoded->height, 3, decoded->u8};
  const auto resave = dir.write("resave.jpg", encode_jpeg(again, {.quality = 95}));
  const auto once = dir.write("once.jpg", encode_jpeg(picture, {.quality = 95}));
  const auto table = [&](int quality) {
    const auto path = dir.write("q" + std::to_string(quality) + ".jpg",
                                encode_jpeg(picture, {.quality = quality}));
    return *read_luminance_table(path);
  };
  const std::vector<std::array<std::uint16_t, 64>> tables = {table(50), table(70), table(98)};
  struct Case {
    std::filesystem::path path;
    std::vector<std::optional<bool>> want;
  } cases[] = {
      {resave, {true, false, std::nullopt}},
      {once, {false, false, std::nullopt}},
      {dir.path() / "missing.jpg", {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(resaved_from_each(c.path, tables), c.want);
    for (std::size_t t = 0; t < tables.size(); ++t)
      EXPECT_EQ(resaved_from(c.path, tables[t]), c.want[t]) << t;
  }
}

}  // namespace
}  // namespace zeph_core::decode
