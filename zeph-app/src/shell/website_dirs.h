// Where the web view keeps its website data (local storage and the like) between runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zeph_app::shell {

struct WebsiteDirs {
  std::filesystem::path data;   // XDG data home / identifier / "webview"
  std::filesystem::path cache;  // XDG cache home / identifier / "webview"
};

// $XDG_CACHE_HOME when absolute, else home + ".cache".
std::optional<std::filesystem::path> xdg_cache_home();

// The folders of the identifier, or none when no home folder resolves.
std::optional<WebsiteDirs> website_dirs(std::string_view identifier);

}  // namespace zeph_app::shell
