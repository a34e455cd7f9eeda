/*
 * Pins down the text helpers with exact bytes: repair of bad UTF-8, trimming, case mapping and
 * path quoting. Each test includes input beyond ASCII or ill-formed bytes, where byte-wise code
 * would go wrong.
 */
#include "log/text.h"

#include <gtest/gtest.h>

namespace {

using namespace zeph_core::log;

TEST(LogText, LossyUtf8ReplacesEachMaximalBadSubpartOnce) {
  struct Case {
    std::string_view in, out;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\xffb" would
  // be one escape. A cut-off but valid beginning gives one U+FFFD, while bytes that can start
  // nothing give one each.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"相片 é 😀", "相片 é 😀"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xe6\x97", "\xEF\xBF\xBD"},  // truncated 3-byte sequence
      {"\xf0\x9f\x98"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                                     // truncated 4-byte sequence
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8_lossy(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(LogText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_start(" \t\u3000hello "), "hello ");
  EXPECT_EQ(trim_white("  Scan \n"), "Scan");
  // Text made of white space alone trims to nothing.
  EXPECT_EQ(trim_white("\u00a0 \u2003"), "");
  EXPECT_EQ(trim_white("x"), "x");
}

TEST(LogText, CaseMappingCoversMoreThanAscii) {
  // The accented letters need the C.UTF-8 locale on the machine; the Chinese characters have no
  // case and stay.
  EXPECT_EQ(to_lower_text("SCAN École ÅÄÖ 相片"), "scan école åäö 相片");
  EXPECT_EQ(to_upper_text("warn é"), "WARN É");
  EXPECT_EQ(to_lower_text("A\xff"
                          "B"),
            "a\xff"
            "b");
}

TEST(LogText, QuotedPathEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_path("/home/u/logs"), "\"/home/u/logs\"");
  EXPECT_EQ(quoted_path("/a \"b\"\\c\td\n"), "\"/a \\\"b\\\"\\\\c\\td\\n\"");
  EXPECT_EQ(quoted_path("/x\x01y\xff/相"), "\"/x\\u{1}y\\xff/相\"");
  // Every character that ends a line for some reader: NEL and the two Unicode separators.
  EXPECT_EQ(quoted_path("/a\u0085b\u2028c\u2029d"), "\"/a\\u{85}b\\u{2028}c\\u{2029}d\"");
}

}  // namespace
