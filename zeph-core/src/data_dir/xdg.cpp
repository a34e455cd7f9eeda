/*
 * Turns environment variables into per-user folders, returning an empty optional when no usable
 * source is left. The data and config lookups fall back to home_dir, which itself falls back to
 * the passwd database, and the application folder builds on the data lookup. The download lookup
 * reads user-dirs.dirs and works from HOME alone, without the passwd fallback.
 */
#include "data_dir/xdg.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "util/path_key.h"

namespace zeph_core::data_dir {

namespace {

// Unset, empty and relative values all count as absent, since an empty string has '\0' in place of
// the '/'. The XDG rules ask for relative values to be ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, so 16384 bytes are used then.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an entry yields return code 0 with found left null, so both must be tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  // pw_dir points into buf; the path takes its own copy before buf is freed.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_data_home() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_config_home() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_local_data_dir() {
  if (auto base = xdg_data_home()) return *base / kAppIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_download_dir() {
  namespace fs = std::filesystem;
  const char* home_env = std::getenv("HOME");
  const std::optional<std::string> home =
      home_env != nullptr ? std::optional<std::string>(home_env) : std::nullopt;
  fs::path config;
  if (auto x = absolute_env("XDG_CONFIG_HOME"))
    config = *x;
  else if (home && !home->empty())
    config = fs::path(*home) / ".config";
  else
    return std::nullopt;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(kKey)) continue;
    const auto end = line.rfind('"');
    // The key is 18 characters long and its opening quote sits at index 17. With no closing quote,
    // rfind lands on 17, which is below 18, and the line is refused.
    if (end < kKey.size()) return std::nullopt;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    // "$HOME" is five characters, so with HOME=/home/u the value "$HOME/Downloads" becomes
    // "/home/u/Downloads".
    if (value.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      value = *home + value.substr(5);
    }
    fs::path dir(value);
    // A download folder set to the home folder itself means "not set".
    if (!dir.is_absolute() ||
        (home && util::normalized_path_key(dir.lexically_normal()) ==
                     util::normalized_path_key(fs::path(*home).lexically_normal())))
      return std::nullopt;
    return dir;
  }
  return std::nullopt;
}

}  // namespace zeph_core::data_dir
