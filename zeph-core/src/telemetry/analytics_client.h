// Our client of the analytics service's capture interface (PostHog): one JSON POST per
// event, sent on the caller's thread (the event recorder's sender thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/event.h"
#include "telemetry/http.h"

namespace zeph_core::telemetry {

// The service's own default, used when no host is given.
inline constexpr std::string_view kDefaultAnalyticsHost = "https://us.i.posthog.com";
inline constexpr std::chrono::seconds kAnalyticsConnectTimeout{3};
inline constexpr std::chrono::seconds kAnalyticsTotalTimeout{5};

class AnalyticsClient {
 public:
  // `host` is the service's base address (the capture path is added); empty for the default.
  AnalyticsClient(std::string key, std::string host, std::shared_ptr<HttpClient> http);

  // The capture request of one event: the properties in their order, then "app_version" and
  // "os_version" from the context (replacing properties of those keys).
  HttpRequest capture_request(std::string_view name, const EventProps& props,
                              const EventContext& context,
                              std::chrono::system_clock::time_point now) const;

  // Sends it; a failure (no network, an error status) is dropped.
  void capture(std::string_view name, const EventProps& props, const EventContext& context);

 private:
  std::string key_;
  std::string endpoint_;
  std::shared_ptr<HttpClient> http_;
};

}  // namespace zeph_core::telemetry
