// Our client of the crash-report service (Sentry): messages at error or fatal level are
// queued and sent by one background thread, so a capture never waits for the network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "telemetry/http.h"
#include "telemetry/send_queue.h"
#include "telemetry/uuid.h"

namespace zeph_core::telemetry {

// "https://KEY@HOST/PROJECT" (http:// accepted; a secret after "KEY:" and a path before
// the project are allowed).
struct Dsn {
  std::string public_key;
  std::string host;     // with its port, when one is given
  std::string path;     // between the host and the project, "" or "/prefix"
  std::string project;  // decimal digits

  bool operator==(const Dsn&) const = default;
};

// Nothing when the text is not such a DSN.
std::optional<Dsn> parse_dsn(std::string_view text);

// Where the client posts its envelopes; always https.
std::string envelope_url(const Dsn& dsn);

enum class CrashLevel : std::uint8_t { Error, Fatal };

// What this client calls itself in envelopes and in the service's auth header.
inline constexpr std::string_view kCrashSdkName = "tidewright.crash";
// {"name": kCrashSdkName, "version": the product version}: the envelopes' `sdk`.
json::Value crash_sdk();

inline constexpr std::size_t kCrashQueueCapacity = 32;
inline constexpr std::chrono::seconds kCrashConnectTimeout{5};
inline constexpr std::chrono::seconds kCrashTotalTimeout{10};

// The envelope of one message event: header, item header and the event, one line each.
std::string crash_event_envelope(std::string_view release, CrashLevel level,
                                 std::string_view message, const Uuid& event_id,
                                 std::chrono::system_clock::time_point now);

class CrashClient {
 public:
  // `enabled` is read at every capture: with telemetry off nothing is queued or sent.
  CrashClient(Dsn dsn, std::string release, std::shared_ptr<HttpClient> http,
              std::function<bool()> enabled);

  // A fresh event id with the message queued for sending; the nil id when telemetry is
  // off or the queue is full.
  Uuid capture_message(CrashLevel level, std::string_view message);

  // Waits for the queued messages to be sent, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) { return queue_.flush(timeout); }

 private:
  void send(const std::string& envelope);

  Dsn dsn_;
  std::string release_;
  std::shared_ptr<HttpClient> http_;
  std::function<bool()> enabled_;
  SendQueue queue_{kCrashQueueCapacity, "zeph-crash-send"};
};

}  // namespace zeph_core::telemetry
