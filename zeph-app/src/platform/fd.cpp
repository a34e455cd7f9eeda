/*
 * Closes the held descriptor on destruction or reassignment; release hands it over and leaves -1,
 * so a moved-from Fd closes nothing.
 */
#include "platform/fd.h"

#include <system_error>

#include <unistd.h>

namespace zeph_app::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Self-assignment would otherwise close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

}  // namespace zeph_app::platform
