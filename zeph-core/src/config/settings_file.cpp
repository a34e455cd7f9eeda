/*
 * Reads and writes the settings record as JSON, turning each failure into a message with a fixed
 * prefix. The public functions take one process-wide mutex and then call the unlocked helpers,
 * which do the file work. Loading goes through stat, read, UTF-8 check, parse and version step,
 * and stops at the first failure. Changing the last folder runs load and save under a single hold
 * of the mutex.
 */
#include "config/settings_file.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "data_dir/xdg.h"
#include "files/atomic_write.h"
#include "json/utf8.h"

namespace zeph_core::config {

namespace {

// The mutex is not recursive: code that already holds it must call load_unlocked and
// save_unlocked, since calling a public load or save would lock it twice.
std::mutex& settings_lock() {
  static std::mutex mu;
  return mu;
}

std::string error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// False with the system's error text in `error` on failure.
bool read_whole_file(const std::filesystem::path& path, std::string& out, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = error_text(errno);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // tried again.
      if (errno == EINTR) continue;
      // The text is taken before close, which may overwrite errno.
      error = error_text(errno);
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::expected<Config, std::string> load_unlocked(const std::filesystem::path& path) {
  struct stat st {};
  // A directory passes this check and can also be opened read-only; it fails at the first read,
  // with "Is a directory".
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file means "no settings yet"; a refused, looping or misplaced path is
    // a failure the callers report.
    if (errno == ENOENT) return default_config();
    return std::unexpected("failed to read config: " + error_text(errno));
  }
  std::string text;
  std::string error;
  if (!read_whole_file(path, text, error))
    return std::unexpected("failed to read config: " + error);
  // Checked before parsing, so bad bytes are reported as a read error and not as a parse error.
  if (!json::is_valid_utf8(text))
    return std::unexpected(
        std::string("failed to read config: stream did not contain valid UTF-8"));
  auto config = parse_config_json(text);
  if (!config) return std::unexpected("failed to parse config: " + config.error());
  // Only raises: a file from a newer version, say 7, keeps its number.
  if (config->config_version < kCurrentConfigVersion)
    config->config_version = kCurrentConfigVersion;
  return config;
}

std::expected<void, std::string> save_unlocked(const std::filesystem::path& path,
                                               const Config& config) {
  // The text is complete before any folder or file is touched.
  const std::string text = config_to_json(config, json::Form::Pretty);
  if (auto dirs = files::create_private_dirs(path.parent_path()); !dirs)
    return std::unexpected("failed to create config dir: " + dirs.error().message());
  if (auto written = files::write_file_atomically(path, text); !written)
    return std::unexpected("failed to write config: " + written.error().message());
  return {};
}

}  // namespace

std::filesystem::path settings_file_path() {
  if (auto home = data_dir::xdg_config_home())
    return *home / data_dir::kAppIdentifier / "config.json";
  return "zeph-config.json";
}

std::expected<Config, std::string> load_config_file(const std::filesystem::path& path) {
  std::lock_guard lock(settings_lock());
  return load_unlocked(path);
}

std::expected<void, std::string> save_config_file(const std::filesystem::path& path,
                                                  const Config& config) {
  std::lock_guard lock(settings_lock());
  return save_unlocked(path, config);
}

std::expected<bool, std::string> remember_last_folder(const std::filesystem::path& path,
                                                      std::string_view folder) {
  std::lock_guard lock(settings_lock());
  auto config = load_unlocked(path);
  if (!config) return std::unexpected(config.error());
  // An absent last_folder differs from an empty one, so storing "" for the first time still writes
  // the file.
  if (config->last_folder && *config->last_folder == folder) return false;
  config->last_folder = std::string(folder);
  if (auto saved = save_unlocked(path, *config); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace zeph_core::config
