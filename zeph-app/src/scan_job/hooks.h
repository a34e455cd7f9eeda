// The engine steps a scan job calls, as a record of functions whose defaults are the real
// ones, so a test can make one of them throw, cancel or fail and keep the rest real.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/photo.h"
#include "model/scan_output.h"
#include "pipeline/options.h"
#include "pipeline/progress.h"
#include "pipeline/records.h"
#include "search/scan.h"

namespace zeph_app::scan_job {

struct EngineHooks {
  // The folder walk with its metadata step (search::walk_scan_folder).
  std::function<std::expected<zeph_core::search::WalkOutcome, std::string>(
      std::string_view folder, const zeph_core::config::Config& config, bool use_index,
      std::vector<zeph_core::model::PhaseTiming>* phases,
      zeph_core::search::ScanProgressTarget& progress)>
      walk;
  // The streaming pipeline (pipeline::run_stream_pipeline).
  std::function<
      std::expected<zeph_core::pipeline::PipelineOutput, zeph_core::pipeline::PipelineError>(
          std::vector<zeph_core::model::PhotoFile>& photos,
          const zeph_core::pipeline::PipelineOptions& options,
          std::vector<zeph_core::model::PhaseTiming>& phases,
          zeph_core::pipeline::ProgressReporter& reporter)>
      pipeline;
  // The bulk grouping the job falls back to (pipeline::group_bulk).
  std::function<std::expected<zeph_core::pipeline::BulkOutput, zeph_core::pipeline::PipelineError>(
      const std::vector<zeph_core::model::PhotoFile>& photos,
      const zeph_core::pipeline::PipelineOptions& options, bool auto_suggest_keep,
      std::vector<zeph_core::model::PhaseTiming>& phases)>
      bulk;
  // The thumbnail warm-up run on its own thread after a scan (preview::warm_thumbnails).
  std::function<std::size_t(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& folder, std::uint32_t size,
                            const std::atomic<bool>& stop)>
      warm;
};

// The real walk, pipeline, bulk grouping and warm-up.
EngineHooks real_engine_hooks();

}  // namespace zeph_app::scan_job
