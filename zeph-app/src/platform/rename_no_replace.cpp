/*
 * Moves a file under a new name and leaves the check for a taken name to the kernel, in one step
 * with the move.
 */
#include "platform/rename_no_replace.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace zeph_app::platform {

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  // The old name could not be removed, so the new link is taken back.
  if (::unlinkat(from_dir, from, 0) != 0) {
    const int unlink_err = errno;
    ::unlinkat(to_dir, to, 0);
    return unlink_err;
  }
  return 0;
}

}  // namespace zeph_app::platform
