/*
 * Runs every table input through both the validator and the repairer, so the verdict and the
 * repaired text are checked side by side.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

namespace zeph_core::json {
namespace {

TEST(Utf8, ValidationAndReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  // The number of r in an expectation tells how the bytes are grouped: the prefix F0 9F 98 gives
  // one, while C0 AF gives two.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii text", true, "plain ascii text"},
      {"照片 é 😀", true, "照片 é 😀"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE6\x9D", false, r},                      // truncated sequence
      {"\xE6\x9Dx", false, r + "x"},
      {"\xF0\x9F\x98", false, r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace zeph_core::json
