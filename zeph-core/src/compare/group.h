// Rules applied to chained groups and the bulk clustering of a whole photo list.
#pragma once

#include <bit>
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

// Sub-groups of near copies, single members included, in order of their first member: each
// member joins the first sub-group whose first member it is a near copy of, else starts one.
// A photo joins through the photo it would be kept beside, never through a chain of
// look-alikes.
std::vector<std::vector<std::uint64_t>> recluster_strict(std::span<const std::uint64_t> members,
                                                         const DhashLookup& dhashes,
                                                         const PhashMap& phashes,
                                                         const ColourMap& colours = {});

// Whether at least two and at least half of the members have a capture time: the time-run
// rule can then vouch for the group.
bool mostly_timed(std::span<const std::uint64_t> members, std::span<const model::PhotoFile> photos);

// The member lists of at least two that the final rules make of one union-find bucket
// (members in hash-list order), in the order they become groups. Members that are not mostly
// timed have no session to vouch for them: they are re-grouped strictly, so that each is a
// near copy of its group's first member. Mostly timed ones follow the two-photo time rule,
// the chaining guard (whole when all pairs lie within 18) and the time split of chained
// groups, whose rest is re-grouped strictly.
std::vector<std::vector<std::uint64_t>> candidate_lists(std::span<const std::uint64_t> members,
                                                        const DhashLookup& dhashes,
                                                        const PhashMap& phashes,
                                                        const ColourMap& colours,
                                                        std::span<const model::PhotoFile> photos);

// A dHash with fewer than 16 set or fewer than 16 clear bits (under a quarter of its 64
// comparisons either way): a picture of flat areas, whose equal neighbours all give clear
// bits, so that the few edges it has decide the hash and unrelated pictures of the kind meet
// by chance. Such photos are grouped only with their byte-identical copies.
constexpr bool low_information_dhash(std::uint64_t dhash) noexcept {
  const int set = std::popcount(dhash);
  return set < 16 || set > 48;
}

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
