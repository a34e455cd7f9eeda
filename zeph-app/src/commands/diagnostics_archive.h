// The diagnostics archive a user attaches to a support request: every log file, a version
// note and a system note, packed into "Tidewright-diagnostics-{secs}.zip" in the Downloads
// folder.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zeph_app::commands {

// Outside steps of the export; the defaults are the real ones.
struct ArchiveSteps {
  // A whole file's bytes; none when it cannot be read (the file is then left out).
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_file;
  // The export time: the archive's name and every entry's modification time (UTC).
  std::function<std::chrono::system_clock::time_point()> now;
};

// "Tidewright v{version}\n".
std::string diagnostics_version_note();
// "OS: {}\nARCH: {}\nCPUs: {}\n": the kernel's name in lower case and the machine of
// uname(), and the processors this process may run on (0 when unknown).
std::string diagnostics_system_note();

// The folder that receives the archive, created with its parents: the XDG download folder
// when user-dirs.dirs names one, else USERPROFILE (when set, even empty), else HOME, joined
// with "Downloads". Errors: "cannot resolve home dir", "create Downloads dir: {}".
std::expected<std::filesystem::path, std::string> diagnostics_downloads_dir();

// The regular files directly in the logs folder, in listing order (sub-folders, links and
// unreadable files left out), then "version.txt" and "system.txt"; Deflate, UTF-8 names.
// The archive is made whole in memory, then written as a new file (a suffixed name when that
// one is taken, action/export_file.h). Its path as text, or one of "read log dir: {}",
// "cannot resolve home dir", "create Downloads dir: {}", "create zip: {}",
// "zip start {}: {}", "zip write {}: {}", "zip finish: {}"; a failed export leaves no file.
std::expected<std::string, std::string> export_diagnostics_zip(ArchiveSteps steps = {});

}  // namespace zeph_app::commands
