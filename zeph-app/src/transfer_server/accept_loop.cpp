#include "transfer_server/accept_loop.h"

#include <system_error>
#include <thread>

#include <pthread.h>

#include "log/facade.h"
#include "log/panic.h"
#include "transfer_server/server.h"

namespace zeph_app::transfer_server {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::transfer_server";
// Linux allows 15 bytes: "zeph-transfer-req" is shortened.
constexpr const char* kRequestThreadName = "zeph-xfer-req";

// Releases one unit of a counter when dropped.
class CountGuard {
 public:
  explicit CountGuard(std::atomic<unsigned>& count) noexcept : count_(count) {}
  ~CountGuard() { count_.fetch_sub(1); }
  CountGuard(const CountGuard&) = delete;
  CountGuard& operator=(const CountGuard&) = delete;

 private:
  std::atomic<unsigned>& count_;
};

// Takes one of the request slots unless all are in use; the test and the raise are one step.
bool take_slot(std::atomic<unsigned>& in_flight) noexcept {
  unsigned n = in_flight.load();
  do {
    if (n >= kMaxInFlight) return false;
  } while (!in_flight.compare_exchange_weak(n, n + 1));
  return true;
}

Reply busy_reply() {
  return text_reply(503, "503 busy");
}

void serve_connection(HttpRequest& request, ServerShared& shared) {
  const auto head = request.read_head(std::chrono::steady_clock::now() + shared.head_deadline);
  if (!head) {
    if (head.error() == HeadError::Malformed) request.answer(text_reply(400, "400"));
    return;
  }
  if (!take_slot(shared.in_flight)) {
    ZLOG_WARN("photo-transfer: too many in-flight uploads, rejecting with 503");
    request.answer(busy_reply());
    return;
  }
  const CountGuard slot(shared.in_flight);
  serve_transfer_request(request, shared);
}

}  // namespace

void serve_transfer_request(HttpRequest& request, ServerShared& shared) {
  const auto stored =
      zeph::catch_panic([&] { return handle_transfer_request(request, shared.upload); });
  if (!stored || !*stored || !shared.emit) return;
  const std::uint64_t n = **stored;
  (void)zeph::catch_panic([&] { shared.emit(zeph_core::model::TransferProgress{n, n}); });
}

void run_transfer_accept_loop(platform::TcpListener listener, const platform::StopSignal& stop,
                              std::shared_ptr<ServerShared> shared) {
  (void)pthread_setname_np(pthread_self(), "zeph-transfer");
  for (;;) {
    auto conn = listener.accept(stop);
    if (!conn) {
      if (!conn.error().stopped) ZLOG_ERROR("photo-transfer: accept failed: {}", conn.error().text);
      return;
    }
    auto request =
        std::make_shared<HttpRequest>(std::make_unique<platform::TcpStream>(std::move(*conn)));
    if (shared->connections.load() >= kMaxConnections) {
      // Too many connections to give this one a thread: turn it away at once.
      ZLOG_WARN("photo-transfer: too many in-flight uploads, rejecting with 503");
      request->answer(busy_reply());
      request->close_now();
      continue;
    }
    shared->connections.fetch_add(1);
    try {
      std::thread([request, shared] {
        (void)pthread_setname_np(pthread_self(), kRequestThreadName);
        const CountGuard connection(shared->connections);
        zeph::run_guarded([&] { serve_connection(*request, *shared); });
        // Here, once its slot is free again, not wherever the last reference goes.
        zeph::run_guarded([&] { request->finish(); });
      }).detach();
    } catch (const std::system_error& e) {
      shared->connections.fetch_sub(1);
      ZLOG_ERROR("photo-transfer: failed to spawn handler thread: {}", e.what());
      request->answer(empty_500());
      request->close_now();
    }
  }
}

}  // namespace zeph_app::transfer_server
