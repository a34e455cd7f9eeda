// The outbound services as the application calls them: the environment and the build's
// settings resolved, the process's HTTPS client supplied.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"
#include "telemetry/update.h"
#include "telemetry_state/telemetry_state.h"

namespace zeph_app::telemetry_state {

// Starts the crash-report and analytics clients once per process (ZEPH_SENTRY_DSN,
// ZEPH_POSTHOG_KEY and ZEPH_POSTHOG_HOST over the build's settings); both read the state's
// switch at every capture, so `state` must live until the process ends.
void init_telemetry(TelemetryState& state);

// "[{code}] ({location}) {message}" to the crash-report service; its event id, or nothing
// when no crash client runs or telemetry is off.
std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                             std::string_view location);

// Posts the user's comment on a crash (whatever the telemetry switch says); the error text
// tells why it was not delivered.
std::expected<void, std::string> submit_user_feedback(std::string event_id,
                                                      std::optional<std::string> name,
                                                      std::optional<std::string> email,
                                                      std::string comments);

// The update feed of ZEPH_UPDATE_URL or the build's address, compared with `current`;
// blocks up to about 5 s (run it on the blocking pool). Never fails.
zeph_core::model::UpdateInfo check_update_feed(std::string_view current);

// The install channel from ZEPH_CHANNEL.
zeph_core::telemetry::InstallChannel detect_install_channel();

}  // namespace zeph_app::telemetry_state
