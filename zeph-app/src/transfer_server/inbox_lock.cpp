#include "transfer_server/inbox_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "log/facade.h"

namespace zeph_app::transfer_server {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::transfer_server";
// Another start clears for no longer than a folder listing takes.
constexpr int kShareAttempts = 200;
constexpr auto kShareWait = std::chrono::milliseconds(10);

int lock(int fd, int how) {
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

platform::Fd hold_inbox(const std::filesystem::path& inbox, const std::function<void()>& clear) {
  platform::Fd fd(::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    ZLOG_WARN("photo-transfer: cannot lock the inbox {}: {}", inbox.string(),
              platform::errno_text(errno));
    return fd;
  }
  if (lock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    clear();
    // Not atomic: another start may clear in between, before this server takes any upload.
    (void)lock(fd.get(), LOCK_SH);
    return fd;
  }
  for (int i = 0; i < kShareAttempts; ++i) {
    if (lock(fd.get(), LOCK_SH | LOCK_NB) == 0) return fd;
    std::this_thread::sleep_for(kShareWait);
  }
  ZLOG_WARN("photo-transfer: cannot lock the inbox {}: another start holds it", inbox.string());
  return platform::Fd();
}

}  // namespace zeph_app::transfer_server
