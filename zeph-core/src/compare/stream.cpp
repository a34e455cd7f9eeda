#include "compare/stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include <tbb/parallel_for.h>

#include "compare/hash_pool.h"
#include "compare/helpers.h"
#include "compare/similarity_groups.h"
#include "hash/perceptual.h"
#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"

namespace zeph_core::compare {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::stream";
constexpr std::size_t kBandValues = 65536;
constexpr std::size_t kPartialGroupLimit = 20;

constexpr std::uint32_t kNotMulti = UINT32_MAX;

void update_multi(StreamState& s, std::uint64_t root) {
  const bool multi = s.root_stats[root].count >= 2;
  auto& slot = s.multi_slot[root];
  if (multi && slot == kNotMulti) {
    slot = static_cast<std::uint32_t>(s.multi_roots.size());
    s.multi_roots.push_back(root);
  } else if (!multi && slot != kNotMulti) {
    const auto last = s.multi_roots.back();
    s.multi_roots[slot] = last;
    s.multi_slot[last] = slot;
    s.multi_roots.pop_back();
    slot = kNotMulti;
  }
}

// Counts a member whose photo is in the list into its root's statistics.
void count_member(StreamState& s, std::uint64_t pos) {
  const auto r = find_root(s.parents, pos);
  auto& st = s.root_stats[r];
  ++st.count;
  st.total += s.photos[s.hashes[pos].photo].size;
  st.first_pos = std::min(st.first_pos, pos);
  update_multi(s, r);
}

// Unites the root of `second` under the root of `first`, merging their statistics.
void join(StreamState& s, std::uint64_t first, std::uint64_t second) {
  const auto ra = find_root(s.parents, first);
  const auto rb = find_root(s.parents, second);
  if (ra == rb) return;
  s.parents[rb] = ra;
  auto& a = s.root_stats[ra];
  auto& b = s.root_stats[rb];
  a.count += b.count;
  a.total += b.total;
  a.first_pos = std::min(a.first_pos, b.first_pos);
  b = {};
  std::swap(s.member_next[ra], s.member_next[rb]);  // splices the two rings
  update_multi(s, rb);
  update_multi(s, ra);
}

}  // namespace

bool colours_vetoed(const cache::AvgColors& a, const cache::AvgColors& b) noexcept {
  int mean = 0;
  for (int c = 0; c < 3; ++c) mean += std::abs(int{a.v[c]} - int{b.v[c]});
  return mean > 96 || hash::colors_differ(a, b);
}

bool pair_vetoed(std::uint64_t phash_a, const cache::AvgColors& a, std::uint64_t phash_b,
                 const cache::AvgColors& b) noexcept {
  return hamming(phash_a, phash_b) > 48 || colours_vetoed(a, b);
}

StreamState new_stream_state(float threshold) {
  StreamState s;
  s.threshold = threshold;
  s.max_distance = max_hamming_distance(threshold);
  for (auto& band : s.bands) band.resize(kBandValues);
  return s;
}

bool is_similarity_candidate(const model::PhotoFile& photo) {
  constexpr std::string_view kLogTarget = "zeph_core::pipeline::exif";
  if (photo.size < 10240) {
    ZLOG_TRACE("pipeline.stage2: skip {} ({} bytes < {}B, 視作縮略圖)", photo.path, photo.size,
               10240);
    return false;
  }
  if (photo.width && photo.height && (*photo.width < 200 || *photo.height < 200)) {
    ZLOG_TRACE("pipeline.stage2: skip {} ({}x{} < {}px, 縮略圖級)", photo.path, *photo.width,
               *photo.height, 200);
    return false;
  }
  return true;
}

namespace {

// Whether the band probe of `d` meets a dHash `c` (d ^ c = x) in a band before `band`: it meets
// c in band b when c's band value is within two bits of d's there.
bool met_in_earlier_band(std::uint64_t x, unsigned band) noexcept {
  for (unsigned b = 0; b < band; ++b)
    if (std::popcount(band_value(x, b)) <= 2) return true;
  return false;
}

// Whether a dHash differing from the photo's by `x` is another one within the maximum distance.
bool within_reach(const StreamState& s, std::uint64_t x) noexcept {
  return x != 0 && static_cast<std::uint32_t>(std::popcount(x)) <= s.max_distance;
}

// Every distinct earlier dHash the band probe of `d` meets, once each (at its first band),
// that lies within the maximum distance and differs from d: fn(dhash, id). Which candidates
// are met does not depend on the order they are visited in, so the seen set reduces to
// skipping a dHash already met in an earlier band.
template <typename Fn>
[[gnu::always_inline]] inline void probe_bands(const StreamState& s, std::uint64_t d, Fn&& fn) {
  auto visit = [&](std::uint64_t c, std::uint32_t id, unsigned band) {
    const std::uint64_t x = c ^ d;
    if (!within_reach(s, x) || met_in_earlier_band(x, band)) return;
    fn(c, id);
  };
  // All bucket addresses first, fetched ahead: the buckets are scattered over tables larger
  // than a core's cache, and the loads then overlap instead of waiting one by one.
  std::array<const StreamState::BandBucket*, 4 * kProbeMaskCount> probes;
  std::size_t k = 0;
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    const auto* band = s.bands[b].data();
    for (const std::uint16_t m : s.probe_masks) {
      probes[k] = band + (key ^ m);
      __builtin_prefetch(probes[k]);
      ++k;
    }
  }
  for (k = 0; k < probes.size(); ++k) {
    const auto* bucket = probes[k];
    if (bucket->id == StreamState::kNoEntry) continue;
    const unsigned band = static_cast<unsigned>(k / kProbeMaskCount);
    visit(bucket->dhash, bucket->id, band);
    if (bucket->rest != 0)
      for (const auto& e : s.band_rest[bucket->rest - 1]) visit(e.dhash, e.id, band);
  }
}

// First half of an insertion: the photo's hash entry, its colours and the equal-dHash join.
// Returns the id of its dHash when the dHash is new to the index.
std::optional<std::uint32_t> add_entry(StreamState& s, std::uint64_t photo,
                                       const hash::PhotoHashes& h) {
  const std::uint64_t pos = s.hashes.size();
  const std::uint64_t d = h.dhash;
  s.hashes.push_back({photo, d});
  s.parents.push_back(pos);
  s.root_stats.emplace_back();
  s.member_next.push_back(pos);
  s.multi_slot.push_back(kNotMulti);
  if (photo < s.photos.size())
    count_member(s, pos);
  else
    s.unsized.push_back(pos);
  if (s.phashes.size() <= photo) {
    s.phashes.resize(photo + 1);
    s.colors.resize(photo + 1);
  }
  s.phashes[photo] = h.phash;
  s.colors[photo] = h.colors;

  // Same dHash: colour tests only; the earlier photo's root stays root.
  auto [it, is_new] = s.first_dhash.try_emplace(d, StreamState::FirstDhash{pos, 0});
  if (!is_new) {
    const auto f = it->second.pos;
    if (!colours_vetoed(h.colors, *s.colors[s.hashes[f].photo])) join(s, f, pos);
    return std::nullopt;
  }
  ZEPH_ASSERT(s.first_pos_by_id.size() < StreamState::kNoEntry);
  const auto id = static_cast<std::uint32_t>(s.first_pos_by_id.size());
  it->second.id = id;
  s.first_pos_by_id.push_back(pos);
  return id;
}

// Lists a new dHash in its four band buckets.
void add_to_bands(StreamState& s, std::uint64_t d, std::uint32_t id) {
  for (unsigned b = 0; b < 4; ++b) {
    auto& bucket = s.bands[b][band_value(d, b)];
    if (bucket.id == StreamState::kNoEntry) {
      ++s.band_keys[b];
      bucket.dhash = d;
      bucket.id = id;
    } else {
      if (bucket.rest == 0) {
        s.band_rest.emplace_back();
        bucket.rest = static_cast<std::uint32_t>(s.band_rest.size());
      }
      s.band_rest[bucket.rest - 1].push_back({d, id});
    }
  }
}

// Whether the pair test lets photo `h` join the first photo of dHash id `id`.
bool passes_pair_test(const StreamState& s, const hash::PhotoHashes& h, std::uint32_t id) {
  const auto cp = s.hashes[s.first_pos_by_id[id]].photo;
  return !pair_vetoed(h.phash, h.colors, *s.phashes[cp], *s.colors[cp]);
}

// Whether the band probe meets a dHash at all (d ^ c = x): within two bits in some band.
bool met_by_band_probe(std::uint64_t x) noexcept {
  return met_in_earlier_band(x, 4);
}

// Batches this small are probed on the calling thread.
constexpr std::size_t kParallelProbeMin = 32;

// The ids of the dHashes already in the index that photo `h` joins.
ZEPH_POPCOUNT_CLONES void probe_earlier(const StreamState& s, const hash::PhotoHashes& h,
                                        std::vector<std::uint32_t>& found) {
  probe_bands(s, h.dhash, [&](std::uint64_t, std::uint32_t id) {
    if (passes_pair_test(s, h, id)) found.push_back(id);
  });
}

}  // namespace

ZEPH_POPCOUNT_CLONES void insert_stream_photo(StreamState& s, std::uint64_t photo,
                                              const hash::PhotoHashes& h) {
  const auto new_id = add_entry(s, photo, h);
  // Every join hangs a root under root(pos), which stays root during this insertion.
  const std::uint64_t pos = s.hashes.size() - 1;
  probe_bands(s, h.dhash, [&](std::uint64_t, std::uint32_t id) {
    if (passes_pair_test(s, h, id)) join(s, pos, s.first_pos_by_id[id]);
  });
  if (new_id) add_to_bands(s, h.dhash, *new_id);
}

ZEPH_POPCOUNT_CLONES void insert_stream_batch(StreamState& s, std::uint64_t offset,
                                              std::span<const hash::PhotoHashes> batch) {
  const std::size_t n = batch.size();
  if (n == 0) return;
  // The probes against the index as it stood before the batch only read it, so they run in
  // parallel; what each one finds does not depend on the photos inserted before it.
  std::vector<std::vector<std::uint32_t>> found(n);
  auto probe = [&](std::size_t i) { probe_earlier(s, batch[i], found[i]); };
  if (n < kParallelProbeMin) {
    for (std::size_t i = 0; i < n; ++i) probe(i);
  } else {
    parallel::data_pool().execute([&] {
      tbb::parallel_for(std::size_t{0}, n,
                        [&](std::size_t i) { zeph::run_guarded([&] { probe(i); }); });
    });
  }

  // Insertions in batch order. The dHashes that are new within this batch are not in the
  // bands the probes saw; they are met here with the band probe's own rule.
  const auto batch_first_id = static_cast<std::uint32_t>(s.first_pos_by_id.size());
  std::vector<std::uint32_t> batch_ids;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& h = batch[i];
    const std::uint64_t d = h.dhash;
    const auto new_id = add_entry(s, offset + h.index, h);
    const std::uint64_t pos = s.hashes.size() - 1;
    for (const auto id : found[i]) join(s, pos, s.first_pos_by_id[id]);
    for (const auto id : batch_ids) {
      const std::uint64_t x = d ^ s.hashes[s.first_pos_by_id[id]].dhash;
      if (!within_reach(s, x) || !met_by_band_probe(x)) continue;
      if (passes_pair_test(s, h, id)) join(s, pos, s.first_pos_by_id[id]);
    }
    if (new_id) batch_ids.push_back(*new_id);
  }
  for (std::uint32_t id = batch_first_id; id < s.first_pos_by_id.size(); ++id)
    add_to_bands(s, s.hashes[s.first_pos_by_id[id]].dhash, id);
}

std::uint64_t push_stream_batch(StreamState& state, std::vector<model::PhotoFile> batch,
                                std::optional<std::size_t> max_workers, const ProgressFn* progress,
                                const BatchHashFn& hash_step) {
  std::erase_if(batch, [](const auto& p) { return !is_similarity_candidate(p); });
  const std::size_t n = batch.size();
  if (n == 0) return 0;
  const std::uint64_t offset = state.photos.size();

  std::vector<std::optional<hash::PhotoHashes>> results(n);
  auto& pool = build_hash_pool(max_workers);
  for_each_largest_first(pool, batch, [&](std::size_t i) { results[i] = hash_step(i, batch[i]); });
  if (progress && *progress) (*progress)("hash", n, n, 0);

  state.photos.insert(state.photos.end(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
  std::vector<hash::PhotoHashes> hashed;
  hashed.reserve(n);
  for (auto& r : results)
    if (r) hashed.push_back(*r);
  insert_stream_batch(state, offset, hashed);
  const std::uint64_t inserted = hashed.size();
  ZLOG_DEBUG("stream batch: +{} hashes (total {}, threshold {:.2f})", inserted, state.hashes.size(),
             state.threshold);
  return inserted;
}

std::vector<model::SimilarityGroup> build_partial_groups(StreamState& s) {
  const std::size_t h = s.hashes.size();
  if (h < 2) return {};
  // Members whose photo has joined the list since their insertion count from now on.
  std::erase_if(s.unsized, [&](std::uint64_t q) {
    if (s.hashes[q].photo >= s.photos.size()) return false;
    count_member(s, q);
    return true;
  });
  if (!s.unsized.empty())
    ZLOG_WARN("build_partial_groups: filtered {} orphan photo indices (photos len {})",
              s.unsized.size(), s.photos.size());
  struct Entry {
    std::uint64_t bytes, root;
  };
  std::vector<Entry> entries;
  entries.reserve(s.multi_roots.size());
  for (const auto r : s.multi_roots) {
    const auto& st = s.root_stats[r];
    entries.push_back({st.total - s.photos[s.hashes[st.first_pos].photo].size, r});
  }
  // Largest first; equal sizes in root order.
  const auto n = std::min(entries.size(), kPartialGroupLimit);
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                    entries.end(), [](const Entry& a, const Entry& b) {
                      return a.bytes != b.bytes ? a.bytes > b.bytes : a.root < b.root;
                    });
  entries.resize(n);
  std::vector<GroupSeed> seeds(n);
  std::vector<std::uint64_t> ring;
  for (std::size_t k = 0; k < n; ++k) {
    seeds[k].reclaimable_bytes = entries[k].bytes;
    ring.clear();
    std::uint64_t q = entries[k].root;
    do {
      if (s.hashes[q].photo < s.photos.size()) ring.push_back(q);
      q = s.member_next[q];
    } while (q != entries[k].root);
    std::sort(ring.begin(), ring.end());
    for (const auto pos : ring) seeds[k].members.push_back(s.hashes[pos].photo);
  }
  return build_similarity_groups(seeds, s.photos);
}

std::uint64_t stream_state_bytes(const StreamState& s) {
  std::uint64_t bytes = 0;
  for (const auto& p : s.photos) bytes += p.path.size() + 128;
  const std::uint64_t h = s.hashes.size();
  bytes += 32 * h;
  std::uint64_t phash_entries = 0;
  for (const auto& p : s.phashes) phash_entries += p.has_value();
  bytes += 24 * phash_entries;
  // Counted as if every position were listed in each band.
  for (unsigned b = 0; b < 4; ++b) bytes += 64 * s.band_keys[b] + 8 * h;
  bytes += 60 * s.first_dhash.size();
  return bytes;
}

}  // namespace zeph_core::compare
