// The streaming similarity index: photos arrive batch by batch and near-duplicates are
// joined as they come, so that live groups can be shown while a folder is still hashed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// The index of one scan. Its face is what the final grouping and the verification read; how
// it finds the photos near a new one, and what it keeps for the live groups, is its own.
struct StreamIndex;
struct StreamState {
  StreamState();
  StreamState(StreamState&&) noexcept;
  StreamState& operator=(StreamState&&) noexcept;
  ~StreamState();

  // Every photo that passed the size filter, in arrival order (hashed or not).
  std::vector<model::PhotoFile> photos;
  // One entry per hashed photo, in insertion order; the position is the union-find node.
  std::vector<HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  // Photos whose hashing failed; shared with the hash jobs of every batch.
  std::unique_ptr<SharedSkippedFiles> skipped = std::make_unique<SharedSkippedFiles>();
  // Photo index -> pHash / colours (mean, then quadrants) / dHash (0 for photos not hashed).
  PhashMap phashes;
  std::vector<std::optional<cache::AvgColors>> colors;
  std::vector<std::uint64_t> dhashes;
  // Photo index -> picture signature, for the photos hashed with one.
  SignatureMap signatures;
  float threshold = 0.0f;
  std::uint32_t max_distance = 0;
  // The band tables, the first photo of each dHash, the roots' statistics and the live groups.
  std::unique_ptr<StreamIndex> index;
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

// The photos that have come to share a component with another photo since the last call (both
// photos of a first pair, then each photo that joins a component of several), each once, in
// the order they joined: those whose keep order the final grouping will work out.
std::vector<std::size_t> take_newly_grouped(StreamState& state);

// At most 20 live groups, largest reclaimable bytes first: the groups the final rules make of
// the joins so far, each around its largest photo.
std::vector<model::SimilarityGroup> build_partial_groups(StreamState& state);

// The state's hashes as the verification of its groups reads them.
VerifyData verify_data(const StreamState& state);

// The bytes the state holds beyond its own fields: its containers' room (a hash-table or tree
// node counted as its value and three pointers: its link and the allocator's header) and the
// index's tables as far as they are in use. An empty state holds none.
std::uint64_t stream_state_bytes(const StreamState& state);

// The pair test: true when pHash (> 48), mean colour (> 96) or a quadrant vetoes the pair.
bool pair_vetoed(std::uint64_t phash_a, const cache::AvgColors& a, std::uint64_t phash_b,
                 const cache::AvgColors& b) noexcept;
// The two colour tests alone.
bool colours_vetoed(const cache::AvgColors& a, const cache::AvgColors& b) noexcept;

}  // namespace zeph_core::compare
