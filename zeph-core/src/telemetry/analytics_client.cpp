/*
 * Turns one telemetry event into a JSON POST and sends it on the calling thread. The constructor
 * settles the endpoint once; capture_request then builds the whole request from its arguments
 * without touching the network or the clock, and capture supplies the current time, sends the
 * result and discards the outcome.
 */
#include "telemetry/analytics_client.h"

#include "dates/dates.h"
#include "json/value.h"

namespace zeph_core::telemetry {

AnalyticsClient::AnalyticsClient(std::string key, std::string host,
                                 std::shared_ptr<HttpClient> http)
    : key_(std::move(key)), http_(std::move(http)) {
  std::string base = host.empty() ? std::string(kDefaultAnalyticsHost) : std::move(host);
  while (base.ends_with('/')) base.pop_back();
  endpoint_ = base + "/i/v0/e/";
}

HttpRequest AnalyticsClient::capture_request(std::string_view name, const EventProps& props,
                                             const EventContext& context,
                                             std::chrono::system_clock::time_point now) const {
  json::Value properties = json::Value::object();
  for (const auto& [key, value] : props) properties.set(key, value);
  // Stays after the loop, since the later set of a key is the one that counts.
  properties.set("app_version", context.app_version).set("os_version", context.os_version);
  json::Value body = json::Value::object();
  body.set("api_key", key_)
      .set("event", name)
      .set("distinct_id", context.distinct_id)
      .set("properties", std::move(properties))
      .set("timestamp", dates::iso_utc_at(now));

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::to_json_text(body);
  request.connect_timeout = kAnalyticsConnectTimeout;
  request.total_timeout = kAnalyticsTotalTimeout;
  // A redirect is not followed, so the key in the body goes to the configured endpoint alone.
  request.max_redirects = 0;
  request.max_body_bytes = 4096;
  return request;
}

void AnalyticsClient::capture(std::string_view name, const EventProps& props,
                              const EventContext& context) {
  (void)http_->send(capture_request(name, props, context, std::chrono::system_clock::now()));
}

}  // namespace zeph_core::telemetry
