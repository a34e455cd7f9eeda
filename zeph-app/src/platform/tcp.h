// TCP over IPv4 for the transfer server: a listening socket whose wait for the next
// connection also watches a stop signal, and connections read and written with deadlines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  explicit TcpStream(Fd fd, std::uint32_t peer = 0) : fd_(std::move(fd)), peer_(peer) {}
  std::expected<std::size_t, StreamError> read_some(std::span<char> out,
                                                    Deadline deadline) override;
  bool write_all(std::string_view bytes, Deadline deadline) override;
  void finish(Deadline until, std::size_t max_bytes) override;

  // The peer's IPv4 address in network byte order (0 when unknown).
  std::uint32_t peer_address() const noexcept { return peer_; }

  // Ends both directions at once: a wait of another thread on this stream sees the end. Only
  // while the stream is open (the caller keeps it so).
  void shut_down() noexcept;

 private:
  friend class TcpListener;
  Fd fd_;
  std::uint32_t peer_ = 0;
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
  // (reset before it was taken, a passing shortage of descriptors) are waited out. Lingering
  // connections (below) are looked after meanwhile.
  std::expected<TcpStream, AcceptError> accept(const StopSignal& stop);

  // Closes a connection that was given its last reply without resetting it (a reset can
  // destroy the reply before the peer reads it): sends no more, then, while accept() waits,
  // reads and drops what the peer still sends until it finishes, kLingerTime passes or
  // kLingerBytes were dropped. At most kMaxLingering at once; past that the oldest closes.
  void linger(TcpStream stream);
  std::size_t lingering() const noexcept { return lingering_.size(); }

  static constexpr std::chrono::milliseconds kLingerTime{2000};
  static constexpr std::size_t kLingerBytes = 1024 * 1024;
  static constexpr std::size_t kMaxLingering = 64;

 private:
  struct Lingering {
    Fd fd;
    Deadline until;
    std::size_t left;
  };
  TcpListener(Fd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  // Drops what lingering connections sent; closes those that are done.
  void tend_lingering(std::span<const short> revents);
  Fd fd_;
  std::uint16_t port_ = 0;
  std::vector<Lingering> lingering_;
};

}  // namespace zeph_app::platform
