// Group records from lists of photo indices, and the per-photo candidate search run across a
// pool with a fixed result order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "compare/members.h"
#include "model/photo.h"

namespace zeph_core::compare {

struct GroupSeed {
  std::uint64_t reclaimable_bytes = 0;
  std::vector<std::uint64_t> members;  // indices into the scan's photos
};

// One live "dhash" group per seed, in seed order: members largest file first (stable), burst
// with a 5-second gap. Every index must be below photos.size().
std::vector<model::SimilarityGroup> build_similarity_groups(
    const std::vector<GroupSeed>& seeds, const std::vector<model::PhotoFile>& photos);

// Copies of the photos of one final group, in the order of `indices` (each below
// photos.size()). The grouping code knows this operation as clone_photos_by_index.
inline std::vector<model::PhotoFile> collect_member_photos(
    const std::vector<std::uint64_t>& indices, std::span<const model::PhotoFile> photos) {
  return clone_photos_by_index(photos, indices);
}

using IndexPair = std::pair<std::uint64_t, std::uint64_t>;
using PairSearch = std::function<std::vector<IndexPair>(std::uint64_t)>;

// Runs `search` for 0..n-1 across `pool`; the joined pairs are in the order a sequential run
// for i = 0, 1, ..., n-1 gives, whatever the thread count.
std::vector<IndexPair> collect_similar_pairs_parallel(tbb::task_arena& pool, std::uint64_t n,
                                                      const PairSearch& search);

}  // namespace zeph_core::compare
