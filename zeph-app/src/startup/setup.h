// Set-up of the application, once, on the main thread, after the window exists and before the
// page's first command is served:
//    1. the data directory (the per-user data folder of the identifier, unless already set);
//    2. the file log;  3. the crash record's version; then the data folder made private to
//       the user again, and the deletes a crash or a kill cut short completed;
//  4-5. the anonymous id and the telemetry state (off);
//  6-7. the settings file (defaults on any error, silently);
//    8. the data-parallel pool from max_workers (when set and not 0);
//    9. the hash cache's folder;
//   10. the telemetry switch from the settings, the report clients started when it is on;
//   11. "app_started" {version};
// 12-16. the managed states TelemetryState (also as Analytics and CrashReports), GeoState,
//        TransferState (also as TransferService), OpRegistry, CoreEventState;
//   17. the heartbeat;  18. the thumbnail self-check (it only logs).
// The settings are read for steps 8 and 10 and not kept.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/app.h"
#include "telemetry_state/telemetry_state.h"

namespace zeph_app::startup {

// Outside steps of set-up; the defaults are the real ones.
struct SetupSteps {
  // Starts the crash-report and analytics clients (telemetry on).
  std::function<void(telemetry_state::TelemetryState&)> init_telemetry;
  // Sizes the data-parallel pool (max_workers set and not 0).
  std::function<void(std::uint64_t threads)> size_data_pool;
  // Runs the thumbnail self-check and logs its outcome.
  std::function<void()> thumb_self_check;

  SetupSteps();
};

// Always succeeds, except that a heartbeat thread that cannot start is a panic (on the main
// thread: the end of the process). The app must live until the process ends.
void setup_app(runtime::AppHandle& app, const SetupSteps& steps = {});

}  // namespace zeph_app::startup
