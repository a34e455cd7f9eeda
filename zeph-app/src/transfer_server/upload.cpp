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

// The pace a body must keep: each window brings at least the minimum rate's bytes for its
// length, else the body is ended.
class PaceCheck {
 public:
  PaceCheck(const UploadLimits& limits, Clock::time_point start)
      : window_(limits.rate_window),
        need_(limits.min_rate * static_cast<std::uint64_t>(limits.rate_window.count()) / 1000),
        end_(limits.min_rate > 0 && limits.rate_window.count() > 0 ? start + window_
                                                                   : Clock::time_point::max()) {}

  Clock::time_point window_end() const noexcept { return end_; }
  void count(std::size_t bytes) noexcept { got_ += bytes; }

  // At `now`: false when the window that ended brought too little; else the next one begins
  // when the last has ended.
  bool keeps_up(Clock::time_point now) noexcept {
    if (now < end_) return true;
    if (got_ < need_) return false;
    got_ = 0;
    end_ = now + window_;
    return true;
  }

  std::string too_slow() const {
    return fmt::format("upload too slow (fewer than {} bytes in {} ms)", need_, window_.count());
  }

 private:
  std::chrono::milliseconds window_;
  std::uint64_t need_;
  Clock::time_point end_;
  std::uint64_t got_ = 0;
};

// Copies at most `limit` body bytes into the file, kCopyBytes per read, each read checked
// against the deadline and the pace first and waiting no later than either. Reads land side
// by side in a larger buffer that is written when full: 8 KiB writes would halve the speed on
// disk. The number of bytes copied.
std::expected<std::uint64_t, std::string> copy_body(HttpRequest& request, int fd,
                                                    platform::Deadline deadline, PaceCheck pace,
                                                    std::uint64_t limit) {
  std::vector<char> buffer(kWriteBytes);
  std::size_t held = 0;
  std::uint64_t total = 0;
  // A read that timed out waited until its end, even on a clock that says otherwise.
  Clock::time_point waited_until = Clock::time_point::min();
  while (total < limit) {
    if (held + kCopyBytes > buffer.size()) {
      if (auto w = write_all(fd, buffer.data(), held); !w) return std::unexpected(w.error());
      held = 0;
    }
    const auto now = std::max(Clock::now(), waited_until);
    if (now >= deadline) return std::unexpected(std::string(kDeadlineText));
    if (!pace.keeps_up(now)) return std::unexpected(pace.too_slow());
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, limit - total));
    const auto until = std::min(deadline, pace.window_end());
    auto n = request.read_body(std::span(buffer.data() + held, want), until);
    if (!n) {
      if (!n.error().timed_out) return std::unexpected(n.error().text);
      waited_until = until;
      continue;
    }
    if (*n == 0) break;
    pace.count(*n);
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
  const auto opened = Clock::now();
  const platform::Deadline deadline = opened + ctx.limits.deadline;

  const Fd dir(::open(ctx.inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir_err = dir ? 0 : errno;
  auto part = create_part(dir.get(), dir_err, ctx.inbox, naming);
  const auto copied = [&]() -> std::expected<std::uint64_t, std::string> {
    if (!part) return std::unexpected(part.error());
    auto n = copy_body(request, (*part)->fd(), deadline, PaceCheck(ctx.limits, opened),
                       ctx.limits.max_bytes + 1);
    if (!n) return n;
    // On disk before it takes its name: a phone may delete its copy once it hears OK.
    if (const int err = ctx.files.sync((*part)->fd()); err != 0)
      return std::unexpected(fmt::format("cannot sync {}: {}",
                                         (ctx.inbox / (*part)->name()).string(), errno_text(err)));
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
    err = ctx.files.rename(dir.get(), file.name().c_str(), dir.get(), target.c_str());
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
  // And the folder, so that the new name survives a power cut too.
  if (const int sync_err = ctx.files.sync(dir.get()); sync_err != 0) {
    ZLOG_ERROR("photo-transfer: failed to sync {}: {}", ctx.inbox.string(), errno_text(sync_err));
    ::unlinkat(dir.get(), target.c_str(), 0);  // the phone is told to keep its copy
    request.answer(text_reply(500, "500"));
    return std::nullopt;
  }
  const std::uint64_t total = ctx.received->fetch_add(1) + 1;
  request.answer(text_reply(200, "OK " + target));
  ZLOG_INFO("photo-transfer: received {} ({} bytes, total {})", target, *copied, total);
  return total;
}

}  // namespace zeph_app::transfer_server
