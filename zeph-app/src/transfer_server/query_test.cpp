#include "transfer_server/query.h"

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

TEST(DecodeQueryValue, FormDecodingTable) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"a+b", "a b"},
      {"a%20b", "a b"},
      {"%2B", "+"},
      {"%e7%85%a7", "照"},  // lower-case hex digits
      {"%E7%85%A7%E7%89%87.jpg", "照片.jpg"},
      {"a%zz.jpg", std::nullopt},  // not hex
      {"a%2", "a%2"},              // fewer than two bytes after "%": kept
      {"trailing%", "trailing%"},
      {"%", "%"},
      {"%FF.jpg", std::nullopt},  // decodes to a byte that is not UTF-8
      {"%C3", std::nullopt},      // truncated sequence
      {"raw\xff", std::nullopt},  // undecoded bytes must be UTF-8 too
      {"..%2F..%2Fevil.jpg", "../../evil.jpg"},
      {"%00", std::string("\0", 1)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query_value(c.in), c.out) << c.in;
}

TEST(QueryValue, LookupTable) {
  struct Case {
    std::string_view target;
    std::string_view key;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"/upload?name=a.jpg&t=TOKEN", "t", "TOKEN"},
      {"/upload?name=a.jpg&t=TOKEN", "name", "a.jpg"},
      {"/upload?t=first&t=second", "t", "first"},  // the first pair wins
      {"/upload?t=", "t", ""},
      {"/upload?t", "t", std::nullopt},  // a pair without "=" is skipped
      {"/upload?t&t=x", "t", "x"},
      {"/upload?T=x", "t", std::nullopt},           // keys are case-sensitive
      {"/upload?%74=x", "t", std::nullopt},         // and not decoded
      {"/upload?name=a?b&t=x", "t", std::nullopt},  // the query ends at the second "?"
      {"/upload?name=a?b&t=x", "name", "a"},
      {"/upload?t=a=b", "t", "a=b"},  // split at the first "="
      {"/upload", "t", std::nullopt},
      {"/upload?x=1&&t=2", "t", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.target, c.key), c.value) << c.target;
}

}  // namespace
}  // namespace zeph_app::transfer_server
