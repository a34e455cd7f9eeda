// The streaming scan: exact duplicates, then perceptual hashes fed batch by batch into the
// similarity index with live groups, the final groups, scoring and the results write; and
// the bulk fallback that groups a whole photo list in one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "compare/hash_jobs.h"
#include "model/photo.h"
#include "model/scan_output.h"
#include "pipeline/options.h"
#include "pipeline/progress.h"
#include "pipeline/records.h"

namespace zeph_core::pipeline {

// The steps a run takes from the rest of the system; tests replace them.
struct PipelineSteps {
  compare::HashStep hash_step = &hash::get_or_compute_hashes;
  std::function<float(const std::filesystem::path&)> read_pref;
  std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                 std::span<const model::PhotoFile>,
                                                 std::span<const model::SimilarityGroup>)>
      write_results;
};

// The steps of a real scan: cached hashes, the stored preference, the results database.
PipelineSteps default_pipeline_steps();

inline constexpr std::size_t kStreamBatchSize = 500;
inline constexpr std::size_t kMaxLiveGroups = 20;
// The least time between two lists of live groups during the similarity pass.
inline constexpr std::chrono::milliseconds kLiveGroupsEvery{250};

// One run over the scan's photos; fills every photo's `blake3`. Cancelled at one of its
// three checks (before the first batch, before and after every batch); Failed only when
// the results write fails.
std::expected<PipelineOutput, PipelineError> stream_pipeline(
    std::vector<model::PhotoFile>& photos, const PipelineOptions& options,
    std::vector<model::PhaseTiming>& profiling, ProgressReporter& reporter,
    const CancelCheck& cancelled, const PipelineSteps& steps = default_pipeline_steps());

// As stream_pipeline, with the process-wide scan-cancel flag as its cancel check.
std::expected<PipelineOutput, PipelineError> run_stream_pipeline(
    std::vector<model::PhotoFile>& photos, const PipelineOptions& options,
    std::vector<model::PhaseTiming>& profiling, ProgressReporter& reporter);

// The bulk fallback: every photo grouped in one call, unscored, nothing written. Members in
// scan order unless `auto_suggest_keep`. Cancelled when a cancel left photos unhashed.
std::expected<BulkOutput, PipelineError> group_bulk(
    const std::vector<model::PhotoFile>& photos, const PipelineOptions& options,
    bool auto_suggest_keep, std::vector<model::PhaseTiming>& profiling,
    const compare::HashStep& hash_step = &hash::get_or_compute_hashes);

}  // namespace zeph_core::pipeline
