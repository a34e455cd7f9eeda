// Rules applied to chained groups and the bulk clustering of a whole photo list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compare/union.h"
#include "compare/verify.h"
#include "hash/photo_hashes.h"
#include "model/photo.h"

namespace zeph_core::compare {

// Photo index -> dHash, for the photos of the hash list (0 elsewhere).
using DhashLookup = std::vector<std::uint64_t>;

// Largest dHash distance over all pairs of members; 0 for fewer than two.
std::uint32_t max_pairwise_distance(std::span<const std::uint64_t> members,
                                    const DhashLookup& dhashes) noexcept;

// The dominant capture-time run (runs cut at gaps above two hours), in capture-time order;
// none when fewer than two or fewer than half of the members have a capture time.
std::optional<std::vector<std::uint64_t>> dominant_time_run(
    std::span<const std::uint64_t> members, std::span<const model::PhotoFile> photos);

// The dHash distance a near copy stays within.
inline constexpr int kNearCopyDhashMax = 6;

// The strict thresholds of a near copy: dHash within 6 and, where both are known, pHash within
// 28 and colours within 56 (the mean and every quadrant, each summed over its channels as the
// pair test does: 56 is the share of the pair test's 96 that 28 is of its 48).
bool near_copy(std::uint64_t first, std::uint64_t other, const DhashLookup& dhashes,
               const PhashMap& phashes, const ColourMap& colours) noexcept;

// Whether every pair of members lies within `limit` dHash bits (stops at the first beyond).
bool all_pairs_within(std::span<const std::uint64_t> members, const DhashLookup& dhashes,
                      std::uint32_t limit) noexcept;

// Whether at least two and at least half of the members have a capture time: the time-run
// rule can then vouch for the group.
bool mostly_timed(std::span<const std::uint64_t> members, std::span<const model::PhotoFile> photos);

// The member lists of at least two that the final rules propose of one union-find bucket
// (members in hash-list order), in the order they become groups; the groups are then made
// around their kept photos (verified_groups). Members that are not mostly timed have no
// session to vouch for them: the bucket is proposed whole. Mostly timed ones follow the
// two-photo time rule, the chaining guard (whole when all pairs lie within 18) and the time
// split of chained groups: the dominant run, then the rest.
std::vector<std::vector<std::uint64_t>> candidate_lists(std::span<const std::uint64_t> members,
                                                        const DhashLookup& dhashes,
                                                        std::span<const model::PhotoFile> photos);

}  // namespace zeph_core::compare

namespace zeph_core::compare {

struct BulkOptions {
  std::optional<std::size_t> max_workers;
  float similarity_threshold = 0.85f;
  std::uint32_t auto_mark_distance = 0;
  std::uint8_t pick_mode = kPickByIndex;
};

// Hashes one photo of the bulk pass; nothing when it failed or was left out after a cancel.
using BulkHashFn =
    std::function<std::optional<hash::PhotoHashes>(std::uint64_t i, const model::PhotoFile&)>;

inline constexpr std::string_view kScanCancelled = "scan cancelled";

// Groups a whole photo list in one call. Fails only with "scan cancelled", when
// `cancelled` reports a cancel after the hashing pass (photos were then left unhashed).
std::expected<std::vector<model::SimilarityGroup>, std::string> cluster_all(
    std::vector<model::PhotoFile> photos, const BulkOptions& options,
    std::vector<model::PhaseTiming>* profiling, const BulkHashFn& hash_step,
    const std::function<bool()>& cancelled, const StrategyHooks* hooks = nullptr);

}  // namespace zeph_core::compare
