/*
 * Checks both log forms against the same inputs: first what each one escapes, then where the cut
 * falls. In the raw-string expectations \n is a backslash and a letter, not a line break.
 */
#include "telemetry/log_safe.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using zeph_core::telemetry::log_safe_quoted;
using zeph_core::telemetry::log_safe_text;

TEST(LogSafeText, Table) {
  struct Case {
    std::string in;
    std::string text;
    std::string quoted;
  };
  // The NUL is added as a separate one-byte string, since a literal turned into std::string would
  // end at an embedded NUL. Only the quoted column changes a quote or a backslash.
  const Case cases[] = {
      {"plain \"ok\"", "plain \"ok\"", R"("plain \"ok\"")"},
      {"two\nlines\r\n", R"(two\nlines\r\n)", R"("two\nlines\r\n")"},
      {"tab\tnul" + std::string(1, '\0') + "esc\x1b", R"(tab\tnul\0esc\u{1b})",
       R"("tab\tnul\0esc\u{1b}")"},
      {"c1 \xC2\x85 del \x7F", R"(c1 \u{85} del \u{7f})", R"("c1 \u{85} del \u{7f}")"},
      {"ls \u2028 ps \u2029", R"(ls \u{2028} ps \u{2029})", R"("ls \u{2028} ps \u{2029}")"},
      {"bad \xff byte", R"(bad \xff byte)", R"("bad \xff byte")"},
      {"back\\slash", "back\\slash", R"("back\\slash")"},
      {"Grüße 你好", "Grüße 你好", "\"Grüße 你好\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_safe_text(c.in), c.text) << c.in;
    EXPECT_EQ(log_safe_quoted(c.in), c.quoted) << c.in;
  }
}

TEST(LogSafeText, CapsAt512BytesOnACharacterBoundary) {
  EXPECT_EQ(log_safe_text(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(log_safe_text(std::string(513, 'a')), std::string(512, 'a') + "…");
  // 511 bytes of 'a', then a two-byte letter that would cross the cap.
  EXPECT_EQ(log_safe_text(std::string(511, 'a') + "ü"), std::string(511, 'a') + "…");
  // The cap counts bytes read, not written: 512 of the 600 newlines are kept, each as two
  // characters, which makes 1024 before the mark.
  EXPECT_EQ(log_safe_text(std::string(600, '\n')).size(), 1024u + std::string("…").size());
}

}  // namespace
