// The scan commands: scan_folder, cancel_scan, estimate_scan_cost, and run_shared_scan, the
// body scan_folder and scan_inbox share. Log target zeph_app::commands::scan.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "commands/table.h"
#include "config/config.h"
#include "model/scan_output.h"
#include "pipeline/records.h"

namespace zeph_app::commands {

void register_scan_commands(CommandTable& table);

// The outside steps of a scan command; the defaults are the real ones (the scan job and the
// sessions store). Set-up or a test may register its own as the managed ScanSteps.
struct ScanSteps {
  // Runs on a blocking-pool thread: the whole scan, or why there is none (a cancel or a
  // failure with its text).
  std::function<std::expected<zeph_core::model::ScanOutput, zeph_core::pipeline::PipelineError>(
      runtime::AppHandle&, const std::string& folder, const zeph_core::config::Config&)>
      run_job;
  // Stores the result as the folder's session; `payload` is the result's JSON text.
  std::function<std::expected<void, std::string>(
      std::string_view folder, const zeph_core::model::ScanOutput&, std::string_view payload)>
      save_session;

  static ScanSteps real();
};

// The scan of a folder with the given settings text (else the settings file), answered with
// its ScanOutput. One scan at a time ("A scan is already running. Please wait for it to
// finish.", of kind Busy); "invalid config: {}" for a settings text that does not read; "scan
// task failed: {}" when the blocking task fails; a cancel as "scan cancelled" of kind
// Cancelled; the job's own failure text unchanged.
void run_shared_scan(AsyncCall call, std::string folder, std::optional<std::string> config_json);

}  // namespace zeph_app::commands
