/*
 * Checks the progress arithmetic with tables of fixed values and with ticks sent through a fresh
 * ticker into a RecordingReporter, whose progress_calls hold the records in call order. Exact
 * times left can be expected although the clock is real: elapsed time is floored at 0.1 s, so a
 * tick that comes sooner after its timer started gives a fixed rate. A pause longer than that
 * between such ticks would change the numbers. The checkpoint test also needs an open cache
 * session, which it begins and ends itself.
 */
#include "pipeline/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

#include "cache/session.h"
#include "pipeline/options.h"
#include "testing/cache_fixture.h"
#include "testing/recording_reporter.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using zeph_testing::RecordingReporter;

// The wanted values equal 64 * (1 - t) rounded to the nearest whole number: 0.85 gives 9.6 and so
// 10, 0.99 gives 0.64 and so 1. Thresholds of zero, below zero, above one or NaN want 0 instead,
// so the result jumps from 64 at 1e-9 to 0 at zero.
TEST(AutoMarkDistance, FromThreshold) {
  const struct {
    float t;
    std::uint32_t want;
  } cases[] = {{0.95f, 3},  {0.9f, 6},   {0.85f, 10}, {0.99f, 1}, {1.0f, 0},          {0.5f, 32},
               {0.01f, 63}, {1e-9f, 64}, {0.0f, 0},   {-0.5f, 0}, {std::nanf(""), 0}, {2.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(auto_mark_distance_from(c.t), c.want) << c.t;
}

// The last row's quotient is about 1.8e25 seconds, more than 64 bits hold, so it goes through the
// saturating branch before the cap.
TEST(EtaSeconds, Table) {
  const struct {
    std::uint64_t done, total;
    double elapsed;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {0, 100, 5.0, std::nullopt},     // nothing done yet
      {100, 100, 5.0, std::nullopt},   // done at total
      {120, 100, 5.0, std::nullopt},   // past total
      {1, 1001, 0.0, 100},             // elapsed floored at 0.1 s: 10 per second
      {500, 1000, 10.0, 10},           // 50 per second
      {1, 3, 1.0, 2},                  // ceil of an exact quotient
      {1, 1'000'000'000, 1.0, 86400},  // capped at a day
      {1, std::numeric_limits<std::uint64_t>::max(), 1e6, 86400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eta_seconds(c.done, c.total, c.elapsed), c.want) << c.done << "/" << c.total;
}

TEST(ReportProgressTick, CarriesValuesAndSkippedCount) {
  ProgressTicker ticker;
  ticker.skipped = 7;
  RecordingReporter reporter;
  report_progress_tick(ticker, reporter, "hash", 0, 10, 0);
  // 1 done in the floored 0.1 s is 10 per second, and the 1000 left then take 100 seconds.
  report_progress_tick(ticker, reporter, "hash", 1, 1001, 42);
  report_progress_tick(ticker, reporter, "hash", 10, 10, 0);
  ASSERT_EQ(reporter.progress_calls.size(), 3u);
  const auto& first = reporter.progress_calls[0];
  EXPECT_EQ(first.stage, "hash");
  EXPECT_EQ(first.skipped, 7u);
  EXPECT_FALSE(first.eta_sec);
  const auto& second = reporter.progress_calls[1];
  EXPECT_EQ(second.done, 1u);
  EXPECT_EQ(second.total, 1001u);
  EXPECT_EQ(second.reclaimable_bytes, 42u);
  ASSERT_TRUE(second.eta_sec);
  EXPECT_EQ(*second.eta_sec, 100u);  // the stage began moments ago
  EXPECT_FALSE(reporter.progress_calls[2].eta_sec);
  EXPECT_EQ(ticker.ticks, 3u);
}

TEST(ReportProgressTick, StageChangeRestartsTimer) {
  ProgressTicker ticker;
  RecordingReporter reporter;
  report_progress_tick(ticker, reporter, "hash", 1, 10, 0);
  const auto hash_start = *ticker.stage_started;
  // The pause makes a restarted timer read a later time, so the equality below shows that a second
  // tick of the same stage left it alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  report_progress_tick(ticker, reporter, "hash", 2, 10, 0);
  EXPECT_EQ(*ticker.stage_started, hash_start);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  report_progress_tick(ticker, reporter, "cluster", 1, 10, 0);
  const auto cluster_start = *ticker.stage_started;
  EXPECT_GT(cluster_start, hash_start);
  EXPECT_EQ(ticker.stage, "cluster");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  report_progress_tick(ticker, reporter, "hash", 3, 10, 0);  // back to an earlier stage
  EXPECT_GT(*ticker.stage_started, cluster_start);
}

// Pool threads report one at a time but not always in the order they counted.
TEST(ReportProgressTick, DoneNeverMovesBackWithinAStage) {
  ProgressTicker ticker;
  RecordingReporter reporter;
  // 25 is lifted to the 50 before it. The new stage drops that floor, so 3 shows as it is and
  // lifts the 1 after it; the total of 20 drops the floor again, and 2 shows.
  const std::tuple<const char*, std::uint64_t, std::uint64_t> ticks[] = {
      {"hash", 50, 100}, {"hash", 25, 100}, {"hash", 75, 100},
      {"score", 3, 10},  {"score", 1, 10},  {"score", 2, 20},  // another total counts afresh
  };
  for (const auto& [stage, done, total] : ticks)
    report_progress_tick(ticker, reporter, stage, done, total, 0);
  std::vector<std::uint64_t> shown;
  for (const auto& p : reporter.progress_calls) shown.push_back(p.done);
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{50, 50, 75, 3, 3, 2}));
}

// A stage of two passes: the time left comes from the second pass's own rate.
TEST(ReportProgressTick, TimeLeftOfTheNextPassAlone) {
  ProgressTicker ticker;
  RecordingReporter reporter;
  report_progress_tick(ticker, reporter, "hash", 10, 1000, 0);
  // Moves timed_from to 500 while the stage stays the same, so the next tick does not start it
  // anew from 0. At tick 501 the 499 left take 49.9 seconds at 10 per second, rounded up to 50.
  restart_stage_timer(ticker, "hash", 500);
  report_progress_tick(ticker, reporter, "hash", 500, 1000, 0);  // nothing done in this pass yet
  report_progress_tick(ticker, reporter, "hash", 501, 1000, 0);
  ASSERT_EQ(reporter.progress_calls.size(), 3u);
  EXPECT_FALSE(reporter.progress_calls[1].eta_sec);
  // 1 of the pass's 500 done moments after it began: 10 per second, 50 seconds for the rest.
  EXPECT_EQ(reporter.progress_calls[2].eta_sec, std::optional<std::uint64_t>(50));
}

// The exact pass reads files far faster than the similarity pass decodes them: an estimate
// from its rate would promise the stage's end long before it comes.
TEST(ReportProgressTick, TheExactPassTellsNoTimeLeftTheSimilarityPassDoes) {
  const HashStageCount count{1000, 0};
  ProgressTicker ticker;
  RecordingReporter reporter;
  const auto exact = make_exact_pass_progress(ticker, reporter, count);
  exact("hash", 200, 1000, 0);
  exact("hash", 900, 1000, 0);
  // after_similarity(0) is 500 here, the half at which the exact pass ends, so the similarity pass
  // is timed from there.
  restart_stage_timer(ticker, "hash", count.after_similarity(0));
  // 10 handed photos give (1000 + 10) / 2 = 505, past the 500 the timer started at, so there is a
  // time left. A single photo would be halved away to 500 and give none.
  make_similarity_batch_progress(ticker, reporter, count, 0, 1000)("hash", 10, 0, 0);
  ASSERT_EQ(reporter.progress_calls.size(), 3u);
  EXPECT_EQ(reporter.progress_calls[1].done, 450u);
  EXPECT_FALSE(reporter.progress_calls[0].eta_sec);
  EXPECT_FALSE(reporter.progress_calls[1].eta_sec);
  EXPECT_TRUE(reporter.progress_calls[2].eta_sec);
}

TEST(HashStageCount, HalvesForThePassesEndingAtAllPhotos) {
  // An odd count shows the rounding: 1001 / 2 drops to 500, yet the stage still ends at 1001,
  // because 1001 photos, 7 excluded and the remaining 994 handed add up to 2002.
  const HashStageCount count{1001, 7};
  EXPECT_EQ(count.after_exact(0), 0u);
  EXPECT_EQ(count.after_exact(1001), 500u);
  EXPECT_EQ(count.after_similarity(0), 504u);  // the excluded copies count at once
  EXPECT_EQ(count.after_similarity(994), 1001u);
  ProgressTicker ticker;
  RecordingReporter reporter;
  make_exact_pass_progress(ticker, reporter, count)("hash", 600, 1001, 0);
  // 999 is cut to the batch's 494, which with the 500 handed before makes 994, the whole pass.
  make_similarity_batch_progress(ticker, reporter, count, 500, 494)("hash", 999, 0, 0);
  ASSERT_EQ(reporter.progress_calls.size(), 2u);
  EXPECT_EQ(reporter.progress_calls[0].done, 300u);
  EXPECT_EQ(reporter.progress_calls[1].done, 1001u);  // cut at the batch's length
  EXPECT_EQ(reporter.progress_calls[1].total, 1001u);
}

TEST(ForwardBatchProgress, OffsetsIntoTheWholeScan) {
  ProgressTicker ticker;
  RecordingReporter reporter;
  // The batch has 60 photos and follows 40 of 500, so 25 becomes 65 and 50 becomes 90.
  auto fn = make_forward_batch_progress(ticker, reporter, 40, 60, 500);
  fn("hash", 25, 60, 0);
  fn("hash", 50, 60, 0);
  fn("hash", 99, 7, 3);  // done beyond the batch is cut at its length; total ignored
  auto plain = make_forward_progress(ticker, reporter);
  plain("score", 4, 9, 5);
  ASSERT_EQ(reporter.progress_calls.size(), 4u);
  EXPECT_EQ(reporter.progress_calls[0].done, 65u);
  EXPECT_EQ(reporter.progress_calls[1].done, 90u);
  EXPECT_EQ(reporter.progress_calls[2].done, 100u);
  EXPECT_EQ(reporter.progress_calls[2].reclaimable_bytes, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reporter.progress_calls[i].total, 500u);
  EXPECT_EQ(reporter.progress_calls[3].stage, "score");
  EXPECT_EQ(reporter.progress_calls[3].done, 4u);
  EXPECT_EQ(reporter.progress_calls[3].total, 9u);
  EXPECT_EQ(reporter.progress_calls[3].reclaimable_bytes, 5u);
}

class TickCheckpoint : public zeph_testing::CacheDirTest {};

TEST_F(TickCheckpoint, EveryTwentyFifthTickWritesTheSessionBack) {
  cache::begin_cache_session();
  // Dereferences the counts unchecked, so it may be called only while the session is open.
  auto dirty = [] { return cache::cache_session_counts()->dirty_count; };
  ProgressTicker ticker;
  RecordingReporter reporter;
  zeph_testing::TempDir files;
  const std::filesystem::path file = files.write("a.jpg", "x");
  for (int round = 0; round < 2; ++round) {
    // Each round puts another value for the same file, which counts as one dirty entry until the
    // checkpoint.
    cache::cache_put(cache::CacheKind::Blake3, file, std::nullopt,
                     cache::CacheValue{std::string(64, 'a' + round)});
    // The stage changes on each of these ticks, which shows that a new stage does not reset the
    // tick count. The second round covers ticks 26 to 50, so the count also runs on after a
    // checkpoint.
    for (int i = 0; i < 24; ++i)
      report_progress_tick(ticker, reporter, i % 2 ? "hash" : "score", 1, 2, 0);
    EXPECT_EQ(dirty(), 1u) << "round " << round;
    report_progress_tick(ticker, reporter, "cluster", 1, 2, 0);
    EXPECT_EQ(dirty(), 0u) << "round " << round;
  }
  EXPECT_EQ(ticker.ticks, 50u);
  cache::end_cache_session();
}

TEST(ReportProgressTick, WithoutSessionCheckpointIsHarmless) {
  ProgressTicker ticker;
  RecordingReporter reporter;
  // 30 ticks go past the 25th, so the checkpoint is called once although this test began no
  // session.
  for (int i = 0; i < 30; ++i) report_progress_tick(ticker, reporter, "hash", i, 30, 0);
  EXPECT_EQ(reporter.progress_calls.size(), 30u);
}

}  // namespace
}  // namespace zeph_core::pipeline
