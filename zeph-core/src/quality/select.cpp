#include "quality/select.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "decode/analysis_cache.h"
#include "hash/cached_hashes.h"
#include "quality/engines.h"
#include "quality/fidelity.h"
#include "quality/metrics.h"
#include "quality/parallel.h"

namespace zeph_core::quality {
namespace {

constexpr double kNoScore = -std::numeric_limits<double>::infinity();

// Scores compared for ordering: a NaN ranks with the unscorable, so every comparison below
// is a strict weak order.
double order_value(std::optional<double> s) {
  return s && !std::isnan(*s) ? *s : kNoScore;
}

// One member as the strategies compare it: the strategy's key (higher first), then the larger
// file. The keep plan orders members before this.
struct Ranked {
  std::size_t index;  // photo index (orders) or list position (best pick)
  double key;
  std::uint64_t size;
};

bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.size > b.size;
}

// The strategy's key of each photo: its score (unscorable: minus infinity), minus its medoid
// distance sum, or 0 for LargestFile, where the size decides. `parallel` spreads the scores
// and dHashes over the data pool.
std::vector<double> strategy_keys(std::span<const model::PhotoFile> photos,
                                  std::span<const std::size_t> members, PickStrategy strategy,
                                  bool parallel) {
  std::vector<double> keys(members.size(), 0.0);
  if (strategy == PickStrategy::LargestFile) return keys;
  const auto each = [&](const std::function<void(std::size_t)>& fn) {
    if (parallel) {
      parallel_for_each_index(members.size(), fn);
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) fn(i);
    }
  };
  if (strategy == PickStrategy::GroupMedoid) {
    // A photo without a dHash counts as the hash 0; without any, every sum is 0.
    std::vector<std::uint64_t> hashes(members.size(), 0);
    each([&](std::size_t i) {
      hashes[i] = hash::get_or_compute_dhash(photos[members[i]].path).value_or(0);
    });
    const auto sums = medoid_distance_sums(hashes);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = -double(sums[i]);
    return keys;
  }
  each([&](std::size_t i) {
    const auto s = score_path(photos[members[i]].path, strategy);
    keys[i] = order_value(s ? std::optional(*s) : std::nullopt);
  });
  return keys;
}

std::vector<Ranked> ranked_members(std::span<const model::PhotoFile> photos,
                                   std::span<const std::size_t> members, PickStrategy strategy,
                                   bool parallel) {
  const auto keys = strategy_keys(photos, members, strategy, parallel);
  if (parallel)  // headers read across the pool; the plan then finds them in the cache
    parallel_for_each_index(
        members.size(), [&](std::size_t i) { (void)cached_pixel_size(photos[members[i]].path); });
  std::vector<Ranked> list(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    list[i] = {members[i], keys[i], photos[members[i]].size};
  return list;
}

}  // namespace

std::vector<std::uint32_t> medoid_distance_sums(std::span<const std::uint64_t> hashes) {
  std::vector<std::uint32_t> sums(hashes.size(), 0);
  for (std::size_t i = 0; i < hashes.size(); ++i)
    for (std::size_t j = 0; j < hashes.size(); ++j)
      if (i != j) sums[i] += static_cast<std::uint32_t>(std::popcount(hashes[i] ^ hashes[j]));
  return sums;
}

std::optional<std::size_t> best_index_for(std::span<const model::PhotoFile> photos,
                                          PickStrategy strategy, bool* earliest_copy) {
  if (earliest_copy) *earliest_copy = false;
  if (photos.empty()) return std::nullopt;
  if (photos.size() == 1) return 0;
  std::vector<std::size_t> positions(photos.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  const auto list = ranked_members(photos, positions, strategy, true);
  const KeepPlan plan(photo_facts(photos), false);
  const auto may_lead = plan.may_lead();
  // The first of the best that may lead: a later photo wins only when it ranks strictly before.
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (may_lead[i] && (!best || ranks_before(list[i], list[*best]))) best = i;
  if (earliest_copy) *earliest_copy = plan.earliest_copy(*best);
  return best;
}

void order_group(std::span<const model::PhotoFile> photos, std::vector<std::size_t>& members,
                 PickStrategy strategy) {
  if (members.size() < 2) return;
  const auto list = ranked_members(photos, members, strategy, false);
  const KeepPlan plan(member_facts(photos, members), false);
  // LargestFile keeps members of equal size in their order; the others break the last tie by
  // the smaller photo index.
  const bool by_index = strategy != PickStrategy::LargestFile;
  const auto order = plan.order([&](std::size_t a, std::size_t b) {
    if (ranks_before(list[a], list[b])) return true;
    if (ranks_before(list[b], list[a])) return false;
    return by_index ? list[a].index < list[b].index : a < b;
  });
  for (std::size_t i = 0; i < order.size(); ++i) members[i] = list[order[i]].index;
}

void prefetch_strategy_inputs(std::span<const model::PhotoFile> photos,
                              std::span<const std::size_t> members, PickStrategy strategy) {
  parallel_for_each_index(members.size(), [&](std::size_t i) {
    const std::string& path = photos[members[i]].path;
    (void)cached_pixel_size(path);
    if (strategy == PickStrategy::GroupMedoid)
      (void)hash::get_or_compute_dhash(path);
    else if (strategy != PickStrategy::LargestFile)
      (void)score_path(path, strategy);
  });
}

std::optional<model::BestPickDetails> quality_ai_details(std::span<const model::PhotoFile> photos,
                                                         std::size_t index) {
  if (index >= photos.size()) return std::nullopt;
  auto analysis = decode::decode_for_analysis(photos[index].path);
  if (!analysis) return std::nullopt;
  const decode::AnalysisImage& img = *analysis->image;
  const QualityScore q = combine_quality(tile_sharpness(img.pixels, img.width, img.height),
                                         exposure_score(img.pixels, img.width, img.height));
  return model::make_best_pick_details(q.sharpness, q.exposure);
}

}  // namespace zeph_core::quality
