/*
 * Turns the settings into pipeline options and runs the grouping, first as a stream and, if that
 * fails, in bulk. Both outcomes are moved into the same PipelineRun, so the caller can tell them
 * apart only by the missing report. The two attempts share the photos, the options and the list of
 * phases.
 */
#include "scan_job/pipeline.h"

#include <chrono>
#include <string_view>
#include <variant>

#include "data_dir/data_dir.h"
#include "log/facade.h"
#include "scan_job/reporter.h"
#include "util/duration_text.h"

namespace zeph_app::scan_job {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::scan_job::pipeline";

namespace pl = zeph_core::pipeline;
using Clock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system time cannot distort the result.
std::uint64_t millis_since(Clock::time_point start) {
  return zeph_core::util::whole_millis(Clock::now() - start);
}

}  // namespace

pl::PipelineOptions pipeline_options(const zeph_core::config::Config& config) {
  pl::PipelineOptions o;
  // Without a configured worker count the option keeps its own default.
  if (config.max_workers) o.max_workers = static_cast<std::size_t>(*config.max_workers);
  o.db_path = zeph_core::data_dir::results_db_path();
  o.similarity_threshold = config.similarity_threshold;
  o.auto_mark_distance = pl::auto_mark_distance_from(config.auto_mark_threshold);
  o.keep_count = config.keep_count;
  o.keep_ratio = config.keep_ratio;
  o.aesthetic_off = false;
  o.pick_mode = static_cast<std::uint8_t>(zeph_core::config::strategy_from_config(config));
  return o;
}

std::expected<PipelineRun, pl::PipelineError> run_scan_pipeline(
    runtime::AppHandle& app, const zeph_core::config::Config& config,
    std::vector<zeph_core::model::PhotoFile>& photos, const pl::PipelineOptions& options,
    const std::string& op_id, std::vector<zeph_core::model::PhaseTiming>& phases,
    const EngineHooks& hooks) {
  const auto start = Clock::now();
  OpProgressReporter reporter(app, op_id);
  auto streamed = hooks.pipeline(photos, options, phases, reporter);
  if (streamed) {
    return PipelineRun{std::move(streamed->groups), std::move(streamed->skipped_paths),
                       streamed->skipped,           std::move(streamed->report),
                       millis_since(start),         std::move(streamed->skipped_reasons)};
  }
  // A cancel has to be returned before the fall-back, or the scan would carry on in bulk after
  // being stopped. The std::get in the log line below also depends on it, as it throws when the
  // error is not a Failed.
  if (std::holds_alternative<pl::Cancelled>(streamed.error()))
    return std::unexpected(pl::Cancelled{});

  ZLOG_ERROR("streaming pipeline failed, falling back to bulk grouping: {}",
             std::get<pl::Failed>(streamed.error()).text);
  // The phases of the failed attempt stay in the list and the bulk grouping adds its own behind
  // them. It gets no reporter, so it publishes no progress through one.
  auto bulk = hooks.bulk(photos, options, config.auto_suggest_keep, phases);
  // A cancel during the bulk grouping ends the scan as cancelled rather than leaving photos
  // out of the groups uncounted.
  if (!bulk) return std::unexpected(std::move(bulk.error()));
  return PipelineRun{std::move(bulk->groups), std::move(bulk->skipped_paths),
                     bulk->skipped,           std::nullopt,
                     millis_since(start),     std::move(bulk->skipped_reasons)};
}

}  // namespace zeph_app::scan_job
