/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so the
 * target's name leads to either the old content or the new. The order is write, optional flush,
 * close, rename, then an optional flush of the folder; a failure up to the rename removes the
 * temporary file. A separate helper creates folder chains one level at a time.
 */
#include "files/atomic_write.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files/fd_write.h"

namespace zeph_core::files {

namespace {

// Call it right after the failing call, as errno may change with the next one. Passed as an
// argument to `fail`, it is evaluated before the cleanup there runs.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// For "a/f.bin" this gives "a/.f.bin.tmp-<pid>-<counter>". The pid separates processes and the
// counter separates calls and threads within one. Staying in the target's folder matters because
// rename does not work across file systems.
std::filesystem::path temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned long long> counter{0};
  std::string name =
      fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              AtomicWriteOptions options) {
  const std::filesystem::path tmp = temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
  // Returns without unlinking: with O_EXCL a file already under that name belongs to someone else.
  if (fd < 0) return std::unexpected(AtomicWriteError{AtomicWriteStep::Write, last_error()});
  auto fail = [&](AtomicWriteStep step,
                  std::error_code ec) -> std::expected<void, AtomicWriteError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{step, ec});
  };
  if (!write_all(fd, bytes)) return fail(AtomicWriteStep::Write, last_error());
  // Flushed before the rename, so that after a crash the new name does not lead to content that
  // never reached the disk.
  if (options.durable && ::fsync(fd) != 0) return fail(AtomicWriteStep::Write, last_error());
  int closed = ::close(fd);
  // Cleared before the result is checked, so `fail` does not close the number again after another
  // thread may have been given it.
  fd = -1;
  if (closed != 0) return fail(AtomicWriteStep::Write, last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(AtomicWriteStep::Rename, last_error());
  if (!options.durable) return {};
  // Make the rename itself durable; the new content is already in place either way.
  std::filesystem::path dir = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes, mode_t mode) {
  auto done = replace_file_atomically(path, bytes, AtomicWriteOptions{mode, true});
  if (!done) return std::unexpected(done.error().code);
  return {};
}

std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // Creating first and checking afterwards tolerates another process making the same folder
    // meanwhile. For "a/b/c" the steps are "a", "a/b" and "a/b/c"; folders made before a failure
    // stay.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted as one.
    if (::stat(prefix.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
  }
  return {};
}

}  // namespace zeph_core::files
