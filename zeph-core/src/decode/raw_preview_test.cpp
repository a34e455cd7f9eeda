/*
 * Tests the preview reader on files written to a temporary folder, and the bare scan on short byte
 * strings with known offsets and lengths.
 */
#include "decode/raw_preview.h"

#include <gtest/gtest.h>

#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::TempDir;

// Only a view: the string must outlive the span.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The upper-case extension must count as raw, while the same bytes under a .jpg name give nothing.
TEST(RawPreview, TheLargestEmbeddedJpegWins) {
  TempDir dir;
  std::string small = zeph_testing::encode_jpeg(zeph_testing::gradient(160, 120));
  std::string large = zeph_testing::encode_jpeg(zeph_testing::checkerboard(640, 480, 3));
  std::string file =
      "IIRO" + std::string(100, 'x') + small + std::string(50, '\0') + large + "tail";
  auto found = read_raw_preview(dir.write("cam.ORF", file));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::string(found->begin(), found->end()), large);
  EXPECT_FALSE(read_raw_preview(dir.write("cam.jpg", file)).has_value());
  EXPECT_FALSE(read_raw_preview(dir / "missing.nef").has_value());
}

TEST(RawPreview, ScanRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  using P = std::pair<std::size_t, std::size_t>;
  // Some literals are split because a hex escape takes in every hex digit after it: the c and d of
  // "cd" would join \xD9. In the nested case the outer start at 0 meets the inner end marker at 8,
  // giving length 10, and the rest holds no further start.
  const std::vector<Case> cases = {
      {"unterminated last start stops the scan",
       "ab\xFF\xD8xx\xFF\xD9"
       "cd\xFF\xD8zzzzzzzzzzzzzz",
       P{2, 6}},
      {"equal lengths: the first",
       "\xFF\xD8"
       "a\xFF\xD9\xFF\xD8"
       "b\xFF\xD9",
       P{0, 5}},
      {"FF D9 must start at i+2 or later", "\xFF\xD8\xD9\xFF\xD9", P{0, 5}},
      {"shortest candidate", "\xFF\xD8\xFF\xD9", P{0, 4}},
      {"start too close to the end", "zz\xFF\xD8\xFF", std::nullopt},
      {"nested picture ends early",
       "\xFF\xD8"
       "aa\xFF\xD8"
       "bb\xFF\xD9"
       "cc\xFF\xD9",
       P{0, 10}},
      {"nothing", "no markers here", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_largest_embedded_jpeg(span_of(c.bytes)), c.expected) << c.name;
}

}  // namespace
}  // namespace zeph_core::decode
