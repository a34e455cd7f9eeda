// Answers one request of the transfer server: the upload page, or one uploaded photo stored
// in the inbox; everything else gets its status reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "transfer_server/http_request.h"

namespace zeph_app::transfer_server {

inline constexpr std::uint64_t kMaxUploadBytes = 209'715'200;  // 200 MiB, accepted exactly
inline constexpr std::size_t kCopyBytes = 8 * 1024;

struct UploadLimits {
  std::uint64_t max_bytes = kMaxUploadBytes;
  // The body of an upload must be complete this long after it was opened.
  std::chrono::milliseconds deadline = std::chrono::seconds(120);
  // And it must keep a pace: each window of `rate_window` from its opening brings at least
  // `min_rate` bytes a second, or the body is ended (a phone on the same network sends
  // megabytes a second; a body trickling in would hold its slot until the deadline). 0 in
  // either turns the check off.
  std::uint64_t min_rate = 1024;
  std::chrono::milliseconds rate_window = std::chrono::seconds(10);
};

// Whole seconds since the Unix epoch, 0 before it.
std::uint64_t unix_seconds_now();

// The file steps that make a stored upload durable; the defaults are the system's calls, and a
// test watches or fails them. Each answers 0 or an errno value.
struct UploadFileSteps {
  std::function<int(int fd)> sync = sync_fd;  // a file's or a folder's data and entries on disk
  // Moves without replacing (EEXIST: the name is taken).
  std::function<int(int from_dir, const char* from, int to_dir, const char* to)> rename =
      rename_no_replace_at;

  static int sync_fd(int fd) noexcept;
  static int rename_no_replace_at(int from_dir, const char* from, int to_dir,
                                  const char* to) noexcept;
};

struct UploadContext {
  std::filesystem::path inbox;
  std::string token;
  std::atomic<std::uint64_t>* received = nullptr;  // uploads stored by this server
  UploadLimits limits;
  std::function<std::uint64_t()> unix_seconds = unix_seconds_now;
  UploadFileSteps files;
};

// Answers the request (failures too: every problem is answered and logged) and returns the
// new count of stored uploads when this request stored one.
std::optional<std::uint64_t> handle_transfer_request(HttpRequest& request,
                                                     const UploadContext& ctx);

}  // namespace zeph_app::transfer_server
