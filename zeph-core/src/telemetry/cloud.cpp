/*
 * Owns the process-wide crash and analytics clients and posts user feedback. init_telemetry builds
 * the clients once from settings that cloud_settings gathers, and publishes them through two
 * atomic pointers; the capture functions load those pointers and do nothing while they are null.
 * Feedback takes a separate path: it uses the caller's HTTP client and DSN, so it works without
 * init_telemetry having run.
 */
#include "telemetry/cloud.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "json/utf8.h"
#include "log/crash.h"
#include "log/facade.h"
#include "telemetry/analytics_client.h"
#include "telemetry/crash_client.h"
#include "telemetry/log_safe.h"

namespace zeph_core::telemetry {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::telemetry::cloud";

constexpr std::chrono::seconds kFeedbackConnectTimeout{5};
constexpr std::chrono::seconds kFeedbackTotalTimeout{15};
// A crash that ends the process waits this long for its report to go out.
constexpr std::chrono::seconds kExitFlushTimeout{2};

// Filled once and never freed: panics on any thread may use them until the process ends.
std::atomic<CrashClient*> g_crash{nullptr};
std::atomic<AnalyticsClient*> g_analytics{nullptr};
std::once_flag g_init_once;

// Runs under g_init_once, so each pointer is stored at most once. The crash part has to come
// first, because a missing analytics key returns early.
void init_cloud_clients(std::string_view release, const CloudSettings& settings,
                        const CloudSetup& setup) {
  if (settings.crash_dsn.empty()) {
    ZLOG_INFO("cloud-telemetry: sentry off (no DSN)");
  } else if (std::optional<Dsn> dsn = parse_dsn(settings.crash_dsn); !dsn) {
    ZLOG_WARN("cloud-telemetry: sentry off (bad DSN)");
  } else {
    auto* client =
        new CrashClient(std::move(*dsn), std::string(release), setup.http, setup.enabled);
    // The release store pairs with the acquire loads below: a thread that sees the pointer also
    // sees the fully built client.
    g_crash.store(client, std::memory_order_release);
    // The hooks hold the raw pointer, which stays valid because the client is never deleted.
    log::set_crash_capture([client](std::string_view message) {
      return client->capture_message(CrashLevel::Fatal, message);
    });
    log::set_crash_flush([client] { (void)client->flush(kExitFlushTimeout); });
    ZLOG_INFO("cloud-telemetry: sentry init (release={})", release);
  }
  if (settings.analytics_key.empty()) {
    ZLOG_INFO("cloud-telemetry: posthog off (no key)");
    return;
  }
  ZLOG_INFO("cloud-telemetry: posthog init");
  g_analytics.store(
      new AnalyticsClient(settings.analytics_key, settings.analytics_host, setup.http),
      std::memory_order_release);
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // The order matters: the null test guards the dereference, and both guard the UTF-8 check.
  if (value == nullptr || *value == '\0' || !json::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

CloudSettings cloud_settings(const EnvLookup& env, std::string_view built_in_dsn,
                             std::string_view built_in_key) {
  CloudSettings settings;
  settings.crash_dsn = crash_dsn(env, built_in_dsn);
  settings.analytics_key = env("ZEPH_POSTHOG_KEY").value_or(std::string(built_in_key));
  settings.analytics_host = env("ZEPH_POSTHOG_HOST").value_or("");
  return settings;
}

std::string crash_dsn(const EnvLookup& env, std::string_view built_in_dsn) {
  // The built-in DSN steps in only when the lookup gives nothing. With env_text as the lookup, a
  // variable set to "" counts as nothing, so it cannot switch off a built-in DSN.
  return env("ZEPH_SENTRY_DSN").value_or(std::string(built_in_dsn));
}

void init_telemetry(std::string_view release, const CloudSettings& settings, CloudSetup setup) {
  // Capturing by reference is fine here, since call_once runs the lambda before it returns.
  // Threads that arrive during the first call wait for it to finish.
  std::call_once(g_init_once, [&] { init_cloud_clients(release, settings, setup); });
}

bool crash_client_started() {
  return g_crash.load(std::memory_order_acquire) != nullptr;
}

bool analytics_client_started() {
  return g_analytics.load(std::memory_order_acquire) != nullptr;
}

std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                             std::string_view location) {
  CrashClient* client = g_crash.load(std::memory_order_acquire);
  if (client == nullptr) return std::nullopt;
  // With code "engine_panic", location "scan_folder" and message "boom", the text is
  // "[engine_panic] (scan_folder) boom".
  const Uuid id = client->capture_message(CrashLevel::Error,
                                          fmt::format("[{}] ({}) {}", code, location, message));
  // capture_message returns a Uuid in every case; event_id_text is the step that can turn it into
  // nothing.
  return log::event_id_text(id);
}

void send_analytics_event(std::string_view name, const EventProps& props,
                          const EventContext& context) {
  // The client sends before it returns, so the caller is held up for the length of the request.
  if (AnalyticsClient* client = g_analytics.load(std::memory_order_acquire))
    client->capture(name, props, context);
}

std::expected<void, std::string> submit_user_feedback(HttpClient& http, std::string_view dsn,
                                                      const UserFeedback& feedback) {
  if (dsn.empty()) {
    ZLOG_WARN("cloud-telemetry: user_feedback skipped (no DSN)");
    return std::unexpected("crash feedback not sent: no crash-report service is configured");
  }
  // The target supplies the host and project for the URL, while the envelope below still carries
  // the DSN as given.
  const std::optional<FeedbackTarget> target = feedback_target(dsn);
  if (!target) {
    ZLOG_WARN("cloud-telemetry: user_feedback skipped (bad DSN)");
    return std::unexpected("crash feedback not sent: bad DSN");
  }
  HttpRequest request;
  request.method = "POST";
  request.url = feedback_url(*target);
  request.headers = {{"Content-Type", "application/x-sentry-envelope"}};
  request.body = feedback_envelope(dsn, feedback, std::chrono::system_clock::now());
  request.connect_timeout = kFeedbackConnectTimeout;
  request.total_timeout = kFeedbackTotalTimeout;
  request.max_redirects = 5;
  // The reply body serves just for the log line on an error status, so no more than the log cap is
  // asked for.
  request.max_body_bytes = kLogTextCap;
  const auto reply = http.send(request);
  if (!reply) {
    ZLOG_WARN("cloud-telemetry: user_feedback POST failed: {}", log_safe_text(reply.error()));
    return std::unexpected(fmt::format("crash feedback not sent: {}", reply.error()));
  }
  // Any status below 400 counts as delivered. The body of an error reply goes to the log in
  // cleaned form, but the returned text names the status alone.
  if (reply->status >= 400) {
    ZLOG_WARN("cloud-telemetry: user_feedback POST failed: status {}: {}", reply->status,
              log_safe_text(reply->body));
    return std::unexpected(fmt::format("crash feedback not sent: status {}", reply->status));
  }
  ZLOG_INFO("cloud-telemetry: user_feedback submitted (event_id={})",
            log_safe_text(feedback.event_id));
  return {};
}

}  // namespace zeph_core::telemetry
