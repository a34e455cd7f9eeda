/*
 * Turns per-photo quality measures into a ranking within each similarity group. Groups are handled
 * in parallel: each worker scores the members of its group, sorts them best first, marks those to
 * keep and adds up the bytes of the others. The workers share one state object, whose counters are
 * atomic and whose progress callback runs under a lock. Scoring must finish before the sort, which
 * reads both the composites and the raw scores.
 */
#include "quality/scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "quality/engines.h"
#include "quality/fidelity.h"
#include "quality/parallel.h"
#include "util/saturating.h"

namespace zeph_core::quality {
namespace {

// Order keys: absent and NaN rank lowest, so the comparisons are strict weak orders.
double key_of(std::optional<float> v) {
  return v && !std::isnan(*v) ? double(*v) : -std::numeric_limits<double>::infinity();
}
double key_of(std::optional<double> v) {
  return v && !std::isnan(*v) ? *v : -std::numeric_limits<double>::infinity();
}

// Limits progress calls to roughly one per 25 photos. The threshold is tested before the lock is
// taken, so most workers pass without waiting for each other.
void report_check(ScoringState& state, std::uint64_t d) {
  if (d < state.next_report.load()) return;
  state.next_report.fetch_add(25);
  auto guard = state.progress_lock.lock();
  if (guard.poisoned()) return;
  if (state.progress && *state.progress)
    (*state.progress)("score", std::min(d, state.total), state.total, 0);
}

void report_always(ScoringState& state, std::uint64_t d) {
  auto guard = state.progress_lock.lock();
  if (guard.poisoned()) return;
  if (state.progress && *state.progress) (*state.progress)("score", d, state.total, 0);
}

// Blends the two scores by weight: 80 technical and 60 aesthetic at 0.3 give 56 + 18 = 74. Without
// an aesthetic score the technical one stands alone, and without a technical one there is no
// composite.
std::optional<float> composite_of(const model::PhotoFile& p, float weight) {
  if (!p.tech_score) return std::nullopt;
  if (!p.aesthetic_score) return p.tech_score;
  // Capped at one half, so the aesthetic part can equal the technical part but not outweigh it.
  const float c = std::clamp(weight, 0.0f, 0.5f);
  return *p.tech_score * (1.0f - c) + c * *p.aesthetic_score;
}

}  // namespace

// Returns the raw score for tie-breaking and a 0 to 100 figure from 100 * s / (s + 1), where s = 1
// gives 50 and s = 3 gives 75. A photo that cannot be scored gives nullopt.
std::optional<PhotoScore> score_photo(const model::PhotoFile& photo, PickStrategy strategy) {
  double s = 0;
  switch (strategy) {
    case PickStrategy::LargestFile:
    case PickStrategy::GroupMedoid: {
      auto q = score_path(photo.path, PickStrategy::QualityAI);
      if (!q) return std::nullopt;
      s = *q;
      break;
    }
    case PickStrategy::PreserveOriginal: {
      auto q = score_path(photo.path, PickStrategy::QualityAI);
      if (!q) return std::nullopt;
      s = *q;
      // A known capture time outweighs the resolution bonus, which is capped at 100: 6000 x 4000
      // adds only 24. Such large scores crowd together just under 100, so the raw value matters
      // for ordering them.
      if (photo.captured_at) s += 1000.0;
      if (photo.width && photo.height)
        s += std::min(double(*photo.width) * double(*photo.height) / 1000000.0, 100.0);
      break;
    }
    default: {
      auto q = score_path(photo.path, strategy);
      if (!q) return std::nullopt;
      s = *q;
      break;
    }
  }
  // std::clamp lets a NaN through unchanged.
  const double tech = std::clamp(100.0 * s / (s + 1.0), 0.0, 100.0);
  return PhotoScore{s, static_cast<float>(tech)};
}

// A positive ratio takes precedence over the fixed count and is rounded up: 0.3 of 5 photos keeps
// 2. At least one photo is kept, except in an empty group, where the final minimum gives 0.
std::uint64_t keep_count_for(const ScoringOptions& options, std::size_t n) {
  std::uint64_t k = 0;
  if (options.keep_ratio > 0.0f) {
    const float wanted = std::max(std::ceil(options.keep_ratio * static_cast<float>(n)), 1.0f);
    k = util::saturating_cast<std::uint64_t>(wanted);
  } else {
    k = std::max<std::uint64_t>(options.keep_count, 1);
  }
  return std::min<std::uint64_t>(k, n);
}

std::uint64_t rank_group(model::SimilarityGroup& group, const ScoringOptions& options,
                         ScoringState& state) {
  auto& photos = group.photos;
  const std::size_t n = photos.size();
  // Raw strategy scores, which break ties between equal f32 composites.
  std::vector<std::optional<double>> raw(n);

  if (group.algo == "blake3" && n >= 2) {
    // Identical bytes: one score stands for every copy.
    const auto s = score_photo(photos[0], options.pick_mode);
    // Counts one scoring for the whole group, although the progress below advances by all n
    // copies.
    if (s) state.scored.fetch_add(1);
    for (std::size_t i = 0; i < n; ++i) {
      model::PhotoFile& p = photos[i];
      p.tech_score = s ? std::optional(s->tech) : std::nullopt;
      p.aesthetic_score.reset();
      p.composite_score = p.tech_score;
      if (s) raw[i] = s->raw;
    }
    // fetch_add returns the value before the addition, so n is added again to get the new total.
    report_check(state, state.done.fetch_add(n) + n);
  } else {
    // An empty group of either kind ends here, since the branch above needs two members.
    if (n == 0) {
      group.reclaimable_bytes = 0;
      return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      model::PhotoFile& p = photos[i];
      const auto s = score_photo(p, options.pick_mode);
      p.tech_score = s ? std::optional(s->tech) : std::nullopt;
      if (s) {
        state.scored.fetch_add(1);
        raw[i] = s->raw;
      }
      if (options.aesthetic_off) p.aesthetic_score.reset();
      p.composite_score = composite_of(p, state.aesthetic_weight);
      report_check(state, state.done.fetch_add(1) + 1);
    }
  }

  if (n >= 2) {
    // Byte copies are one photo at one size: the older file first.
    const bool identical = group.algo == "blake3";
    const KeepPlan plan(photo_facts(photos, identical), identical);
    // Yields indices, not photos. The comparison reads photos and raw by their old positions, so
    // nothing may be moved until the order is complete. Ending on the index makes the result
    // repeatable when all else is equal.
    const auto order = plan.order([&](std::size_t a, std::size_t b) {
      const double ca = key_of(photos[a].composite_score), cb = key_of(photos[b].composite_score);
      if (ca != cb) return ca > cb;
      const double ra = key_of(raw[a]), rb = key_of(raw[b]);
      if (ra != rb) return ra > rb;
      if (photos[a].size != photos[b].size) return photos[a].size > photos[b].size;
      return a < b;
    });
    if (plan.earliest_copy(order[0])) {
      // Details measured for a QualityAI pick keep their figures; others carry the reason alone.
      if (!group.best_details) group.best_details = model::BestPickDetails{};
      group.best_details->reason = std::string(kEarliestCopyReason);
    }
    std::vector<model::PhotoFile> sorted;
    sorted.reserve(n);
    // Each photo is moved from once, so the order must hold every index exactly once.
    for (std::size_t i : order) sorted.push_back(std::move(photos[i]));
    photos = std::move(sorted);
  }

  // Positions now mean rank, so the first k photos are the ones to keep. Sizes 9, 5 and 4 with k =
  // 1 leave 9 bytes reclaimable.
  const std::uint64_t k = keep_count_for(options, n);
  std::uint64_t reclaimable = 0;
  // A member ranked again (after the check moved members) loses a keep it no longer has.
  for (std::size_t i = 0; i < n; ++i) {
    photos[i].recommended = i < k;
    if (i >= k) reclaimable += photos[i].size;
  }
  group.reclaimable_bytes = reclaimable;
  return reclaimable;
}

std::pair<std::uint64_t, std::uint64_t> score_groups(std::vector<model::SimilarityGroup>& groups,
                                                     const ScoringOptions& options,
                                                     const ScoreProgress* progress) {
  ScoringState state;
  // Not limited here; composite_of clamps it, so a bump of 0.3 gives 0.5 and not 0.6.
  state.aesthetic_weight = 0.3f + options.aesthetic_bump;
  // The total has to be complete before the workers start, because they read it for their progress
  // reports.
  for (const auto& g : groups) state.total += g.photos.size();
  state.progress = progress;
  report_always(state, 0);
  parallel_for_each_index(groups.size(),
                          [&](std::size_t i) { rank_group(groups[i], options, state); });
  // The workers have all finished by now, so this closes the progress at the full total even if
  // the last photos fell between two reports.
  report_always(state, state.total);
  return {state.scored.load(), state.aesthetic};
}

}  // namespace zeph_core::quality
