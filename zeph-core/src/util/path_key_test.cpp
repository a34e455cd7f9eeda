#include "util/path_key.h"

#include <gtest/gtest.h>

namespace zeph_core::util {
namespace {

TEST(NormalizedPathKey, StripsTrailingSlashesAndKeepsEverythingElse) {
  const struct {
    const char* in;
    const char* key;
  } cases[] = {
      {"/photos", "/photos"},
      {"/photos/", "/photos"},
      {"/photos///", "/photos"},
      {"/", ""},
      {"", ""},
      {"/Photos/IMG.JPG", "/Photos/IMG.JPG"},    // case kept
      {"/photos/a\\b.jpg", "/photos/a\\b.jpg"},  // backslash is a name character
      {"/photos\\", "/photos\\"},                // not a separator, so not trailing
      {"relative/dir/", "relative/dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_path_key(c.in), c.key) << c.in;
}

}  // namespace
}  // namespace zeph_core::util
