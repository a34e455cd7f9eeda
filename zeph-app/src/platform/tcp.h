// TCP over IPv4 for the transfer server: a listening socket whose wait for the next
// connection also watches a stop signal, and connections read and written with deadlines.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/fd.h"

namespace zeph_app::platform {

// An eventfd that one thread raises and another's waits watch.
class StopSignal {
 public:
  // Error: the system's error text.
  static std::expected<StopSignal, std::string> create();
  void raise() noexcept;
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit StopSignal(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, StreamError> read_some(std::span<char> out,
                                                    Deadline deadline) override;
  bool write_all(std::string_view bytes, Deadline deadline) override;
  void finish(Deadline until, std::size_t max_bytes) override;

 private:
  Fd fd_;
};

struct AcceptError {
  bool stopped = false;  // the stop signal was raised
  std::string text;      // the system's error text otherwise
};

class TcpListener {
 public:
  // Binds `ipv4` (dotted decimal) and `port` (0: any free port) and listens. Address reuse
  // is on (a restart is not refused by connections still closing), port sharing is not.
  // Error: the system's error text.
  static std::expected<TcpListener, std::string> bind(std::string_view ipv4, std::uint16_t port);

  std::uint16_t port() const noexcept { return port_; }

  // Waits for the next connection, or until `stop` is raised. Failures of one connection
  // (reset before it was taken, a passing shortage of descriptors) are waited out.
  std::expected<TcpStream, AcceptError> accept(const StopSignal& stop);

 private:
  TcpListener(Fd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  Fd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace zeph_app::platform
