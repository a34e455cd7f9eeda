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
  // The stage's last done and total: ticks of the stage that reach the reporter out of order
  // never show less done than one before them.
  std::uint64_t last_done = 0;
  std::uint64_t last_total = 0;
  // Done when the stage timer last started: the time left is estimated from the rate since.
  std::uint64_t timed_from = 0;
};
using ProgressTickState = ProgressTicker;

// One tick: restarts the stage timer on a new stage, estimates the seconds left (at most a
// day), reports, and checkpoints the cache session every 25th tick of the run. Within a stage
// (of one total) done never moves back.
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

// A stage made of passes of differing speed: the time left of `stage` is estimated from the
// next pass alone, which starts at `done`.
void restart_stage_timer(ProgressTicker& ticker, std::string_view stage, std::uint64_t done);

// The hash stage is one count of the scan's `photos`, from 0 to all of them, over its two
// passes, which weigh half each: the exact pass over every photo, then the similarity pass,
// in which the `excluded` exact copies count as done from its start.
struct HashStageCount {
  std::uint64_t photos = 0;
  std::uint64_t excluded = 0;
  std::uint64_t after_exact(std::uint64_t exact_done) const noexcept { return exact_done / 2; }
  std::uint64_t after_similarity(std::uint64_t handed_done) const noexcept {
    return (photos + excluded + handed_done) / 2;
  }
};

// Progress functions bound to one run's ticker and reporter.
ProgressFn make_forward_progress(ProgressTicker& ticker, ProgressReporter& reporter);
ProgressFn make_forward_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                       std::uint64_t done_before, std::uint64_t batch_len,
                                       std::uint64_t total_all);
// The hash stage's ticks of the exact pass (done of all photos; no time left, which the later
// pass decides) and of one similarity batch of `batch_len` photos after `handed_before` were
// handed to the index (done within the batch).
ProgressFn make_exact_pass_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                    HashStageCount count);
ProgressFn make_similarity_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                          HashStageCount count, std::uint64_t handed_before,
                                          std::uint64_t batch_len);

// Seconds left for `done` of `total` after `elapsed_secs`: none unless 0 < done < total.
std::optional<std::uint64_t> eta_seconds(std::uint64_t done, std::uint64_t total,
                                         double elapsed_secs) noexcept;

}  // namespace zeph_core::pipeline
