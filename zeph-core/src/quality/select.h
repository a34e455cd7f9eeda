// Picking the photo to keep: the best member of a photo list, the order of a group (best
// first) and the explanation of a QualityAI pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/pick_strategy.h"
#include "model/photo.h"

namespace zeph_core::quality {

using config::PickStrategy;

// For each hash, the sum of its Hamming distances to every other hash.
std::vector<std::uint32_t> medoid_distance_sums(std::span<const std::uint64_t> hashes);

// Position of the photo the strategy keeps; nothing for an empty list. Only a photo that may
// lead the keep plan (the most pixels, no copy of its photo ranking before it) is picked, the
// strategy's best of those; per-photo work runs in parallel; without any score (or dHash) the
// first largest file among them is picked. `earliest_copy`, when given, tells whether the
// pick is also the first written of the copies of its photo (KeepPlan::earliest_copy).
std::optional<std::size_t> best_index_for(std::span<const model::PhotoFile> photos,
                                          PickStrategy strategy, bool* earliest_copy = nullptr);

// Reorders the members (indices into photos) best first: by the keep plan (pixel levels, the
// original of copies of one photo first), otherwise by the strategy, unscorable members last.
void order_group(std::span<const model::PhotoFile> photos, std::vector<std::size_t>& members,
                 PickStrategy strategy);

// Computes, in parallel, what order_group will ask of the hash cache for these members
// (their picture sizes and strategy scores or dHashes), so that the ordering itself only
// reads the cache.
void prefetch_strategy_inputs(std::span<const model::PhotoFile> photos,
                              std::span<const std::size_t> members, PickStrategy strategy);

// Why a QualityAI pick was made; nothing when the photo cannot be decoded.
std::optional<model::BestPickDetails> quality_ai_details(std::span<const model::PhotoFile> photos,
                                                         std::size_t index);

}  // namespace zeph_core::quality
