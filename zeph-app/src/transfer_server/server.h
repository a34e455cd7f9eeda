// The photo-transfer server: started and stopped by the page's commands, it listens on every
// IPv4 interface, serves the upload page and stores uploaded photos in the inbox, telling the
// page of each through a transfer_progress event.
//
// Wiring (the three synchronous commands, run on the main thread):
//   start_transfer_server(state, inbox, port, [app](CoreEvent e) { emit_core_event(app, e); })
//   stop_transfer_server(state)   get_transfer_info(state)
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "model/events.h"
#include "model/replies.h"
#include "transfer_server/handler.h"
#include "transfer_server/info.h"
#include "transfer_server/request_slots.h"

namespace zeph_app::transfer_server {

inline constexpr std::uint16_t kDefaultPort = 8765;
// Requests handled at once; one more waits its turn briefly, then is answered "503 busy".
inline constexpr unsigned kMaxInFlight = 4;
// Of those, the most one client address holds: a phone sends one request at a time, and a
// second covers a reload while the first is ending.
inline constexpr unsigned kMaxInFlightPerAddress = 2;
// Connections open at once (requests still sending their head, or being turned away).
inline constexpr unsigned kMaxConnections = 32;

// Publishes one event to the page; called on request threads.
using EventSink = std::function<void(zeph_core::model::CoreEvent)>;

// Outside steps and limits; the defaults are the real ones, tests swap some.
struct TransferOptions {
  std::string bind_address = "0.0.0.0";
  UploadLimits limits;
  LanLookup lan;  // empty: lan_ipv4_address
  std::function<std::uint64_t()> unix_seconds = unix_seconds_now;
  // A request's head must be complete this long after its connection was taken.
  std::chrono::milliseconds head_deadline = std::chrono::seconds(30);
  // A connection still sending its head is not cut for a newcomer before it has been open
  // this long (a phone's head comes within a round trip or two).
  std::chrono::milliseconds head_fair_time = std::chrono::seconds(1);
  // How many requests are handled at once, and which holder yields its slot to a newcomer.
  RequestSlots::Rules slots{.total = kMaxInFlight,
                            .per_address = kMaxInFlightPerAddress,
                            .wait = std::chrono::seconds(2)};
};

// The managed state: a running server or none. Dropping it stops a running server.
class TransferState {
 public:
  explicit TransferState(TransferOptions options = {});
  ~TransferState();
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

 private:
  struct Running;
  friend std::expected<zeph_core::model::TransferInfo, std::string> start_transfer_server(
      TransferState&, const std::filesystem::path&, std::uint16_t, EventSink);
  friend std::optional<zeph_core::model::TransferInfo> stop_transfer_server(TransferState&);
  friend zeph_core::model::TransferInfo get_transfer_info(const TransferState&);

  zeph_core::model::TransferInfo info_of(const Running& running) const;

  TransferOptions options_;
  mutable std::mutex mu_;
  std::unique_ptr<Running> running_;
  std::set<std::filesystem::path> swept_inboxes_;  // cleared of part files a crash left
};

// Starts the server on `port` (0: any free port, which the info then names) with a new token
// and receive count, or answers the running server's info unchanged. Errors:
// "inbox 目錄建立失敗：{}" and "server 啟動失敗（port {}）：{}" with the system's text.
std::expected<zeph_core::model::TransferInfo, std::string> start_transfer_server(
    TransferState& state, const std::filesystem::path& inbox, std::uint16_t port, EventSink emit);

// Stops listening and answers the info of the server as it was (running true), or nothing
// when none runs. Uploads already being received finish, are stored and published.
std::optional<zeph_core::model::TransferInfo> stop_transfer_server(TransferState& state);

// The running server's info, or the stopped info.
zeph_core::model::TransferInfo get_transfer_info(const TransferState& state);

}  // namespace zeph_app::transfer_server
