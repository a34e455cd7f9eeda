// The pipeline's progress sink and the ticks that turn counts into progress records with an
// estimated time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/events.h"
#include "model/photo.h"

namespace zeph_core::pipeline {

// Implemented by the scan job. `progress` may be called from pool threads, one call at a time;
// the other operations come from the pipeline's own thread.
class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void stage(std::string_view name) = 0;
  virtual void progress(const model::ScanProgress& progress) = 0;
  virtual void partial_groups(const std::vector<model::SimilarityGroup>& groups) = 0;
  virtual void preview_groups(const std::vector<model::SimilarityGroup>& groups) = 0;
  virtual void state_bytes(std::uint64_t bytes) = 0;
};

// (stage, done, total, extra); extra becomes the progress record's reclaimable bytes.
using ProgressFn =
    std::function<void(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t)>;

// Shared by all progress functions of one pipeline run.
struct ProgressTicker {
  std::string stage;
  std::optional<std::chrono::steady_clock::time_point> stage_started;
  std::uint64_t skipped = 0;
  std::uint32_t ticks = 0;
};
using ProgressTickState = ProgressTicker;

// One tick: restarts the stage timer on a new stage, estimates the seconds left (at most a
// day), reports, and checkpoints the cache session every 25th tick of the run.
void report_progress_tick(ProgressTicker& ticker, ProgressReporter& reporter,
                          std::string_view stage, std::uint64_t done, std::uint64_t total,
                          std::uint64_t extra);

// The four values passed on unchanged.
void forward_progress(ProgressTicker& ticker, ProgressReporter& reporter, std::string_view stage,
                      std::uint64_t done, std::uint64_t total, std::uint64_t extra);

// One streaming batch of `batch_len` photos after `done_before` of `total_all`: reports
// done_before + min(done, batch_len) of total_all; the given total is ignored.
void forward_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                            std::string_view stage, std::uint64_t done, std::uint64_t total,
                            std::uint64_t extra, std::uint64_t done_before, std::uint64_t batch_len,
                            std::uint64_t total_all);

// Progress functions bound to one run's ticker and reporter.
ProgressFn make_forward_progress(ProgressTicker& ticker, ProgressReporter& reporter);
ProgressFn make_forward_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                       std::uint64_t done_before, std::uint64_t batch_len,
                                       std::uint64_t total_all);

// Seconds left for `done` of `total` after `elapsed_secs`: none unless 0 < done < total.
std::optional<std::uint64_t> eta_seconds(std::uint64_t done, std::uint64_t total,
                                         double elapsed_secs) noexcept;

}  // namespace zeph_core::pipeline
