/*
 * Runs the encoder over every remainder length and over bytes above 0x7F; the last input passes
 * its length explicitly because it contains a NUL.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

namespace zeph_core::text {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(base64_encode(in), want) << in;
}

}  // namespace
}  // namespace zeph_core::text
