/*
 * Implements deadline-bound IPv4 streams and a listener that one raised eventfd can stop. Stream
 * calls try the socket first and poll only when it would block. TcpListener::accept is a single
 * poll loop over the listening socket, the stop signal and the connections handed to linger(), so
 * those are drained only while some thread is in accept(). The list of lingering connections has
 * no lock.
 */
#include "platform/tcp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeph_app::platform {
namespace {

constexpr int kBacklog = 16;

// Milliseconds until the deadline for poll(), rounded up so a wait never ends early;
// 0 once it has passed.
int poll_timeout(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A deadline such as Deadline::max() is far more milliseconds than an int holds, hence the cap.
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

// Waits until fd is ready for `events`; false when the deadline passed first.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_timeout(deadline));
    // Hang-up and error events also land here; the recv or send that follows tells them apart.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the next call report the error
  }
}

// Errors that belong to one incoming connection, or to a wait that found none after all. The
// listening socket still works, so accept() goes on.
bool accept_error_is_passing(int err) {
  switch (err) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

bool accept_error_is_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

std::expected<StopSignal, std::string> StopSignal::create() {
  // Nothing here reads the counter back, so one raise keeps the descriptor readable for every
  // later wait.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return StopSignal(Fd(fd));
}

void StopSignal::raise() noexcept {
  const std::uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Data that is already there is returned even when the deadline has passed, since the wait comes
// second. A result of 0 for a nonempty buffer means the peer has finished sending.
std::expected<std::size_t, StreamError> TcpStream::read_some(std::span<char> out,
                                                             Deadline deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      return std::unexpected(StreamError{false, errno_text(err)});
    if (!wait_ready(fd_.get(), POLLIN, deadline))
      return std::unexpected(StreamError{true, "timed out"});
  }
}

// The deadline covers the whole text but is looked at only when the socket takes no more. After
// false, part of the text may have been sent.
bool TcpStream::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would end
    // the process by default.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(fd_.get(), POLLOUT, deadline)) return false;
  }
  return true;
}

// Sends the end of the stream first, then reads until the peer ends too, because closing with
// unread input makes TCP reset the connection.
void TcpStream::finish(Deadline until, std::size_t max_bytes) {
  if (!fd_) return;
  ::shutdown(fd_.get(), SHUT_WR);
  std::array<char, 16 * 1024> sink;
  std::size_t dropped = 0;
  // The limit is tested between reads, so the last one can pass it: with max_bytes 1, up to 16384
  // bytes are dropped.
  while (dropped < max_bytes) {
    auto n = read_some(sink, until);
    if (!n || *n == 0) break;
    dropped += *n;
  }
  fd_ = Fd();
}

// Leaves the descriptor open, so its number cannot be reused while another thread still waits on
// it.
void TcpStream::shut_down() noexcept {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::expected<TcpListener, std::string> TcpListener::bind(std::string_view ipv4,
                                                          std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string address(ipv4);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    return std::unexpected(errno_text(EINVAL));
  // Nonblocking, because a connection can vanish between poll and accept4, and accept4 would then
  // hang without watching the stop signal.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text(errno));
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(errno_text(errno));
  if (::listen(fd.get(), kBacklog) != 0) return std::unexpected(errno_text(errno));
  // With port 0 the kernel chooses, so the real port is asked back.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return std::unexpected(errno_text(errno));
  return TcpListener(std::move(fd), ntohs(bound.sin_port));
}

std::expected<TcpStream, AcceptError> TcpListener::accept(const StopSignal& stop) {
  std::vector<pollfd> fds;
  std::vector<short> lingering_events;
  for (;;) {
    // Slots 0 and 1 are fixed; lingering_[i] sits in slot i + 2.
    fds.assign({{fd_.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}});
    Deadline next = Deadline::max();
    for (const auto& l : lingering_) {
      fds.push_back({l.fd.get(), POLLIN, 0});
      next = std::min(next, l.until);
    }
    // With nothing lingering, sleep until an event; otherwise wake by the earliest lingering
    // deadline.
    const int timeout = lingering_.empty() ? -1 : poll_timeout(next);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AcceptError{false, errno_text(errno)});
    }
    lingering_events.clear();
    for (std::size_t i = 2; i < fds.size(); ++i) lingering_events.push_back(fds[i].revents);
    // Must run before lingering_ changes, as events are matched to connections by position.
    tend_lingering(lingering_events);
    // Tested before the listening socket, so a stop wins over a connection that is ready too.
    if (fds[1].revents != 0) return std::unexpected(AcceptError{true, {}});
    if (fds[0].revents == 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int conn = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0)
      return TcpStream(Fd(conn), peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0);
    const int err = errno;
    if (accept_error_is_passing(err)) continue;
    if (accept_error_is_shortage(err)) {
      // The pending connection stays queued; look again shortly, unless stopped meanwhile.
      pollfd s{stop.fd(), POLLIN, 0};
      // The queued connection keeps the listening socket readable, so polling that again at once
      // would spin. This waits on the stop signal alone for 100 ms.
      if (::poll(&s, 1, 100) > 0) return std::unexpected(AcceptError{true, {}});
      continue;
    }
    return std::unexpected(AcceptError{false, errno_text(err)});
  }
}

void TcpListener::linger(TcpStream stream) {
  if (!stream.fd_) return;
  ::shutdown(stream.fd_.get(), SHUT_WR);
  // New entries go to the back and all get the same time, so the front one is the oldest.
  if (lingering_.size() >= kMaxLingering) lingering_.erase(lingering_.begin());
  lingering_.push_back(
      {std::move(stream.fd_), std::chrono::steady_clock::now() + kLingerTime, kLingerBytes});
}

void TcpListener::tend_lingering(std::span<const short> revents) {
  const auto now = std::chrono::steady_clock::now();
  std::array<char, 16 * 1024> sink;
  // Whether the connection is done: the peer finished or failed, the budget or the time ran out.
  const auto drain = [&](Lingering& l, short events) {
    while (events != 0) {  // what is there now; the rest when poll says so again
      // Never asks for more than the budget left: 1048576 bytes are used up by 64 full reads of
      // 16384.
      const ssize_t n =
          ::recv(l.fd.get(), sink.data(), std::min(sink.size(), l.left), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Zero is the peer's end of stream, below zero a real error; both finish the connection.
      if (n <= 0) return true;
      l.left -= static_cast<std::size_t>(n);
      if (l.left == 0) return true;
    }
    return now >= l.until;
  };
  std::vector<Lingering> kept;
  kept.reserve(lingering_.size());
  for (std::size_t i = 0; i < lingering_.size(); ++i) {
    // A connection without events is only checked against its time. Those that are done stay
    // behind in the old vector and close when it is replaced.
    if (!drain(lingering_[i], i < revents.size() ? revents[i] : 0))
      kept.push_back(std::move(lingering_[i]));
  }
  lingering_ = std::move(kept);
}

}  // namespace zeph_app::platform
