#include "transfer_server/upload.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log/facade.h"
#include "platform/fd.h"
#include "platform/rename_no_replace.h"
#include "transfer_server/inbox_name.h"

namespace zeph_app::transfer_server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::errno_text;
using platform::Fd;

constexpr std::string_view kLogTarget = "zeph_app::transfer_server";
constexpr std::string_view kDeadlineText = "upload read deadline exceeded";
constexpr std::size_t kWriteBytes = 8 * kCopyBytes;
// Counters tried past a taken name before giving up.
constexpr int kNameAttempts = 1000;

// The part file of one upload: removed when dropped, unless it was moved into place.
class PartFile {
 public:
  PartFile(int dir, std::string name, Fd fd)
      : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    fd_ = Fd();
    if (!moved_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const noexcept { return fd_.get(); }
  const std::string& name() const noexcept { return name_; }
  // Closes the file; the system's error text when that fails.
  std::expected<void, std::string> close() {
    if (::close(fd_.release()) != 0) return std::unexpected(errno_text(errno));
    return {};
  }
  void mark_moved() noexcept { moved_ = true; }

 private:
  int dir_;
  std::string name_;
  Fd fd_;
  bool moved_ = false;
};

struct Naming {
  std::string_view upload_name;
  std::uint64_t secs;
  std::uint64_t counter;
  std::string target() const { return make_inbox_file_name(upload_name, secs, counter); }
};

// Creates the target's part file for this upload alone; while its name is taken the counter
// moves on.
// `dir` is the inbox opened as a folder, or -1 with the error of that in `dir_err`.
std::expected<std::unique_ptr<PartFile>, std::string> create_part(int dir, int dir_err,
                                                                  const fs::path& inbox,
                                                                  Naming& naming) {
  int err = dir_err;
  std::string part;
  for (int i = 0; i < kNameAttempts; ++i, ++naming.counter) {
    part = inbox_part_name(naming.target());
    if (dir < 0) break;
    const int fd =
        ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<PartFile>(dir, part, Fd(fd));
    err = errno;
    if (err != EEXIST) break;
  }
  return std::unexpected(
      fmt::format("cannot create {}: {}", (inbox / part).string(), errno_text(err)));
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies at most `limit` body bytes into the file, kCopyBytes per read, each read checked
// against the deadline first and waiting no later than it. Reads land side by side in a
// larger buffer that is written when full: 8 KiB writes would halve the speed on disk.
// The number of bytes copied.
std::expected<std::uint64_t, std::string> copy_body(HttpRequest& request, int fd,
                                                    platform::Deadline deadline,
                                                    std::uint64_t limit) {
  std::vector<char> buffer(kWriteBytes);
  std::size_t held = 0;
  std::uint64_t total = 0;
  while (total < limit) {
    if (held + kCopyBytes > buffer.size()) {
      if (auto w = write_all(fd, buffer.data(), held); !w) return std::unexpected(w.error());
      held = 0;
    }
    if (Clock::now() >= deadline) return std::unexpected(std::string(kDeadlineText));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, limit - total));
    auto n = request.read_body(std::span(buffer.data() + held, want), deadline);
    if (!n)
      return std::unexpected(n.error().timed_out ? std::string(kDeadlineText) : n.error().text);
    if (*n == 0) break;
    held += *n;
    total += *n;
  }
  if (auto w = write_all(fd, buffer.data(), held); !w) return std::unexpected(w.error());
  return total;
}

}  // namespace

Reply too_large_reply(const UploadLimits& limits) {
  return text_reply(413, fmt::format("413 Payload Too Large (max {} bytes)", limits.max_bytes));
}

std::optional<std::uint64_t> store_upload(HttpRequest& request, const UploadContext& ctx,
                                          std::string_view name) {
  Naming naming{name, ctx.unix_seconds(), ctx.received->load()};
  request.open_body();
  const platform::Deadline deadline = Clock::now() + ctx.limits.deadline;

  const Fd dir(::open(ctx.inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir_err = dir ? 0 : errno;
  auto part = create_part(dir.get(), dir_err, ctx.inbox, naming);
  const auto copied = [&]() -> std::expected<std::uint64_t, std::string> {
    if (!part) return std::unexpected(part.error());
    auto n = copy_body(request, (*part)->fd(), deadline, ctx.limits.max_bytes + 1);
    if (!n) return n;
    if (auto closed = (*part)->close(); !closed) return std::unexpected(closed.error());
    return n;
  }();
  // Each refusal removes the part file before it answers: the phone may look or retry at once.
  if (!copied) {
    ZLOG_ERROR("photo-transfer: failed to receive body: {}", copied.error());
    if (part) part->reset();
    request.answer(text_reply(500, "500"));
    return std::nullopt;
  }
  if (*copied > ctx.limits.max_bytes) {
    ZLOG_WARN("photo-transfer: upload exceeded {} bytes, rejected", ctx.limits.max_bytes);
    part->reset();
    request.answer(too_large_reply(ctx.limits));
    return std::nullopt;
  }

  PartFile& file = **part;
  std::string target = naming.target();
  int err = 0;
  for (int i = 1;; ++i) {  // a taken name moves the counter on
    err = platform::rename_no_replace(dir.get(), file.name().c_str(), dir.get(), target.c_str());
    if (err != EEXIST || i == kNameAttempts) break;
    ++naming.counter;
    target = naming.target();
  }
  if (err != 0) {
    ZLOG_ERROR("photo-transfer: failed to move {} → {}: {}", (ctx.inbox / file.name()).string(),
               (ctx.inbox / target).string(), errno_text(err));
    part->reset();
    request.answer(text_reply(500, "500"));
    return std::nullopt;
  }
  file.mark_moved();
  const std::uint64_t total = ctx.received->fetch_add(1) + 1;
  request.answer(text_reply(200, "OK " + target));
  ZLOG_INFO("photo-transfer: received {} ({} bytes, total {})", target, *copied, total);
  return total;
}

}  // namespace zeph_app::transfer_server
