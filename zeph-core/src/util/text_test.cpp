#include "util/text.h"

#include <gtest/gtest.h>

namespace zeph_core::util {
namespace {

TEST(TextLowerFull, FullMappingIndependentOfLocale) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"JPG", "jpg"},       {"HeIc", "heic"},   {"", ""},
      {"ÄÖÜ", "äöü"},       {"İ", "i\xCC\x87"},  // one capital becomes two code points
      {"ΣΑΣ", "σας"},                            // final sigma
      {"ΑΣ.Β", "ασ.β"},                          // "." is case-ignorable: the sigma is not final
      {"ǅ", "ǆ"},                                // title-case digraph
      {"ＪＰＧ", "ｊｐｇ"},                      // full-width letters
      {"I", "i"},                                // no Turkish dotless i
      {"日本", "日本"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(TextLowerFull, InvalidUtf8GivesNothing) {
  for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")}) {
    EXPECT_FALSE(to_lower_full(bad));
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(TextLossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe6\x97", r},  // truncated 3-byte form: one subpart
      {"\xe6\x97"
       "x",
       r + "x"},
      {"\xc0\xaf", r + r},          // overlong: two bytes, two replacements
      {"\xed\xa0\x80", r + r + r},  // surrogate
      {"\xf0\x9f\x98", r},          // truncated 4-byte form
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zeph_core::util
