#include "telemetry/crash_client.h"

#include <fmt/format.h>

#include "dates/dates.h"
#include "json/value.h"
#include "log/facade.h"
#include "telemetry/log_safe.h"
#include "version.h"

namespace zeph_core::telemetry {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::telemetry::crash_client";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view level_text(CrashLevel level) {
  return level == CrashLevel::Fatal ? "fatal" : "error";
}

}  // namespace

json::Value crash_sdk() {
  return json::Value::object().set("name", kCrashSdkName).set("version", zeph_core::version());
}

std::optional<Dsn> parse_dsn(std::string_view text) {
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  Dsn dsn;
  dsn.public_key = std::string(text.substr(0, std::min(text.find(':'), at)));
  std::string_view rest = text.substr(at + 1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t slash = rest.find('/');
  const std::size_t last = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  dsn.host = std::string(rest.substr(0, slash));
  dsn.path = std::string(rest.substr(slash, last - slash));
  dsn.project = std::string(rest.substr(last + 1));
  if (dsn.public_key.empty() || dsn.host.empty() || !all_digits(dsn.project)) return std::nullopt;
  return dsn;
}

std::string envelope_url(const Dsn& dsn) {
  return fmt::format("https://{}{}/api/{}/envelope/", dsn.host, dsn.path, dsn.project);
}

std::string crash_event_envelope(std::string_view release, CrashLevel level,
                                 std::string_view message, const Uuid& event_id,
                                 std::chrono::system_clock::time_point now) {
  const std::string id = uuid_hex(event_id);
  const std::string at = dates::iso_utc_at(now);
  json::Value event = json::Value::object();
  event.set("event_id", id)
      .set("timestamp", at)
      .set("platform", "native")
      .set("level", level_text(level))
      .set("logger", "zeph")
      .set("release", release)
      .set("message", json::Value::object().set("formatted", message))
      .set("sdk", crash_sdk());
  const std::string payload = json::to_json_text(event, json::Form::Compact, true);
  json::Value header = json::Value::object();
  header.set("event_id", id).set("sent_at", at).set("sdk", crash_sdk());
  json::Value item = json::Value::object();
  item.set("type", "event").set("length", payload.size());
  return fmt::format("{}\n{}\n{}\n", json::to_json_text(header, json::Form::Compact, true),
                     json::to_json_text(item, json::Form::Compact, true), payload);
}

CrashClient::CrashClient(Dsn dsn, std::string release, std::shared_ptr<HttpClient> http,
                         std::function<bool()> enabled)
    : dsn_(std::move(dsn)),
      release_(std::move(release)),
      http_(std::move(http)),
      enabled_(std::move(enabled)) {}

Uuid CrashClient::capture_message(CrashLevel level, std::string_view message) {
  if (!enabled_()) return Uuid{};
  const Uuid id = random_uuid_v4();
  std::string envelope =
      crash_event_envelope(release_, level, message, id, std::chrono::system_clock::now());
  if (!queue_.post([this, envelope = std::move(envelope)] { send(envelope); })) return Uuid{};
  return id;
}

void CrashClient::send(const std::string& envelope) {
  if (!enabled_()) return;  // switched off while the message waited
  HttpRequest request;
  request.method = "POST";
  request.url = envelope_url(dsn_);
  request.headers = {
      {"Content-Type", "application/x-sentry-envelope"},
      {"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_client={}/{}, sentry_key={}",
                                    kCrashSdkName, zeph_core::version(), dsn_.public_key)}};
  request.body = envelope;
  request.connect_timeout = kCrashConnectTimeout;
  request.total_timeout = kCrashTotalTimeout;
  request.max_body_bytes = kLogTextCap;
  const auto reply = http_->send(request);
  if (!reply) {
    ZLOG_DEBUG("cloud-telemetry: crash report not delivered: {}", log_safe_text(reply.error()));
  } else if (reply->status >= 400) {
    ZLOG_DEBUG("cloud-telemetry: crash report refused: status {}: {}", reply->status,
               log_safe_text(reply->body));
  }
}

}  // namespace zeph_core::telemetry
