// A ByteStream held in memory (tests and fuzz targets of the transfer server): it hands out
// its input in pieces of at most `piece` bytes, then ends, or stalls as a silent peer does.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/byte_stream.h"

namespace zeph_testing {

struct MemoryWire {
  std::string input;
  std::size_t pos = 0;
  std::size_t piece = 1000;
  bool stall_at_end = false;  // reads past the input time out instead of ending
  std::string output;         // what the server wrote
  bool finished = false;
  // Called with each write before it lands in `output` (what was done before a reply went out).
  std::function<void(std::string_view)> on_write;
};

class MemoryStream final : public zeph_app::platform::ByteStream {
 public:
  explicit MemoryStream(std::shared_ptr<MemoryWire> wire) : wire_(std::move(wire)) {}

  std::expected<std::size_t, zeph_app::platform::StreamError> read_some(
      std::span<char> out, zeph_app::platform::Deadline) override {
    auto& w = *wire_;
    if (w.pos == w.input.size()) {
      if (w.stall_at_end)
        return std::unexpected(zeph_app::platform::StreamError{true, "timed out"});
      return 0;
    }
    const std::size_t n = std::min({out.size(), w.piece, w.input.size() - w.pos});
    std::memcpy(out.data(), w.input.data() + w.pos, n);
    w.pos += n;
    return n;
  }
  bool write_all(std::string_view bytes, zeph_app::platform::Deadline) override {
    if (wire_->on_write) wire_->on_write(bytes);
    wire_->output.append(bytes);
    return true;
  }
  void finish(zeph_app::platform::Deadline, std::size_t) override { wire_->finished = true; }

 private:
  std::shared_ptr<MemoryWire> wire_;
};

}  // namespace zeph_testing
