// The accept thread of a running server and the thread of each connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "model/events.h"
#include "platform/tcp.h"
#include "transfer_server/connection_table.h"
#include "transfer_server/handler.h"
#include "transfer_server/http_request.h"
#include "transfer_server/request_slots.h"
#include "transfer_server/server.h"

namespace zeph_app::transfer_server {

// What a server's threads share; each connection thread keeps it alive, so requests being
// handled when the server stops still finish.
struct ServerShared {
  explicit ServerShared(const TransferOptions& options)
      : slots(options.slots),
        connections(kMaxConnections, kMaxConnectionsPerAddress, options.head_fair_time) {}

  UploadContext upload;
  std::atomic<std::uint64_t> received{0};
  RequestSlots slots;  // requests being handled
  ConnectionTable connections;
  std::function<void(zeph_core::model::CoreEvent)> emit;
  std::chrono::milliseconds head_deadline{0};
  // The inbox held shared while this server or an upload of it runs (see inbox_lock.h).
  platform::Fd inbox_hold;
};

// Body of the accept thread "zeph-transfer": takes connections until `stop` is raised (or
// accepting fails) and hands each that gets a place in the connection table to a thread
// "zeph-xfer-req"; the others are answered "503 busy" and closed gently.
void run_transfer_accept_loop(platform::TcpListener listener, const platform::StopSignal& stop,
                              std::shared_ptr<ServerShared> shared);

// Handles one request whose slot is taken, and publishes transfer_progress when it stored an
// upload. A failure inside the handler ends only this request.
void serve_transfer_request(HttpRequest& request, ServerShared& shared);

}  // namespace zeph_app::transfer_server
