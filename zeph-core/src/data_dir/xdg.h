// Per-user folders resolved from the environment on every call (never cached, so a
// changed environment is seen at once).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zeph_core::data_dir {

inline constexpr std::string_view kAppIdentifier = "Varnel.tidewright.cleaner";

// $HOME when set and not empty, else the home folder of the user's passwd entry.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when absolute, else home + ".local/share".
std::optional<std::filesystem::path> xdg_data_home();
// $XDG_CONFIG_HOME when absolute, else home + ".config".
std::optional<std::filesystem::path> xdg_config_home();
// The application's per-user data folder: XDG data home + the application identifier.
std::optional<std::filesystem::path> app_local_data_dir();
// XDG_DOWNLOAD_DIR of user-dirs.dirs in the XDG config home ("$HOME/..." or an absolute
// path, in quotes); none when the file names none, or names the home folder itself. Whether
// the folder exists is not checked.
std::optional<std::filesystem::path> xdg_download_dir();

}  // namespace zeph_core::data_dir
