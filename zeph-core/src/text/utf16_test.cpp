#include "text/utf16.h"

#include <gtest/gtest.h>

namespace zeph_core::text {
namespace {

TEST(Utf16, LossyConversion) {
  struct Case {
    std::string_view utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE6\x97\xA5", u"\u65E5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong lead bytes are invalid alone
      {"\xE6\x97", u"\uFFFD"},        // truncated: one replacement
      {"\xE6\x97z", u"\uFFFDz"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a UTF-8 encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_to_utf16_lossy(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
}

}  // namespace
}  // namespace zeph_core::text
