// A connected byte stream whose every wait ends at a deadline: the transfer server reads
// requests through it, and tests and fuzz targets swap in one held in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zeph_app::platform {

using Deadline = std::chrono::steady_clock::time_point;

struct StreamError {
  bool timed_out = false;  // the deadline passed before any byte came
  std::string text;        // the system's error text otherwise
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Up to out.size() bytes as soon as any are there; 0 once the peer has finished sending.
  virtual std::expected<std::size_t, StreamError> read_some(std::span<char> out,
                                                            Deadline deadline) = 0;

  // Every byte, or false when the peer is gone or the deadline passed first.
  virtual bool write_all(std::string_view bytes, Deadline deadline) = 0;

  // Ends the exchange: sends no more, then reads and drops what the peer still sends until it
  // finishes, `until` passes or `max_bytes` were dropped (so a reply sent before a request
  // was read through is not lost to a connection reset), then closes.
  virtual void finish(Deadline until, std::size_t max_bytes) = 0;
};

}  // namespace zeph_app::platform
