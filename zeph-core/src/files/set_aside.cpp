/*
 * Moves a damaged file to a time-stamped name beside it. set_aside_damaged builds the candidate
 * names, and the errno value from rename_no_replace tells it whether to try the next one or give
 * up.
 */
#include "files/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "dates/dates.h"
#include "files/fd_write.h"

namespace zeph_core::files {

namespace fs = std::filesystem;

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These values can mean that the flag or the call is not supported; any other error goes
  // straight back to the caller.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the flag: a check, then the rename. Only our own folders are set
  // aside this way, where nothing else makes names of this form.
  struct stat st {};
  // lstat does not follow links, so a dangling link at `to` counts as taken too.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<fs::path, std::string> set_aside_damaged(const fs::path& file) {
  const std::string base = file.native() + ".damaged-" + dates::now_stamp_utc();
  // The bare stamp is tried first, then "-2" up to "-99".
  for (int n = 1; n < 100; ++n) {
    const fs::path target = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    const int err = rename_no_replace(file, target);
    if (err == EEXIST || err == ENOTEMPTY) continue;
    if (err != 0) return std::unexpected(fmt::format("{}: {}", file.native(), errno_text(err)));
    // The new name is an entry of the folder, so the folder is what gets synced. A bare file name
    // has an empty parent, hence ".".
    const fs::path dir = file.parent_path();
    if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
    return target;
  }
  return std::unexpected(fmt::format("{}: no free name to set it aside", file.native()));
}

}  // namespace zeph_core::files
