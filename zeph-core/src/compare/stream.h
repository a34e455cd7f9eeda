// The streaming similarity index: photos arrive batch by batch and near-duplicates are
// joined as they come, so that live groups can be shown while a folder is still hashed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/values.h"
#include "compare/hamming.h"
#include "compare/hash_jobs.h"
#include "compare/union.h"
#include "compare/verify.h"
#include "hash/photo_hashes.h"
#include "model/photo.h"

namespace zeph_core::compare {

// Hashes one photo of a batch (position i); nothing when it was skipped. In a scan this is
// the streaming hash job, which owns progress, the cancel check and the state's skip list.
using BatchHashFn =
    std::function<std::optional<hash::PhotoHashes>(std::uint64_t i, const model::PhotoFile&)>;

struct StreamState {
  // Every photo that passed the size filter, in arrival order (hashed or not).
  std::vector<model::PhotoFile> photos;
  // One entry per hashed photo, in insertion order; the position is the union-find node.
  std::vector<HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  std::array<std::uint16_t, kProbeMaskCount> probe_masks = kProbeMasks;
  // Photos whose hashing failed; shared with the hash jobs of every batch.
  std::unique_ptr<SharedSkippedFiles> skipped = std::make_unique<SharedSkippedFiles>();
  // Photo index -> pHash / colours (mean, then quadrants) / dHash (0 for photos not hashed).
  PhashMap phashes;
  std::vector<std::optional<cache::AvgColors>> colors;
  std::vector<std::uint64_t> dhashes;
  // Photo index -> picture signature, for the photos hashed with one.
  SignatureMap signatures;
  // Per band, per 16-bit value: every distinct dHash with that band value, by its id (see
  // first_dhash), with the dHash inline. A probe examines the positions of a dHash through
  // its signatures (below), so listing every position would change nothing.
  struct BandEntry {
    std::uint64_t dhash;
    std::uint32_t id;
  };
  // 16 bytes, the first entry inline: most buckets hold one, and probing them then costs a
  // single access into tables small enough to stay in cache.
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;
  struct BandBucket {
    std::uint64_t dhash = 0;
    std::uint32_t id = kNoEntry;
    std::uint32_t rest = 0;  // 1 + index into band_rest; 0 when the bucket holds one entry
  };
  std::array<std::vector<BandBucket>, 4> bands;
  std::vector<std::vector<BandEntry>> band_rest;
  std::array<std::uint64_t, 4> band_keys{};  // distinct band values per band
  // dHash -> first position with it; the id (in order of first arrival) indexes
  // first_pos_by_id.
  struct FirstDhash {
    std::uint64_t pos;
    std::uint64_t id;
  };
  std::unordered_map<std::uint64_t, FirstDhash> first_dhash;
  std::vector<std::uint64_t> first_pos_by_id;
  // A new photo is tested against the earlier photos of a dHash in arrival order until one
  // passes. Photos with equal pHash and colours (and picture signatures, where a flat picture's
  // dHash could lie within reach) pass or fail alike, so only the first of each such signature
  // is tested: per dHash id, the first positions of its signatures after the first one, in
  // arrival order (only for dHashes that have more than one).
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> more_signatures;
  float threshold = 0.0f;
  std::uint32_t max_distance = 0;
  // Per root, kept up to date by every join, so that the live groups need no pass over the
  // whole index: member count, total size and lowest position of the members whose photo
  // is in the list. Members form a ring through member_next.
  struct RootStats {
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::uint64_t first_pos = UINT64_MAX;
  };
  std::vector<RootStats> root_stats;
  std::vector<std::uint64_t> member_next;
  // Roots with at least two counted members, in no order; multi_slot[root] is the place.
  std::vector<std::uint64_t> multi_roots;
  std::vector<std::uint32_t> multi_slot;
  // Positions whose photo was not in the list when they were inserted.
  std::vector<std::uint64_t> unsized;
  // The final rules applied to each root for the live groups, redone only for the roots that
  // changed since the last live grouping: whole (the rules keep all members together) or the
  // member lists they make of it (none when they make no group).
  enum class LiveShape : std::uint8_t { Stale, Whole, Split };
  std::vector<LiveShape> live_shape;
  std::vector<std::uint64_t> live_stale;  // roots marked Stale since the last live grouping
  std::unordered_map<std::uint64_t, std::vector<std::vector<std::uint64_t>>> live_lists;
};

StreamState new_stream_state(float threshold);

// Whether a photo takes part in the similarity search (at least 10240 bytes and, when both
// sides are known, 200 pixels on each side).
bool is_similarity_candidate(const model::PhotoFile& photo);

// Filters, hashes (on the hash pool) and inserts one batch; returns the photos inserted.
std::uint64_t push_stream_batch(StreamState& state, std::vector<model::PhotoFile> batch,
                                std::optional<std::size_t> max_workers, const ProgressFn* progress,
                                const BatchHashFn& hash_step);

// Inserts the hashes of photo index `photo` (already in the photo list). A flat picture (a
// low-information dHash) joins only photos whose picture signature is close to its own.
void insert_stream_photo(StreamState& state, std::uint64_t photo, const hash::PhotoHashes& h);

// Inserts a batch's hashes in order (photo index = offset + index), as insert_stream_photo
// one by one would, probing the earlier photos in parallel.
void insert_stream_batch(StreamState& state, std::uint64_t offset,
                         std::span<const hash::PhotoHashes> batch);

// At most 20 live groups, largest reclaimable bytes first: the groups the final rules make of
// the joins so far, each around its largest photo.
std::vector<model::SimilarityGroup> build_partial_groups(StreamState& state);

// The state's hashes as the verification of its groups reads them.
VerifyData verify_data(const StreamState& state);

// Memory estimate of the index in bytes.
std::uint64_t stream_state_bytes(const StreamState& state);

// The pair test: true when pHash (> 48), mean colour (> 96) or a quadrant vetoes the pair.
bool pair_vetoed(std::uint64_t phash_a, const cache::AvgColors& a, std::uint64_t phash_b,
                 const cache::AvgColors& b) noexcept;
// The two colour tests alone.
bool colours_vetoed(const cache::AvgColors& a, const cache::AvgColors& b) noexcept;

}  // namespace zeph_core::compare
