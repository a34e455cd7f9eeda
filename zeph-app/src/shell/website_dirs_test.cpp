#include "shell/website_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zeph_app::shell {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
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
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebsiteDirs, FollowTheXdgDataAndCacheHomesOfTheIdentifier) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
    const auto dirs = website_dirs("Varnel.tidewright.cleaner");
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->data, "/x/data/Varnel.tidewright.cleaner/webview");
    EXPECT_EQ(dirs->cache, "/x/cache/Varnel.tidewright.cleaner/webview");
  }
  {
    // relative XDG values are ignored, as the XDG rules say
    ScopedEnv data("XDG_DATA_HOME", "rel/data");
    ScopedEnv cache("XDG_CACHE_HOME", "rel/cache");
    const auto dirs = website_dirs("id");
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->data, "/home/u/.local/share/id/webview");
    EXPECT_EQ(dirs->cache, "/home/u/.cache/id/webview");
  }
}

}  // namespace
}  // namespace zeph_app::shell
