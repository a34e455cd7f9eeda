// The scan job: one whole scan of a folder on a blocking-pool thread, with its operation,
// its events and its completion work.
//
// In order: the operation "scan" (ops_changed), the cache session, "scan_started", the walk,
// scan_manifest, the streaming pipeline (bulk grouping when it fails), place labels,
// completion work, the end of the cache session; then the settle ("done", "cancelled" or
// "failed"), the warm-up after a success, scan_done or scan_cancelled, and ops_changed.
// A panic or exception of the engine work is caught here: it is reported as engine_error
// and the job fails with "engine panic during scan: {}". The settle tells a cancel by its type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "model/events.h"
#include "model/scan_output.h"
#include "pipeline/records.h"
#include "runtime/app.h"
#include "scan_job/hooks.h"

namespace zeph_app::scan_job {

// The scan's result, or why there is none: Cancelled when the scan was asked to stop, else
// Failed with "engine panic during scan: {}" or the failing step's own text.
using ScanJobResult =
    std::expected<zeph_core::model::ScanOutput, zeph_core::pipeline::PipelineError>;

ScanJobResult run_scan_job(runtime::AppHandle& app, const std::string& folder,
                           const zeph_core::config::Config& config);

// The same with the engine steps given.
ScanJobResult run_scan_job(runtime::AppHandle& app, const std::string& folder,
                           const zeph_core::config::Config& config, const EngineHooks& hooks);

// The scan_manifest of the walk's photos: their number, their bytes (saturating), the
// smallest and largest date (the UTC midnight of the capture date when the capture time
// reads, else the modification time; both absent without photos) and the walk's skipped
// count.
zeph_core::model::ScanManifest scan_manifest(const std::vector<zeph_core::model::PhotoFile>& photos,
                                             std::uint64_t walk_skipped);

// A caught panic's text, or "unknown panic payload" when it carried none.
std::string panic_message(const std::optional<std::string>& text);

}  // namespace zeph_app::scan_job
