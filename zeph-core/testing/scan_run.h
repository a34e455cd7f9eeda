// One whole in-memory scan in the scan job's order, for tests and benchmarks: the hash-cache
// folder of the data directory, a cache session, the folder walk with the metadata index, the
// streaming pipeline writing the results database, then the end of the session.
//
//   zeph_core::data_dir::set_data_dir_override(state_dir);  // where every file of the scan goes
//   auto run = zeph_testing::run_scan(folder, zeph_core::config::default_config(), reporter);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/db.h"
#include "cache/session.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "pipeline/options.h"
#include "pipeline/stream.h"
#include "search/cancel.h"
#include "search/scan.h"

namespace zeph_testing {

struct NoWalkProgress : zeph_core::search::ScanProgressTarget {
  void op_update(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t) override {}
  void emit_scan_stage(const zeph_core::model::ScanProgress&) override {}
};

// The options the scan job builds from the settings, with the data directory's results database.
inline zeph_core::pipeline::PipelineOptions scan_options(const zeph_core::config::Config& config) {
  zeph_core::pipeline::PipelineOptions o;
  if (config.max_workers) o.max_workers = static_cast<std::size_t>(*config.max_workers);
  o.db_path = zeph_core::data_dir::results_db_path();
  o.similarity_threshold = config.similarity_threshold;
  o.auto_mark_distance = zeph_core::pipeline::auto_mark_distance_from(config.auto_mark_threshold);
  o.keep_count = config.keep_count;
  o.keep_ratio = config.keep_ratio;
  o.aesthetic_off = false;
  o.pick_mode = static_cast<std::uint8_t>(zeph_core::config::strategy_from_config(config));
  return o;
}

struct ScanRun {
  std::string walk_error;  // empty when the walk succeeded
  std::vector<zeph_core::model::PhotoFile> photos;
  std::uint64_t walk_skipped = 0;
  std::uint64_t walk_reused = 0;           // photos described from the metadata index
  zeph_core::search::SkipList walk_skips;  // what the walk left out, with why
  std::optional<
      std::expected<zeph_core::pipeline::PipelineOutput, zeph_core::pipeline::PipelineError>>
      result;  // absent when the walk failed
  std::vector<zeph_core::model::PhaseTiming> profiling;
  std::chrono::nanoseconds session_begin{}, walk{}, pipeline{}, session_end{};

  std::chrono::nanoseconds total() const { return session_begin + walk + pipeline + session_end; }
  // The groups of a successful run; empty otherwise.
  const std::vector<zeph_core::model::SimilarityGroup>& groups() const {
    static const std::vector<zeph_core::model::SimilarityGroup> none;
    return result && *result ? (*result)->groups : none;
  }
};

// Puts the walked photos in the order a test needs (the walk's own order is the directory's).
using PhotoOrder = std::function<void(std::vector<zeph_core::model::PhotoFile>&)>;

inline ScanRun run_scan(const std::filesystem::path& folder,
                        const zeph_core::config::Config& config,
                        zeph_core::pipeline::ProgressReporter& reporter,
                        const PhotoOrder& order = {}) {
  using Clock = std::chrono::steady_clock;
  ScanRun run;
  auto t = Clock::now();
  auto lap = [&] {
    auto now = Clock::now();
    auto d = now - t;
    t = now;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  };
  zeph_core::cache::set_cache_dir(zeph_core::data_dir::hashes_dir());
  zeph_core::cache::begin_cache_session();
  zeph_core::search::reset_cancel();
  run.session_begin = lap();

  NoWalkProgress walk_progress;
  auto walked = zeph_core::search::walk_scan_folder(folder.native(), config, true, &run.profiling,
                                                    walk_progress);
  run.walk = lap();
  if (walked) {
    run.photos = std::move(walked->photos);
    if (order) order(run.photos);
    run.walk_skipped = walked->skipped;
    run.walk_reused = walked->reused;
    run.walk_skips = std::move(walked->skips);
    run.result = zeph_core::pipeline::run_stream_pipeline(run.photos, scan_options(config),
                                                          run.profiling, reporter);
  } else {
    run.walk_error = walked.error();
  }
  run.pipeline = lap();
  zeph_core::cache::end_cache_session();
  run.session_end = lap();
  return run;
}

}  // namespace zeph_testing
