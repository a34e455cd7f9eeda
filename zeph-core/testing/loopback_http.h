// A bare HTTP client over 127.0.0.1 for the transfer server's tests and benchmark: raw bytes
// out, raw bytes back, every wait bounded. It never connects anywhere but loopback.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeph_testing {

class LoopbackConnection {
 public:
  // `from` is the client's own address, any of 127.0.0.0/8 (several clients on one machine).
  explicit LoopbackConnection(std::uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &own.sin_addr) != 1 ||
        (ntohl(own.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind to a loopback address failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect to 127.0.0.1 failed");
    }
  }
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // False when the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // What arrives before the server closes the connection or `timeout` passes.
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_until({}, timeout);
  }

  // What arrives until `needle` has been seen (or the close, or the timeout).
  std::string read_until(std::string_view needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    char buf[16 * 1024];
    while (needle.empty() || out.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = n == 0 ? End::Closed : End::Reset;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // How the last read ended: the server closed in order, or the connection failed (a reset).
  enum class End { Open, Closed, Reset };
  End ended() const noexcept { return ended_; }

 private:
  int fd_ = -1;
  End ended_ = End::Open;
};

// Sends a whole request and reads the reply until the server closes.
inline std::string http_exchange(std::uint16_t port, std::string_view request) {
  LoopbackConnection conn(port);
  conn.send(request);
  return conn.read_all();
}

// The status of the first status line of a reply; 0 when there is none.
inline int reply_status(std::string_view reply) {
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12) return 0;
  return std::stoi(std::string(reply.substr(9, 3)));
}

// The body after the head of the last reply in the bytes ("100 Continue" may come first).
inline std::string reply_body(std::string_view reply) {
  const auto end = reply.rfind("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(reply.substr(end + 4));
}

}  // namespace zeph_testing
