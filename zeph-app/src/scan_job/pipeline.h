// The scan job's bridge to the pipeline: the options it hands over and the streaming run
// with its fall-back to bulk grouping.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "model/photo.h"
#include "model/scan_output.h"
#include "pipeline/options.h"
#include "pipeline/records.h"
#include "runtime/app.h"
#include "scan_job/hooks.h"

namespace zeph_app::scan_job {

struct PipelineRun {
  std::vector<zeph_core::model::SimilarityGroup> groups;
  std::vector<std::string> skipped_paths;
  std::uint64_t skipped = 0;
  std::optional<zeph_core::model::PipelineReport> report;  // absent after the bulk fall-back
  std::uint64_t elapsed_ms = 0;              // the whole run, a failed streaming attempt included
  std::vector<std::string> skipped_reasons;  // one per skipped path, in plain words
};

// The options of a scan of `config`: its worker count, thresholds and keep settings, the
// auto-mark distance from auto_mark_threshold, the data directory's results database, all
// scores (aesthetic included) and the strategy code of its pick strategy.
zeph_core::pipeline::PipelineOptions pipeline_options(const zeph_core::config::Config& config);

// The streaming pipeline with an OpProgressReporter for the operation. A failure other than
// a cancel is logged at ERROR and replaced by the bulk grouping. The error is a cancel of
// either run, or the bulk grouping's own failure.
std::expected<PipelineRun, zeph_core::pipeline::PipelineError> run_scan_pipeline(
    runtime::AppHandle& app, const zeph_core::config::Config& config,
    std::vector<zeph_core::model::PhotoFile>& photos,
    const zeph_core::pipeline::PipelineOptions& options, const std::string& op_id,
    std::vector<zeph_core::model::PhaseTiming>& phases, const EngineHooks& hooks);

}  // namespace zeph_app::scan_job
