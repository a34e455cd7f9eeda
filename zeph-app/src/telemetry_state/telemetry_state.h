// The managed telemetry state: the release, the event sink and the telemetry switch.
// Captures record an analytics event only while the switch is on; with it off nothing is
// written or sent.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/cloud.h"
#include "telemetry/event.h"
#include "telemetry/event_recorder.h"

namespace zeph_app::telemetry_state {

using zeph_core::telemetry::EventContext;
using zeph_core::telemetry::EventProps;

class TelemetryState {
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
  void capture_event(std::string_view name, EventProps props);
  void capture_ui_event(std::string_view name, EventProps props);

  // Waits until the events captured so far are sent and written, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) { return sink_.flush(timeout); }

 private:
  void record(std::string_view name, EventProps props);

  const std::string release_;
  std::atomic<bool> enabled_{false};
  zeph_core::telemetry::EventRecorder sink_;  // after enabled_: its thread reads the switch
};

// The state for this process, in start-up order: the anonymous id of the data directory,
// telemetry.jsonl in it, the operating-system text.
std::unique_ptr<TelemetryState> new_telemetry_state();

}  // namespace zeph_app::telemetry_state
