#include "pipeline/stream.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "compare/group.h"
#include "compare/stream.h"
#include "compare/union.h"
#include "decode/held_pictures.h"
#include "log/facade.h"
#include "pipeline/db.h"
#include "pipeline/exact.h"
#include "pipeline/fold_exact.h"
#include "pipeline/kept_check.h"
#include "pipeline/left_out.h"
#include "pipeline/picture_check.h"
#include "pipeline/pref.h"
#include "pipeline/shown_sizes.h"
#include "pipeline/strategy_hooks.h"
#include "quality/scoring.h"
#include "search/cancel.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::pipeline::stream";
using Clock = std::chrono::steady_clock;

std::uint64_t millis_since(Clock::time_point start) {
  return util::whole_millis(Clock::now() - start);
}

// The scoring stage needs a strategy; the two grouping-only modes (by size, scan order) are
// never handed to a streaming run by the scan job and score as the largest-file strategy.
quality::PickStrategy scoring_strategy(std::uint8_t pick_mode) {
  return pick_mode <= static_cast<std::uint8_t>(quality::PickStrategy::PreserveOriginal)
             ? static_cast<quality::PickStrategy>(pick_mode)
             : quality::PickStrategy::LargestFile;
}

struct LeftOut {
  std::uint64_t count = 0;
  std::vector<std::string> paths;  // the first `limit`, with their reasons
  std::vector<std::string> reasons;
};

// The photos that no comparison sees: left out of the similarity search (empty, or under the
// thumbnail size; `compared` is the part of `input` it took, in the same order) and not the
// first member of an exact group either. They count as skipped, like the unreadable; only the
// listed ones are looked at for their reason.
LeftOut left_out_of_analysis(const std::vector<model::PhotoFile>& input,
                             const std::vector<model::PhotoFile>& compared,
                             const std::vector<model::SimilarityGroup>& exact, std::size_t limit) {
  std::unordered_set<std::string_view> grouped;
  for (const auto& g : exact)
    if (!g.photos.empty()) grouped.insert(g.photos.front().path);
  LeftOut out;
  std::size_t next = 0;
  for (const auto& p : input) {
    if (next < compared.size() && compared[next].path == p.path) {
      ++next;
      continue;
    }
    if (grouped.contains(p.path)) continue;
    ++out.count;
    if (out.paths.size() >= limit) continue;
    out.paths.push_back(p.path);
    out.reasons.push_back(left_out_reason(p));
  }
  return out;
}

std::vector<model::SimilarityGroup> head(const std::vector<model::SimilarityGroup>& groups) {
  const auto n = std::min(groups.size(), kMaxLiveGroups);
  return {groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

PipelineSteps default_pipeline_steps() {
  return PipelineSteps{&hash::get_or_compute_hashes, &read_user_pref, &write_pipeline_results};
}

std::expected<PipelineOutput, PipelineError> stream_pipeline(
    std::vector<model::PhotoFile>& photos, const PipelineOptions& options,
    std::vector<model::PhaseTiming>& profiling, ProgressReporter& reporter,
    const CancelCheck& cancelled, const PipelineSteps& steps) {
  // Held pictures serve the scan that decoded them: those an earlier scan asked to keep longer
  // would otherwise crowd out this scan's grouped photos.
  decode::held_pictures().clear();
  reporter.stage("hash");
  ProgressTicker ticker;
  std::array<std::uint64_t, 5> stage_millis{};  // in kPipelineStages order
  const auto forward = make_forward_progress(ticker, reporter);
  const auto stop = [&] { return cancelled && cancelled(); };

  // Exact duplicates: only the first member of each group goes on to the similarity search.
  // The two passes share the hash stage's one count of all photos.
  const auto t0 = Clock::now();
  HashStageCount hash_count{photos.size(), 0};
  const auto exact_progress = make_exact_pass_progress(ticker, reporter, hash_count);
  run_exact_pass(photos, &exact_progress);
  auto exact_groups = group_exact_duplicates(photos);
  // Empty files share their content but are no photos: never a group of duplicates.
  std::erase_if(exact_groups,
                [](const auto& g) { return !g.photos.empty() && g.photos.front().size == 0; });
  stage_millis[0] = millis_since(t0);
  std::vector<model::PhotoFile> input;
  {
    const auto excluded = exact_exclusion_set(exact_groups);
    if (!excluded.empty())
      ZLOG_INFO(
          "pipeline: {} exact-duplicate file(s) excluded from similarity pass (keep 1 per "
          "group)",
          excluded.size());
    input = similarity_input(photos, excluded);
  }
  hash_count.excluded = photos.size() - input.size();

  auto state = compare::new_stream_state(options.similarity_threshold);
  const std::uint64_t total = input.size();
  std::uint64_t done_before = 0;  // hashes added to the index
  std::uint64_t handed = 0;       // photos handed to it
  if (stop()) return std::unexpected(Cancelled{});
  if (!photos.empty()) {
    restart_stage_timer(ticker, "hash", hash_count.after_similarity(0));
    report_progress_tick(ticker, reporter, "hash", hash_count.after_similarity(0), photos.size(),
                         0);
  }

  // The keep order reads its strategy's input (a score of the analysis raster) for every
  // grouped photo at the end, when most rasters have left memory: it is read as each photo is
  // grouped, while the raster of a photo just hashed is still held, rather than decoded again,
  // on the data pool while the next batch is hashed.
  const auto hooks = quality_strategy_hooks();
  const bool prefetch = options.pick_mode < 8 && hooks.prefetch && hooks.order_group;
  std::future<void> prefetched;
  const auto prefetch_grouped = [&] {
    if (prefetched.valid()) prefetched.get();
    auto grouped = compare::take_newly_grouped(state);
    if (grouped.empty()) return;
    std::vector<model::PhotoFile> records;  // the list grows under the next batch
    records.reserve(grouped.size());
    for (const auto i : grouped) records.push_back(state.photos[i]);
    // The picture check and the keep order read a grouped photo's pictures again.
    for (const auto& photo : records) decode::keep_held_longer(photo.path);
    prefetched = std::async(std::launch::async, [&hooks, &options, records = std::move(records)] {
      std::vector<std::size_t> all(records.size());
      std::iota(all.begin(), all.end(), std::size_t{0});
      hooks.prefetch(records, all, static_cast<config::PickStrategy>(options.pick_mode));
    });
  };
  auto live_sent = Clock::now();
  for (std::size_t next = 0; next < input.size();) {
    const std::size_t n = std::min(input.size() - next, kStreamBatchSize);
    if (stop()) return std::unexpected(Cancelled{});
    std::vector<model::PhotoFile> batch(input.begin() + static_cast<std::ptrdiff_t>(next),
                                        input.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;

    const compare::ProgressFn batch_progress =
        make_similarity_batch_progress(ticker, reporter, hash_count, handed, n);
    compare::HashJobContext jobs;
    jobs.progress = batch_progress;
    jobs.total = n;  // caps the done count; the filtered batch is never longer
    jobs.skipped = state.skipped.get();
    jobs.hash_step = steps.hash_step;
    // Flat pictures and those their dHash could lie within reach of are told apart by their
    // picture signatures; a warm cache from before them is filled in for those alone.
    jobs.signature_reach = state.max_distance;
    const compare::BatchHashFn hash_one = [&jobs](std::uint64_t i, const model::PhotoFile& p) {
      return compare::stream_hash_job(jobs, i, p);
    };
    done_before += compare::push_stream_batch(state, std::move(batch), options.max_workers,
                                              &batch_progress, hash_one);
    ticker.skipped = state.skipped->lock()->failed_count;
    if (prefetch) prefetch_grouped();
    // Photos the index filtered or could not hash are done as well.
    batch_progress("hash", n, n, 0);
    handed += n;

    // A warm rescan passes a batch in a few ms: its live groups would be out of date before
    // the page could show them, so they go out at most every kLiveGroupsEvery, and when the
    // scan stops.
    const bool stopping = stop();
    if (stopping || Clock::now() - live_sent >= kLiveGroupsEvery) {
      const auto live = compare::build_partial_groups(state);
      if (!live.empty()) reporter.partial_groups(live);
      live_sent = Clock::now();
    }
    if (stopping) return std::unexpected(Cancelled{});
  }
  if (prefetched.valid()) prefetched.get();
  LeftOut left_out =
      left_out_of_analysis(input, state.photos, exact_groups, compare::SkippedFiles::kMaxPaths);
  input.clear();
  input.shrink_to_fit();
  ZLOG_INFO("pipeline: streaming hash+union on {}/{} file(s)", done_before, total);

  const auto t1 = Clock::now();
  // Live groups stay hash-verified; the final ones have their detailed pairs confirmed by a
  // look at the pictures, taken for the pairs the grouping and the check of the kept photos
  // ask about, in rounds between their passes.
  PictureCheck pictures(state);
  compare::UnionInput union_in;
  union_in.photos = state.photos;
  union_in.hashes = state.hashes;
  union_in.phashes = &state.phashes;
  union_in.colours = &state.colors;
  union_in.signatures = &state.signatures;
  union_in.max_distance = state.max_distance;
  union_in.pictures = &pictures;
  union_in.parents = &state.parents;
  union_in.pick_mode = options.pick_mode;
  union_in.auto_mark_distance = options.auto_mark_distance;
  union_in.profiling = &profiling;
  union_in.progress = &forward;
  union_in.total = state.hashes.size();
  union_in.hooks = &hooks;
  auto similar = compare::groups_from_union(union_in);

  // "blake3" already; those whose photo a similar group holds join it.
  std::vector<model::SimilarityGroup> groups = fold_exact_groups(std::move(exact_groups), similar);
  const std::uint64_t exact_count = groups.size();
  groups.insert(groups.end(), std::make_move_iterator(similar.begin()),
                std::make_move_iterator(similar.end()));
  similar.clear();
  set_shown_sizes(groups);
  stage_millis[1] = millis_since(t1);
  reporter.preview_groups(head(groups));

  const auto t2 = Clock::now();
  float bump = 0.0f;
  if (options.db_path && steps.read_pref) bump = steps.read_pref(*options.db_path);
  stage_millis[4] = millis_since(t2);

  const auto t3 = Clock::now();
  quality::ScoringOptions scoring;
  scoring.keep_count = options.keep_count;
  scoring.keep_ratio = options.keep_ratio;
  scoring.pick_mode = scoring_strategy(options.pick_mode);
  scoring.aesthetic_off = options.aesthetic_off;
  scoring.aesthetic_bump = aesthetic_bump();  // read once, at the stage's start
  const quality::ScoreProgress score_progress = forward;
  auto [scored, aesthetic] = quality::score_groups(groups, scoring, &score_progress);
  // The scored keepers may ask about pairs not looked at yet: the check runs on a copy until
  // a run takes no guess.
  for (;;) {
    auto checked = groups;
    const auto before = pictures.guesses();
    const auto rescored = check_kept_photos(checked, exact_count, state, scoring,
                                            options.auto_mark_distance, &pictures);
    if (pictures.guesses() != before && pictures.settle()) continue;
    groups = std::move(checked);
    scored += rescored;
    break;
  }
  stage_millis[2] = millis_since(t3);

  const auto& picture_stats = pictures.stats();
  profiling.push_back({"group.pictures", picture_stats.millis, picture_stats.pairs});
  profiling.push_back(
      {"group.pictures.decode", picture_stats.decode_millis, picture_stats.decoded});
  profiling.push_back({"group.pictures.aligned", 0, picture_stats.aligned});
  profiling.push_back({"group.pictures.from_analysis", 0, picture_stats.from_analysis});
  profiling.push_back({"group.pictures.held", 0, picture_stats.from_held});
  profiling.push_back({"group.pictures.held_greys", 0, picture_stats.held_greys});
  profiling.push_back({"group.pictures.photos", 0, picture_stats.photos});
  profiling.push_back(
      {"group.pictures.cpu.decode", picture_stats.decode_cpu_millis, picture_stats.decoded});
  profiling.push_back({"group.pictures.cpu.key_points", picture_stats.key_point_cpu_millis,
                       picture_stats.key_points});
  profiling.push_back({"group.pictures.cpu.match", picture_stats.match_cpu_millis,
                       picture_stats.pairs - picture_stats.cached});
  profiling.push_back({"group.pictures.flat", picture_stats.flat_millis, picture_stats.flat_pairs});

  const auto t4 = Clock::now();
  bool db_written = false;
  if (options.db_path && steps.write_results) {
    // The stored results only serve later look-ups: a database that cannot be written (a
    // read-only data folder) costs those, never the groups of this scan.
    auto written = steps.write_results(*options.db_path, photos, groups);
    if (written)
      db_written = true;
    else
      ZLOG_WARN("pipeline.stage5: results not stored in {} ({}); the scan goes on without them",
                options.db_path->native(), written.error());
  }
  stage_millis[3] = millis_since(t4);

  reporter.state_bytes(compare::stream_state_bytes(state));

  PipelineOutput out;
  out.report.stage_ms = model::pipeline_stage_ms(stage_millis);
  out.report.exact_groups = exact_count;
  out.report.clusters = groups.size();
  out.report.scored_photos = scored;
  out.report.aesthetic_photos = aesthetic;
  out.report.db_written = db_written;
  out.report.aesthetic_bump = bump;
  {
    auto skipped = state.skipped->lock();
    out.skipped_paths = skipped->paths;
    out.skipped_reasons = skipped->reasons;
    out.skipped = skipped->failed_count;
  }
  out.skipped += left_out.count;
  for (std::size_t i = 0; i < left_out.paths.size(); ++i) {
    if (out.skipped_paths.size() >= compare::SkippedFiles::kMaxPaths) break;
    out.skipped_paths.push_back(std::move(left_out.paths[i]));
    out.skipped_reasons.push_back(std::move(left_out.reasons[i]));
  }
  out.groups = std::move(groups);
  return out;
}

std::expected<PipelineOutput, PipelineError> run_stream_pipeline(
    std::vector<model::PhotoFile>& photos, const PipelineOptions& options,
    std::vector<model::PhaseTiming>& profiling, ProgressReporter& reporter) {
  return stream_pipeline(photos, options, profiling, reporter, &search::is_cancel_requested);
}

std::expected<BulkOutput, PipelineError> group_bulk(const std::vector<model::PhotoFile>& photos,
                                                    const PipelineOptions& options,
                                                    bool auto_suggest_keep,
                                                    std::vector<model::PhaseTiming>& profiling,
                                                    const compare::HashStep& hash_step) {
  compare::BulkOptions bulk;
  bulk.max_workers = options.max_workers;
  bulk.similarity_threshold = options.similarity_threshold;
  bulk.auto_mark_distance = options.auto_mark_distance;
  bulk.pick_mode = auto_suggest_keep ? options.pick_mode : compare::kPickByIndex;

  compare::SharedSkippedFiles skipped;
  compare::SharedPhases phases;
  compare::HashJobContext jobs;
  jobs.total = photos.size();
  jobs.skipped = &skipped;
  jobs.phases = &phases;
  jobs.hash_step = hash_step;
  jobs.signature_reach = compare::max_hamming_distance(options.similarity_threshold);
  const compare::BulkHashFn hash_one = [&jobs](std::uint64_t i, const model::PhotoFile& p) {
    return compare::bulk_hash_job(jobs, i, p);
  };
  const auto hooks = quality_strategy_hooks();
  auto groups = compare::cluster_all(photos, bulk, &profiling, hash_one,
                                     &search::is_cancel_requested, &hooks);
  {
    auto decoded = phases.lock();
    profiling.insert(profiling.end(), decoded->begin(), decoded->end());
  }
  if (!groups) return std::unexpected(Cancelled{});

  BulkOutput out;
  out.groups = std::move(*groups);
  set_shown_sizes(out.groups);
  for (auto& g : out.groups)
    if (g.algo.empty()) g.algo = "dhash";
  auto list = skipped.lock();
  out.skipped_paths = list->paths;
  out.skipped_reasons = list->reasons;
  out.skipped = list->failed_count;
  return out;
}

}  // namespace zeph_core::pipeline
