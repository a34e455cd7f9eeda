/*
 * Builds the web view's two folder paths from the environment and the identifier; it creates
 * nothing on disk.
 */
#include "shell/website_dirs.h"

#include <cstdlib>
#include <string>

#include "data_dir/xdg.h"

namespace zeph_app::shell {

std::optional<std::filesystem::path> xdg_cache_home() {
  // An empty value starts with the terminating zero, not '/', so it falls through to the home
  // folder like a relative one.
  if (const char* v = std::getenv("XDG_CACHE_HOME"); v != nullptr && v[0] == '/') {
    return std::filesystem::path(v);
  }
  const auto home = zeph_core::data_dir::home_dir();
  if (!home) return std::nullopt;
  return *home / ".cache";
}

std::optional<WebsiteDirs> website_dirs(std::string_view identifier) {
  const auto data = zeph_core::data_dir::xdg_data_home();
  const auto cache = xdg_cache_home();
  // Both or neither: one resolved folder is not enough.
  if (!data || !cache) return std::nullopt;
  const std::string id(identifier);
  return WebsiteDirs{*data / id / "webview", *cache / id / "webview"};
}

}  // namespace zeph_app::shell
