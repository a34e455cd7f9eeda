/*
 * Carries a caught failure to its two receivers, the crash-report service and then the core event
 * stream, supplies the text for a caught panic and gives the settings path.
 */
#include "commands/shared_ops.h"

#include <string>

#include "config/settings_file.h"
#include "core_stream/stream.h"
#include "log/facade.h"
#include "model/events.h"
#include "runtime/clock.h"

namespace zeph_app::commands {
namespace {
constexpr std::string_view kLogTarget = "zeph_app::commands";
}  // namespace

std::filesystem::path config_file_path(const runtime::AppHandle&) {
  return zeph_core::config::settings_file_path();
}

void report_engine_error(runtime::AppHandle& app, std::string_view code, std::string_view message,
                         std::string_view location) {
  // No event id means no log line, but the event below is published either way, so listeners do
  // not depend on the crash-report service.
  if (auto event_id = app.crash_reports().capture_app_error(code, message, location))
    ZLOG_INFO("sentry event_id={} (app-error {} @ {})", *event_id, code, location);
  core_stream::emit_core_event(app, zeph_core::model::EngineError{
                                        std::string(code), std::string(message),
                                        std::string(location), runtime::unix_millis_now()});
}

std::string panic_message(const zeph::CaughtPanic& caught) {
  return caught.text.value_or("unknown panic payload");
}

}  // namespace zeph_app::commands
