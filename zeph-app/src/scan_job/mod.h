// The scan job: one whole scan of a folder on a blocking-pool thread, with its operation,
// its events and its completion work.
#pragma once

#include <expected>
#include <string>

#include "config/config.h"
#include "model/scan_output.h"
#include "runtime/app.h"

namespace zeph_app::scan_job {

// The scan's result, or its error text ("scan cancelled", "engine panic during scan: {}",
// or the failing step's own text).
std::expected<zeph_core::model::ScanOutput, std::string> run_scan_job(
    runtime::AppHandle& app, const std::string& folder, const zeph_core::config::Config& config);

}  // namespace zeph_app::scan_job
