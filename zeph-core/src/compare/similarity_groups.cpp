/*
 * Builds group records from seeds and runs the pair search in parallel. Each seed's indices are
 * sorted by size, its photos copied in that order, and the burst worked out from the copies. The
 * pair search cuts 0..n-1 into ranges, fills one list per range, then joins the lists in range
 * order, so scheduling cannot change the result.
 */
#include "compare/similarity_groups.h"

#include <algorithm>

#include <tbb/parallel_for.h>

#include "compare/burst.h"
#include "compare/members.h"

namespace zeph_core::compare {
namespace {

constexpr std::uint64_t kBurstGapSecs = 5;

}  // namespace

std::vector<model::SimilarityGroup> build_similarity_groups(
    const std::vector<GroupSeed>& seeds, const std::vector<model::PhotoFile>& photos) {
  std::vector<model::SimilarityGroup> groups;
  groups.reserve(seeds.size());
  for (const auto& seed : seeds) {
    // Copied because the sort reorders in place and the seeds are const.
    std::vector<std::uint64_t> order = seed.members;
    sort_members_by_size(order, photos);
    model::SimilarityGroup g;
    g.photos = clone_photos_by_index(photos, order);
    g.reclaimable_bytes = seed.reclaimable_bytes;
    g.burst = detect_burst(g.photos, kBurstGapSecs);
    g.algo = "dhash";
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<IndexPair> collect_similar_pairs_parallel(tbb::task_arena& pool, std::uint64_t n,
                                                      const PairSearch& search) {
  if (n == 0) return {};
  // Fixed contiguous ranges, each searched in ascending order into its own list; joining
  // the lists in range order reproduces the sequential order.
  const std::uint64_t ranges = std::min<std::uint64_t>(
      n, static_cast<std::uint64_t>(std::max(1, pool.max_concurrency())) * 4);
  // Sized before the tasks start; each range writes only its own list, so no lock is needed.
  std::vector<std::vector<IndexPair>> parts(ranges);
  pool.execute([&] {
    tbb::parallel_for(std::uint64_t{0}, ranges, [&](std::uint64_t r) {
      // With n = 10 and 4 ranges the bounds are 0, 2, 5, 7, 10: each end is the next begin, so no
      // index is skipped or repeated.
      const std::uint64_t begin = n * r / ranges;
      const std::uint64_t end = n * (r + 1) / ranges;
      for (std::uint64_t i = begin; i < end; ++i) {
        // Runs on several threads at once, so search must tolerate concurrent calls.
        auto found = search(i);
        parts[r].insert(parts[r].end(), found.begin(), found.end());
      }
    });
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<IndexPair> out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zeph_core::compare
