#include "action/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "files/fd_write.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {

// Enough for every export of one second, and a bound on a folder full of our names.
constexpr int kMaxSuffix = 1000;

fs::path candidate(const fs::path& dir, std::string_view name, int n) {
  if (n == 1) return dir / name;
  const fs::path plain(name);
  return dir / fmt::format("{}-{}{}", plain.stem().native(), n, plain.extension().native());
}

}  // namespace

std::expected<fs::path, ExportWriteError> write_new_file(const fs::path& dir, std::string_view name,
                                                         std::string_view bytes, mode_t mode) {
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const fs::path file = candidate(dir, name, n);
    // O_EXCL also refuses a link in the way, dangling or not, without following it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(ExportWriteError{file, errno, false});
    bool ok = files::write_all(fd, bytes);
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok) return file;
    ::unlink(file.c_str());  // ours, made just now: a half export must not pass for a whole one
    return std::unexpected(ExportWriteError{file, err, true});
  }
  return std::unexpected(ExportWriteError{dir / name, EEXIST, false});
}

std::expected<fs::path, std::string> write_export_file(const fs::path& dir, std::string_view name,
                                                       std::string_view text) {
  auto written = write_new_file(dir, name, text);
  if (!written)
    return std::unexpected(fmt::format("write failed {}: {}", written.error().file.native(),
                                       files::errno_text(written.error().err)));
  return std::move(*written);
}

}  // namespace zeph_core::action
