// The two cloud clients (crash reports and analytics), started at most once per process
// and then kept until it ends, and the crash feedback post.
//
// With telemetry off nothing leaves the machine: both clients read the telemetry switch at
// every capture. An empty DSN or key means that client never starts.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/event.h"
#include "telemetry/feedback.h"
#include "telemetry/http.h"

namespace zeph_core::telemetry {

// An environment variable as the clients take it: set, valid UTF-8 and not empty, unchanged
// (not trimmed); nothing otherwise.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> env_text(const char* name);

struct CloudSettings {
  std::string crash_dsn;       // ZEPH_SENTRY_DSN, else the build's DSN
  std::string analytics_key;   // ZEPH_POSTHOG_KEY, else the build's key
  std::string analytics_host;  // ZEPH_POSTHOG_HOST, else "" (the service's default host)
};

CloudSettings cloud_settings(const EnvLookup& env, std::string_view built_in_dsn,
                             std::string_view built_in_key);
// The DSN alone, for the feedback post, which reads it anew at every call.
std::string crash_dsn(const EnvLookup& env, std::string_view built_in_dsn);

struct CloudSetup {
  std::shared_ptr<HttpClient> http;
  std::function<bool()> enabled;  // the telemetry switch
};

// The first call starts the clients (a later call returns at once, after the first has
// finished): the crash client, bound to the panic hook, and the analytics client. Logs at
// INFO "cloud-telemetry: sentry init (release={})" and "cloud-telemetry: posthog init"; a
// DSN that cannot be parsed is a WARN and leaves the crash client off.
void init_telemetry(std::string_view release, const CloudSettings& settings, CloudSetup setup);

// True once init_telemetry has started a crash client / an analytics client.
bool crash_client_started();
bool analytics_client_started();

// Sends "[{code}] ({location}) {message}" as an error-level message; the event id, or
// nothing when no crash client runs, telemetry is off or the message was dropped. Does not
// wait for the upload.
std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                             std::string_view location);

// Sends one cleaned event through the analytics client; nothing when none was started.
void send_analytics_event(std::string_view name, const EventProps& props,
                          const EventContext& context);

// Posts the feedback envelope to the DSN's service (5 s to connect, 15 s in all), whatever
// the telemetry switch says, and logs the outcome. The error text tells why nothing was
// delivered (no DSN, a bad DSN, an error status, no answer).
std::expected<void, std::string> submit_user_feedback(HttpClient& http, std::string_view dsn,
                                                      const UserFeedback& feedback);

}  // namespace zeph_core::telemetry
