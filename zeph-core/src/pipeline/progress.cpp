/*
 * Turns raw counts into progress records. The functions made here map a pass's or batch's count
 * onto its stage's total and end in report_tick, which holds done steady, adds a time left and
 * calls the reporter. They share one ProgressTicker by reference and without a lock, so ticks must
 * come one at a time, and ticker and reporter must outlive the functions. Between passes of
 * differing speed restart_stage_timer has to run, or the rate mixes both.
 */
#include "pipeline/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cache/session.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::uint32_t kCheckpointEvery = 25;
constexpr std::uint64_t kMaxEtaSecs = 86400;

double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double>(d).count();
}

}  // namespace

std::optional<std::uint64_t> eta_seconds(std::uint64_t done, std::uint64_t total,
                                         double elapsed_secs) noexcept {
  if (done == 0 || done >= total) return std::nullopt;
  // The floor of 0.1 s avoids a division by zero and wild rates on a stage's first ticks.
  const double rate = static_cast<double>(done) / std::max(elapsed_secs, 0.1);
  // Written as a negation so that a NaN rate ends here too.
  if (!(rate > 0.0)) return std::nullopt;
  const double eta = std::ceil(static_cast<double>(total - done) / rate);
  // Saturating conversion: 2^64 as a double is already out of range.
  std::uint64_t secs = 0;
  // Casting a double beyond the integer's range is undefined, so this test has to come before the
  // cast; the cap of a day applies after it.
  if (eta >= 18446744073709551616.0) {
    secs = std::numeric_limits<std::uint64_t>::max();
  } else if (eta > 0.0) {
    secs = static_cast<std::uint64_t>(eta);
  }
  return std::min(secs, kMaxEtaSecs);
}

namespace {

// A tick, with a time left only when `timed`.
void report_tick(ProgressTicker& ticker, ProgressReporter& reporter, std::string_view stage,
                 std::uint64_t done, std::uint64_t total, std::uint64_t extra, bool timed) {
  // The ticker knows just the latest stage, so going back to an earlier one starts it afresh.
  if (ticker.stage != stage || !ticker.stage_started) {
    ticker.stage.assign(stage);
    ticker.stage_started = std::chrono::steady_clock::now();
    ticker.timed_from = 0;
    ticker.last_done = 0;
    ticker.last_total = total;
  }
  // Ticks of pool threads are reported one at a time, but not always in the order counted.
  if (total != ticker.last_total) ticker.last_done = 0;
  // A late tick of 25 after 50 is shown as 50. The line above drops this floor when the total
  // changes.
  done = std::max(done, ticker.last_done);
  ticker.last_done = done;
  ticker.last_total = total;
  // Both counts are taken from timed_from, so work of an earlier pass does not inflate the rate.
  // Asking for done > timed_from also keeps the unsigned difference from wrapping.
  std::optional<std::uint64_t> eta;
  if (timed && done > ticker.timed_from && done < total)
    eta = eta_seconds(done - ticker.timed_from, total - ticker.timed_from,
                      seconds_since(*ticker.stage_started));
  model::ScanProgress p;
  p.stage = ticker.stage;
  p.done = done;
  p.total = total;
  p.reclaimable_bytes = extra;
  p.skipped = ticker.skipped;
  p.eta_sec = eta;
  reporter.progress(p);
  // Counted over all stages and before the test, so the first checkpoint falls on tick 25 even
  // when stages are short.
  ++ticker.ticks;
  if (ticker.ticks % kCheckpointEvery == 0) cache::checkpoint_cache_session();
}

}  // namespace

void report_progress_tick(ProgressTicker& ticker, ProgressReporter& reporter,
                          std::string_view stage, std::uint64_t done, std::uint64_t total,
                          std::uint64_t extra) {
  report_tick(ticker, reporter, stage, done, total, extra, true);
}

void forward_progress(ProgressTicker& ticker, ProgressReporter& reporter, std::string_view stage,
                      std::uint64_t done, std::uint64_t total, std::uint64_t extra) {
  report_progress_tick(ticker, reporter, stage, done, total, extra);
}

void forward_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                            std::string_view stage, std::uint64_t done, std::uint64_t /*total*/,
                            std::uint64_t extra, std::uint64_t done_before, std::uint64_t batch_len,
                            std::uint64_t total_all) {
  // The cut at batch_len keeps a batch from counting into the share of the next one.
  report_progress_tick(ticker, reporter, stage, done_before + std::min(done, batch_len), total_all,
                       extra);
}

// Reports nothing itself. Setting the stage name here keeps the next tick of that stage from
// resetting timed_from to 0; within the same stage last_done stays, so the shown count still
// cannot drop.
void restart_stage_timer(ProgressTicker& ticker, std::string_view stage, std::uint64_t done) {
  if (ticker.stage != stage) {
    ticker.stage.assign(stage);
    ticker.last_done = 0;
    ticker.last_total = 0;
  }
  ticker.stage_started = std::chrono::steady_clock::now();
  ticker.timed_from = done;
}

ProgressFn make_exact_pass_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                    HashStageCount count) {
  // The exact pass reads files; the similarity pass after it decodes them, at another speed:
  // the exact pass's rate tells nothing of the time its stage has left.
  return [&ticker, &reporter, count](std::string_view stage, std::uint64_t done, std::uint64_t,
                                     std::uint64_t extra) {
    // The pass's own total is ignored: 900 of 1000 photos shows as 450, and the pass ends at half
    // the stage.
    report_tick(ticker, reporter, stage, count.after_exact(std::min(done, count.photos)),
                count.photos, extra, false);
  };
}

ProgressFn make_similarity_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                          HashStageCount count, std::uint64_t handed_before,
                                          std::uint64_t batch_len) {
  return [&ticker, &reporter, count, handed_before, batch_len](
             std::string_view stage, std::uint64_t done, std::uint64_t, std::uint64_t extra) {
    const std::uint64_t handed = handed_before + std::min(done, batch_len);
    report_progress_tick(ticker, reporter, stage, count.after_similarity(handed), count.photos,
                         extra);
  };
}

ProgressFn make_forward_progress(ProgressTicker& ticker, ProgressReporter& reporter) {
  return [&ticker, &reporter](std::string_view stage, std::uint64_t done, std::uint64_t total,
                              std::uint64_t extra) {
    forward_progress(ticker, reporter, stage, done, total, extra);
  };
}

ProgressFn make_forward_batch_progress(ProgressTicker& ticker, ProgressReporter& reporter,
                                       std::uint64_t done_before, std::uint64_t batch_len,
                                       std::uint64_t total_all) {
  return [&ticker, &reporter, done_before, batch_len, total_all](
             std::string_view stage, std::uint64_t done, std::uint64_t total, std::uint64_t extra) {
    forward_batch_progress(ticker, reporter, stage, done, total, extra, done_before, batch_len,
                           total_all);
  };
}

}  // namespace zeph_core::pipeline
