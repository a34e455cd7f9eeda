/*
 * Sets the environment variables that decide the folders, row by row, and compares the resulting
 * paths. The variables belong to the whole process, so each change is undone when its scope ends.
 */
#include "shell/website_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zeph_app::shell {
namespace {

// Sets a variable, or unsets it when the value is null, and puts the former state back on
// destruction, also when a failed ASSERT leaves the test early.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, as setenv and unsetenv may invalidate the text getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not a copy: the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebsiteDirs, FollowTheXdgDataAndCacheHomesOfTheIdentifier) {
  ScopedEnv home("HOME", "/home/u");
  const struct {
    const char* data_home;
    const char* cache_home;
    const char* data;
    const char* cache;
  } cases[] = {
      {"/x/data", "/x/cache", "/x/data/id/webview", "/x/cache/id/webview"},
      // relative and empty XDG values are ignored, as the XDG rules say
      {"rel/data", "rel/cache", "/home/u/.local/share/id/webview", "/home/u/.cache/id/webview"},
      {"", nullptr, "/home/u/.local/share/id/webview", "/home/u/.cache/id/webview"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    ScopedEnv cache("XDG_CACHE_HOME", c.cache_home);
    const auto dirs = website_dirs("id");
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->data, c.data);
    EXPECT_EQ(dirs->cache, c.cache);
  }
}

}  // namespace
}  // namespace zeph_app::shell
