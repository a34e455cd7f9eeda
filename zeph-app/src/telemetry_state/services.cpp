/*
 * Binds the core telemetry functions to this process by supplying environment lookups, build
 * settings and the shared HTTP client. Addresses are resolved anew on each feedback or update
 * call, while init_telemetry passes its settings on once. Error capture takes no settings here, so
 * it depends on init_telemetry having started a crash client.
 */
#include "telemetry_state/services.h"

#include "platform/curl_http_client.h"
#include "telemetry/cloud.h"
#include "telemetry_state/build_settings.h"

namespace zeph_app::telemetry_state {

namespace telemetry = zeph_core::telemetry;

void init_telemetry(TelemetryState& state) {
  const BuildSettings& built_in = build_settings();
  // The switch goes in as a callback instead of a value, so turning telemetry on or off later
  // takes effect without another init.
  telemetry::init_telemetry(
      state.release(),
      telemetry::cloud_settings(telemetry::env_text, built_in.crash_dsn, built_in.analytics_key),
      {platform::shared_http_client(), [&state] { return state.enabled(); }});
}

std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                             std::string_view location) {
  return telemetry::capture_app_error(code, message, location);
}

std::expected<void, std::string> submit_user_feedback(std::string event_id,
                                                      std::optional<std::string> name,
                                                      std::optional<std::string> email,
                                                      std::string comments) {
  const std::string dsn = telemetry::crash_dsn(telemetry::env_text, build_settings().crash_dsn);
  return telemetry::submit_user_feedback(
      *platform::shared_http_client(), dsn,
      {std::move(event_id), std::move(name), std::move(email), std::move(comments)});
}

zeph_core::model::UpdateInfo check_update_feed(std::string_view current) {
  const std::optional<std::string> env_url = telemetry::env_text("ZEPH_UPDATE_URL");
  const std::string url = telemetry::feed_url(env_url, build_settings().update_feed_url);
  return telemetry::check_update_feed(*platform::shared_http_client(), url, current);
}

telemetry::InstallChannel detect_install_channel() {
  // Unset or other text such as "beta" gives Standalone, while " MS-Store " gives Store.
  return telemetry::detect_install_channel(telemetry::env_text("ZEPH_CHANNEL"));
}

}  // namespace zeph_app::telemetry_state
