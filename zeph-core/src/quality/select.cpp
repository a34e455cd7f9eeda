#include "quality/select.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "decode/analysis_cache.h"
#include "hash/cached_hashes.h"
#include "quality/engines.h"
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

std::optional<std::size_t> first_largest(std::span<const model::PhotoFile> photos) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < photos.size(); ++i)
    if (photos[i].size > photos[best].size) best = i;
  return best;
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
                                          PickStrategy strategy) {
  if (photos.empty()) return std::nullopt;
  if (photos.size() == 1) return 0;
  if (strategy == PickStrategy::LargestFile) return first_largest(photos);

  if (strategy == PickStrategy::GroupMedoid) {
    std::vector<std::optional<std::uint64_t>> found(photos.size());
    parallel_for_each_index(photos.size(), [&](std::size_t i) {
      if (auto h = hash::get_or_compute_dhash(photos[i].path)) found[i] = *h;
    });
    if (std::none_of(found.begin(), found.end(), [](const auto& h) { return h.has_value(); }))
      return first_largest(photos);
    std::vector<std::uint64_t> hashes(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) hashes[i] = found[i].value_or(0);
    const auto sums = medoid_distance_sums(hashes);
    std::size_t best = 0;
    for (std::size_t i = 1; i < photos.size(); ++i)
      if (sums[i] < sums[best] || (sums[i] == sums[best] && photos[i].size > photos[best].size))
        best = i;
    return best;
  }

  std::vector<std::optional<double>> scores(photos.size());
  parallel_for_each_index(photos.size(), [&](std::size_t i) {
    if (auto s = score_path(photos[i].path, strategy)) scores[i] = *s;
  });
  if (std::none_of(scores.begin(), scores.end(), [](const auto& s) { return s.has_value(); }))
    return first_largest(photos);
  std::size_t best = 0;
  for (std::size_t i = 1; i < photos.size(); ++i) {
    const double si = order_value(scores[i]), sb = order_value(scores[best]);
    if (si > sb || (si == sb && photos[i].size > photos[best].size)) best = i;
  }
  return best;
}

void order_group(std::span<const model::PhotoFile> photos, std::vector<std::size_t>& members,
                 PickStrategy strategy) {
  if (members.size() < 2) return;
  if (strategy == PickStrategy::LargestFile) {
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return photos[a].size > photos[b].size; });
    return;
  }

  if (strategy == PickStrategy::GroupMedoid) {
    std::vector<std::uint64_t> hashes(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
      hashes[i] = hash::get_or_compute_dhash(photos[members[i]].path).value_or(0);
    const auto sums = medoid_distance_sums(hashes);
    struct Member {
      std::size_t index;
      std::uint32_t sum;
      std::uint64_t size;
    };
    std::vector<Member> list(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
      list[i] = {members[i], sums[i], photos[members[i]].size};
    std::stable_sort(list.begin(), list.end(), [](const Member& a, const Member& b) {
      if (a.sum != b.sum) return a.sum < b.sum;
      if (a.size != b.size) return a.size > b.size;
      return a.index < b.index;
    });
    for (std::size_t i = 0; i < list.size(); ++i) members[i] = list[i].index;
    return;
  }

  struct Member {
    std::size_t index;
    double score;
    std::uint64_t size;
  };
  std::vector<Member> list(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto s = score_path(photos[members[i]].path, strategy);
    list[i] = {members[i], order_value(s ? std::optional(*s) : std::nullopt),
               photos[members[i]].size};
  }
  std::stable_sort(list.begin(), list.end(), [](const Member& a, const Member& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.size != b.size) return a.size > b.size;
    return a.index < b.index;
  });
  for (std::size_t i = 0; i < list.size(); ++i) members[i] = list[i].index;
}

void prefetch_strategy_inputs(std::span<const model::PhotoFile> photos,
                              std::span<const std::size_t> members, PickStrategy strategy) {
  if (strategy == PickStrategy::LargestFile) return;
  parallel_for_each_index(members.size(), [&](std::size_t i) {
    const std::string& path = photos[members[i]].path;
    if (strategy == PickStrategy::GroupMedoid)
      (void)hash::get_or_compute_dhash(path);
    else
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
