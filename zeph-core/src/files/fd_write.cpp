/*
 * Calls write(2) until the whole view is out, dropping the part already written after each round;
 * errno stays as the failing call set it, ready for errno_text.
 */
#include "files/fd_write.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace zeph_core::files {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace zeph_core::files
