/*
 * Gates events on the telemetry switch and passes them to the recorder, whose thread does the
 * sending and writing. The capture methods read the switch before recording, and sink_ gets a
 * callback to read it too. new_telemetry_state builds the object, and manage_telemetry_state
 * shares it under three types.
 */
#include "telemetry_state/telemetry_state.h"

#include "data_dir/data_dir.h"
#include "telemetry/anon_id.h"
#include "version.h"

namespace zeph_app::telemetry_state {

// release_ is declared before sink_, so it copies app_version before context is moved away. The
// callback holds this, which stays valid because the class can be neither copied nor moved.
TelemetryState::TelemetryState(std::filesystem::path log_path, EventContext context,
                               zeph_core::telemetry::EventRecorder::Send send)
    : release_(context.app_version),
      sink_(
          std::move(log_path), std::move(context), [this] { return enabled(); }, std::move(send)) {}

void TelemetryState::capture_event(std::string_view name, EventProps props) {
  if (!enabled()) return;
  zeph_core::telemetry::record_app_event(sink_, name, std::move(props));
}

void TelemetryState::capture_ui_event(std::string_view name, EventProps props) {
  if (!enabled()) return;
  zeph_core::telemetry::record_ui_event(sink_, name, std::move(props));
}

std::optional<std::string> TelemetryState::capture_app_error(std::string_view code,
                                                             std::string_view message,
                                                             std::string_view location) {
  // The switch is not tested here; the crash client reads it through the callback given to
  // init_telemetry.
  return zeph_core::telemetry::capture_app_error(code, message, location);
}

void manage_telemetry_state(runtime::AppHandle& app, std::shared_ptr<TelemetryState> state) {
  app.manage<runtime::Analytics>(state);
  app.manage<runtime::CrashReports>(state);
  // The move comes last because the two calls above still need the pointer.
  app.manage<TelemetryState>(std::move(state));
}

std::unique_ptr<TelemetryState> new_telemetry_state() {
  namespace telemetry = zeph_core::telemetry;
  EventContext context;
  context.distinct_id = telemetry::load_or_create_anon_id(zeph_core::data_dir::data_dir());
  context.app_version = std::string(zeph_core::version());
  const std::filesystem::path log_path = zeph_core::data_dir::telemetry_log_path();
  context.os_version = telemetry::format_os_version();
  return std::make_unique<TelemetryState>(log_path, std::move(context));
}

}  // namespace zeph_app::telemetry_state
