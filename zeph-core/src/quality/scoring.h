// The scoring stage of a scan: technical and composite scores for every group member, the
// final member order (best first), the photos proposed for keeping and the bytes the rest
// would free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/pick_strategy.h"
#include "model/photo.h"
#include "sync/poison_mutex.h"

namespace zeph_core::quality {

using config::PickStrategy;

// What the stage takes from the pipeline's options, plus the process-wide aesthetic bump
// as read once at the stage's start.
struct ScoringOptions {
  std::uint32_t keep_count = 1;
  float keep_ratio = 0.0f;  // a fraction; above 0 it decides over keep_count
  PickStrategy pick_mode = PickStrategy::SharpnessCombined;
  bool aesthetic_off = false;
  float aesthetic_bump = 0.0f;
};

// (stage, done, total, extra)
using ScoreProgress =
    std::function<void(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t)>;

// Shared by the workers of one score_groups call.
struct ScoringState {
  float aesthetic_weight = 0.3f;
  std::atomic<std::uint64_t> scored{0};
  std::uint64_t aesthetic = 0;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> next_report{25};
  const ScoreProgress* progress = nullptr;
  sync::PoisonMutex<char> progress_lock;
};

// A photo's score for a strategy: the raw strategy score (f64) and the technical score
// 100 s / (s + 1) within 0..100 as f32. Nothing when the photo cannot be scored.
struct PhotoScore {
  double raw = 0;
  float tech = 0;
};
std::optional<PhotoScore> score_photo(const model::PhotoFile& photo, PickStrategy strategy);

// The keep count of a group of n: ceil(keep_ratio * n) in f32 when the ratio is above 0,
// else keep_count; at least 1, at most n.
std::uint64_t keep_count_for(const ScoringOptions& options, std::size_t n);

// Scores, orders (the keep plan first: pixel levels, then the earliest of copies of one
// capture; byte copies by modification time) and marks one group; sets and returns its
// reclaimable bytes. When the kept photo is the earliest of several copies, the group's pick
// details say so (details without them get the reason alone).
std::uint64_t rank_group(model::SimilarityGroup& group, const ScoringOptions& options,
                         ScoringState& state);

// Runs rank_group over every group in parallel; returns (scored photos, aesthetic photos).
std::pair<std::uint64_t, std::uint64_t> score_groups(std::vector<model::SimilarityGroup>& groups,
                                                     const ScoringOptions& options,
                                                     const ScoreProgress* progress);

}  // namespace zeph_core::quality
