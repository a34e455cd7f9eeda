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

Reply busy_reply() {
  return text_reply(503, "503 busy");
}

// The connection's stream, telling the connection table how its head comes along and when
// its socket is about to close.
class TrackedStream final : public platform::ByteStream {
 public:
  // Keeps the server's shared part alive: the table outlives the connection's place in it.
  TrackedStream(std::unique_ptr<platform::TcpStream> inner, std::shared_ptr<ServerShared> shared,
                std::shared_ptr<ConnectionTable::Entry> entry)
      : inner_(std::move(inner)), shared_(std::move(shared)), entry_(std::move(entry)) {}
  ~TrackedStream() override { table().leave(*entry_); }

  std::expected<std::size_t, platform::StreamError> read_some(
      std::span<char> out, platform::Deadline deadline) override {
    if (counting_ != nullptr) counting_->reading(true);
    auto n = inner_->read_some(out, deadline);
    if (counting_ != nullptr) counting_->reading(false);
    if (n && *n > 0) {
      if (!head_done_) table().progress(*entry_, *n, std::chrono::steady_clock::now());
      if (counting_ != nullptr) counting_->count(*n);
    }
    return n;
  }
  bool write_all(std::string_view bytes, platform::Deadline deadline) override {
    return inner_->write_all(bytes, deadline);
  }
  void finish(platform::Deadline until, std::size_t max_bytes) override {
    table().closing(*entry_);
    inner_->finish(until, max_bytes);
  }

  void head_done() {
    head_done_ = true;
    table().head_done(*entry_);
  }
  // Ends the request's waits at once; only while the stream is open.
  void cut() { inner_->shut_down(); }
  // Body bytes from now on count for the pace of `slot` (none: they stop counting).
  void count_into(RequestSlots::Slot* slot) { counting_ = slot; }

 private:
  ConnectionTable& table() { return shared_->connections; }

  std::unique_ptr<platform::TcpStream> inner_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionTable::Entry> entry_;
  bool head_done_ = false;
  RequestSlots::Slot* counting_ = nullptr;
};

// Counts the body for a slot while it is in scope.
class CountingInto {
 public:
  CountingInto(TrackedStream& stream, RequestSlots::Slot& slot) : stream_(stream) {
    stream_.count_into(&slot);
  }
  ~CountingInto() { stream_.count_into(nullptr); }
  CountingInto(const CountingInto&) = delete;
  CountingInto& operator=(const CountingInto&) = delete;

 private:
  TrackedStream& stream_;
};

void serve_connection(HttpRequest& request, TrackedStream& stream, ServerShared& shared,
                      std::uint32_t address) {
  const auto head = request.read_head(std::chrono::steady_clock::now() + shared.head_deadline);
  if (!head) {
    if (head.error() == HeadError::Malformed) request.answer(text_reply(400, "400"));
    if (head.error() == HeadError::Unsupported) {
      ZLOG_WARN("photo-transfer: transfer coding not supported, rejecting with 501");
      request.answer(text_reply(501, "501"));
    }
    return;
  }
  stream.head_done();
  // The cut runs under the slots' lock while this slot is held, so before finish() closes.
  auto taken = shared.slots.take(
      address, [&stream] { stream.cut(); }, std::chrono::steady_clock::now());
  if (!taken) {
    if (taken.error() == RequestSlots::Refusal::AddressFull)
      ZLOG_WARN("photo-transfer: too many requests from one address, rejecting with 503");
    else
      ZLOG_WARN("photo-transfer: too many in-flight uploads, rejecting with 503");
    request.answer(busy_reply());
    return;
  }
  if (taken->ended_another)
    ZLOG_WARN("photo-transfer: ended a request to make room for a newcomer");
  const CountingInto counting(stream, taken->slot);
  serve_transfer_request(request, shared);
}

// Answers "503 busy" to a connection that gets no place, and closes it gently.
void turn_away(platform::TcpListener& listener, platform::TcpStream conn) {
  (void)conn.write_all(serialize_reply(busy_reply()), std::chrono::steady_clock::now());
  listener.linger(std::move(conn));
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
    auto tcp = std::make_unique<platform::TcpStream>(std::move(*conn));
    platform::TcpStream* raw = tcp.get();
    const std::uint32_t address = raw->peer_address();
    // Called under the table's lock, and never once the connection is closing its socket.
    auto admitted = shared->connections.admit(
        address, [raw] { raw->shut_down(); }, std::chrono::steady_clock::now());
    if (!admitted) {
      if (admitted.error() == ConnectionTable::Refusal::AddressFull)
        ZLOG_WARN("photo-transfer: too many connections from one address, rejecting with 503");
      else
        ZLOG_WARN("photo-transfer: too many in-flight uploads, rejecting with 503");
      turn_away(listener, std::move(*tcp));
      continue;
    }
    if (admitted->evicted_another)
      ZLOG_WARN("photo-transfer: closed the connection stalled longest in its head");
    auto stream =
        std::make_unique<TrackedStream>(std::move(tcp), shared, std::move(admitted->entry));
    TrackedStream* tracked = stream.get();
    auto request = std::make_shared<HttpRequest>(std::move(stream));
    try {
      std::thread([request, tracked, shared, address] {
        (void)pthread_setname_np(pthread_self(), kRequestThreadName);
        zeph::run_guarded([&] { serve_connection(*request, *tracked, *shared, address); });
        // Here, once its slot is free again, not wherever the last reference goes.
        zeph::run_guarded([&] { request->finish(); });
      }).detach();
    } catch (const std::system_error& e) {
      ZLOG_ERROR("photo-transfer: failed to spawn handler thread: {}", e.what());
      request->answer(empty_500());
      request->close_now();
    }
  }
}

}  // namespace zeph_app::transfer_server
