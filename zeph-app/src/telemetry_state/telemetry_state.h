// The managed telemetry state: the release, the event sink and the telemetry switch.
// Captures record an analytics event only while the switch is on; with it off nothing is
// written or sent. It is also the application's Analytics and CrashReports: registered
// with manage_telemetry_state, it serves app.analytics() and app.crash_reports().
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/analytics.h"
#include "runtime/app.h"
#include "runtime/crash_reports.h"
#include "telemetry/cloud.h"
#include "telemetry/event.h"
#include "telemetry/event_recorder.h"

namespace zeph_app::telemetry_state {

using zeph_core::telemetry::EventContext;
using zeph_core::telemetry::EventProps;

class TelemetryState final : public runtime::Analytics, public runtime::CrashReports {
 public:
  // Events go to `log_path` (telemetry.jsonl) and through `send` (the process's analytics
  // client). The switch starts off.
  TelemetryState(
      std::filesystem::path log_path, EventContext context,
      zeph_core::telemetry::EventRecorder::Send send = zeph_core::telemetry::send_analytics_event);
  TelemetryState(const TelemetryState&) = delete;
  TelemetryState& operator=(const TelemetryState&) = delete;

  // The application version the cloud clients report.
  const std::string& release() const noexcept { return release_; }
  const EventContext& context() const noexcept { return sink_.context(); }
  const std::filesystem::path& log_path() const noexcept { return sink_.log_path(); }

  bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }
  void set_enabled(bool on) noexcept { enabled_.store(on, std::memory_order_relaxed); }

  // One of the application's own events / an event the page named. Returns at once; the
  // event is cleaned here and sent and written by the sender thread.
  void capture_event(std::string_view name, EventProps props) override;
  void capture_ui_event(std::string_view name, EventProps props) override;

  // "[{code}] ({location}) {message}" to the crash-report service (capture_app_error of
  // services.h): its event id, or none when no crash client runs or telemetry is off.
  std::optional<std::string> capture_app_error(std::string_view code, std::string_view message,
                                               std::string_view location) override;

  // Waits until the events captured so far are sent and written, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) { return sink_.flush(timeout); }

 private:
  const std::string release_;
  std::atomic<bool> enabled_{false};
  zeph_core::telemetry::EventRecorder sink_;  // after enabled_: its thread reads the switch
};

// Registers the state as the managed TelemetryState, Analytics and CrashReports (each
// only when none of that type is managed yet).
void manage_telemetry_state(runtime::AppHandle& app, std::shared_ptr<TelemetryState> state);

// The state for this process, in start-up order: the anonymous id of the data directory,
// telemetry.jsonl in it, the operating-system text.
std::unique_ptr<TelemetryState> new_telemetry_state();

}  // namespace zeph_app::telemetry_state
