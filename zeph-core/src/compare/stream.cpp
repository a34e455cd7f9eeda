#include "compare/stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "compare/group.h"
#include "compare/hash_pool.h"
#include "compare/members.h"
#include "compare/similarity_groups.h"
#include "compare/verified_groups.h"
#include "hash/perceptual.h"
#include "hash/signature.h"
#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"

namespace zeph_core::compare {

struct StreamIndex {
  std::array<std::uint16_t, kProbeMaskCount> probe_masks = kProbeMasks;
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
  // The pHash of each dHash id's first photo: a dHash beyond the threshold's distance is only
  // within reach where a pHash is, which this answers for most without a look into the photos.
  std::vector<std::uint64_t> first_phash_by_id;
  // A new photo is tested against the earlier photos of a dHash in arrival order until one
  // passes. Photos with equal pHash and colours (and picture signatures, where a flat picture's
  // dHash could lie within reach) pass or fail alike, so only the first of each such signature
  // is tested: per dHash id, the first positions of its signatures after the first one, in
  // arrival order (only for dHashes that have more than one).
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> more_signatures;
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
  // Per root, its member count when its live groups were last made: a large root is made
  // again only once it has grown by a quarter, so that a chained root of many thousands costs
  // its live groups a few passes, not one per batch.
  std::vector<std::uint64_t> live_counted;
  BandHeads live_heads;  // the band tables of the live groups' verification
};

StreamState::StreamState() : index(std::make_unique<StreamIndex>()) {}
StreamState::StreamState(StreamState&&) noexcept = default;
StreamState& StreamState::operator=(StreamState&&) noexcept = default;
StreamState::~StreamState() = default;

namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::stream";
constexpr std::size_t kBandValues = 65536;
constexpr std::size_t kPartialGroupLimit = 20;

constexpr std::uint32_t kNotMulti = UINT32_MAX;

void update_multi(StreamState& s, std::uint64_t root) {
  const bool multi = s.index->root_stats[root].count >= 2;
  auto& slot = s.index->multi_slot[root];
  if (multi && slot == kNotMulti) {
    slot = static_cast<std::uint32_t>(s.index->multi_roots.size());
    s.index->multi_roots.push_back(root);
  } else if (!multi && slot != kNotMulti) {
    const auto last = s.index->multi_roots.back();
    s.index->multi_roots[slot] = last;
    s.index->multi_slot[last] = slot;
    s.index->multi_roots.pop_back();
    slot = kNotMulti;
  }
}

// The live groups of this root are to be made again.
void mark_stale(StreamState& s, std::uint64_t root) {
  auto& shape = s.index->live_shape[root];
  if (shape == StreamIndex::LiveShape::Stale) return;
  shape = StreamIndex::LiveShape::Stale;
  s.index->live_stale.push_back(root);
}

// Counts a member whose photo is in the list into its root's statistics.
void count_member(StreamState& s, std::uint64_t pos) {
  const auto r = find_root(s.parents, pos);
  auto& st = s.index->root_stats[r];
  ++st.count;
  st.total += s.photos[s.hashes[pos].photo].size;
  st.first_pos = std::min(st.first_pos, pos);
  update_multi(s, r);
  if (st.count >= 2) mark_stale(s, r);
}

// Unites the root of `second` under the root of `first`, merging their statistics.
void join(StreamState& s, std::uint64_t first, std::uint64_t second) {
  const auto ra = find_root(s.parents, first);
  const auto rb = find_root(s.parents, second);
  if (ra == rb) return;
  s.parents[rb] = ra;
  auto& a = s.index->root_stats[ra];
  auto& b = s.index->root_stats[rb];
  a.count += b.count;
  a.total += b.total;
  a.first_pos = std::min(a.first_pos, b.first_pos);
  b = {};
  std::swap(s.index->member_next[ra], s.index->member_next[rb]);  // splices the two rings
  update_multi(s, rb);
  update_multi(s, ra);
  mark_stale(s, ra);
  mark_stale(s, rb);
  s.index->live_lists.erase(rb);  // no longer a root
}

}  // namespace

bool colours_vetoed(const cache::AvgColors& a, const cache::AvgColors& b) noexcept {
  int mean = 0;
  for (int c = 0; c < 3; ++c) mean += std::abs(int{a.v[c]} - int{b.v[c]});
  return mean > 96 || hash::colors_differ(a, b);
}

bool pair_vetoed(std::uint64_t phash_a, const cache::AvgColors& a, std::uint64_t phash_b,
                 const cache::AvgColors& b) noexcept {
  return hamming(phash_a, phash_b) > kVetoPhashMax || colours_vetoed(a, b);
}

StreamState new_stream_state(float threshold) {
  StreamState s;
  s.threshold = threshold;
  s.max_distance = max_hamming_distance(threshold);
  for (auto& band : s.index->bands) band.resize(kBandValues);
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

// Whether a dHash differing from the photo's by `x` is another one within the reach limit.
bool within_reach(const StreamState& s, std::uint64_t x) noexcept {
  return x != 0 && static_cast<std::uint32_t>(std::popcount(x)) <= reach_limit(s.max_distance);
}

// Every distinct earlier dHash the band probe of `d` meets, once each (at its first band),
// whose difference x from d passes `accept`: fn(dhash, id). Which candidates are met does not
// depend on the order they are visited in, so the seen set reduces to skipping a dHash already
// met in an earlier band. The probe meets every dHash within two bits of d in some band.
template <typename Accept, typename Fn>
[[gnu::always_inline]] inline void probe_bands_where(const StreamState& s, std::uint64_t d,
                                                     Accept&& accept, Fn&& fn) {
  auto visit = [&](std::uint64_t c, std::uint32_t id, unsigned band) {
    const std::uint64_t x = c ^ d;
    if (!accept(x) || met_in_earlier_band(x, band)) return;
    fn(c, id);
  };
  // All bucket addresses first, fetched ahead: the buckets are scattered over tables larger
  // than a core's cache, and the loads then overlap instead of waiting one by one.
  std::array<const StreamIndex::BandBucket*, 4 * kProbeMaskCount> probes;
  std::size_t k = 0;
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    const auto* band = s.index->bands[b].data();
    for (const std::uint16_t m : s.index->probe_masks) {
      probes[k] = band + (key ^ m);
      __builtin_prefetch(probes[k]);
      ++k;
    }
  }
  for (k = 0; k < probes.size(); ++k) {
    const auto* bucket = probes[k];
    if (bucket->id == StreamIndex::kNoEntry) continue;
    const unsigned band = static_cast<unsigned>(k / kProbeMaskCount);
    visit(bucket->dhash, bucket->id, band);
    if (bucket->rest != 0)
      for (const auto& e : s.index->band_rest[bucket->rest - 1]) visit(e.dhash, e.id, band);
  }
}

// Those that lie within the maximum distance and differ from d.
template <typename Fn>
[[gnu::always_inline]] inline void probe_bands(const StreamState& s, std::uint64_t d, Fn&& fn) {
  probe_bands_where(
      s, d, [&](std::uint64_t x) { return within_reach(s, x); }, fn);
}

// The first position of dHash `id`, from position `from` on, whose photo passes `test`; none
// when every one fails. Only the first position of each signature is tested: the others
// would give the same answer.
template <typename Test>
[[gnu::always_inline]] inline std::optional<std::uint64_t> first_passing(const StreamState& s,
                                                                         std::uint32_t id,
                                                                         std::uint64_t from,
                                                                         Test&& test) {
  const std::uint64_t first = s.index->first_pos_by_id[id];
  if (first >= from && test(first)) return first;
  if (s.index->more_signatures.empty()) return std::nullopt;
  const auto it = s.index->more_signatures.find(id);
  if (it == s.index->more_signatures.end()) return std::nullopt;
  for (const auto pos : it->second)
    if (pos >= from && test(pos)) return pos;
  return std::nullopt;
}

// Whether a flat side lets the photo `h` join the earlier photo `other`: where either dHash
// says little, both picture signatures must be known and close.
bool flat_side_passes(const StreamState& s, const hash::PhotoHashes& h, std::uint64_t other) {
  if (!low_information_dhash(h.dhash) && !low_information_dhash(s.dhashes[other])) return true;
  const auto* theirs = s.signatures.find(other);
  return h.signature && theirs &&
         hash::signature_distance(*h.signature, *theirs) <= kVerifiedSignatureMax;
}

// Whether the photo at position `pos` answers every test as `h` would: the same pHash and
// colours, and the same picture signature where a flat dHash could lie within reach.
bool same_signature(const StreamState& s, std::uint64_t pos, const hash::PhotoHashes& h) {
  const auto p = s.hashes[pos].photo;
  if (*s.phashes[p] != h.phash || *s.colors[p] != h.colors) return false;
  if (!hash::signature_wanted(h.dhash, s.max_distance)) return true;
  const auto* theirs = s.signatures.find(p);
  return h.signature ? theirs && *theirs == *h.signature : !theirs;
}

// First half of an insertion: the photo's hash entry, its colours and the equal-dHash join.
// Returns the id of its dHash when the dHash is new to the index.
std::optional<std::uint32_t> add_entry(StreamState& s, std::uint64_t photo,
                                       const hash::PhotoHashes& h) {
  const std::uint64_t pos = s.hashes.size();
  const std::uint64_t d = h.dhash;
  s.hashes.push_back({photo, d});
  s.parents.push_back(pos);
  s.index->root_stats.emplace_back();
  s.index->member_next.push_back(pos);
  s.index->multi_slot.push_back(kNotMulti);
  s.index->live_shape.push_back(StreamIndex::LiveShape::Whole);
  s.index->live_counted.push_back(0);
  if (photo < s.photos.size())
    count_member(s, pos);
  else
    s.index->unsized.push_back(pos);
  if (s.phashes.size() <= photo) {
    s.phashes.resize(photo + 1);
    s.colors.resize(photo + 1);
    s.dhashes.resize(photo + 1);
  }
  s.phashes[photo] = h.phash;
  s.colors[photo] = h.colors;
  s.dhashes[photo] = d;
  if (h.signature) s.signatures.set(photo, *h.signature);

  // Same dHash: colour tests (and the signatures of flat pictures), against the earlier photos
  // of the dHash in arrival order until one passes; the earlier photo's root stays root.
  auto [it, is_new] = s.index->first_dhash.try_emplace(d, StreamIndex::FirstDhash{pos, 0});
  if (!is_new) {
    const auto id = static_cast<std::uint32_t>(it->second.id);
    const auto target = first_passing(s, id, 0, [&](std::uint64_t c) {
      const auto cp = s.hashes[c].photo;
      return !colours_vetoed(h.colors, *s.colors[cp]) && flat_side_passes(s, h, cp);
    });
    bool known = same_signature(s, s.index->first_pos_by_id[id], h);
    if (!known) {
      auto& more = s.index->more_signatures[id];
      known = std::any_of(more.begin(), more.end(),
                          [&](std::uint64_t c) { return same_signature(s, c, h); });
      if (!known) more.push_back(pos);
    }
    if (target) join(s, *target, pos);
    return std::nullopt;
  }
  ZEPH_ASSERT(s.index->first_pos_by_id.size() < StreamIndex::kNoEntry);
  const auto id = static_cast<std::uint32_t>(s.index->first_pos_by_id.size());
  it->second.id = id;
  s.index->first_pos_by_id.push_back(pos);
  s.index->first_phash_by_id.push_back(h.phash);
  return id;
}

// Lists a new dHash in its four band buckets.
void add_to_bands(StreamState& s, std::uint64_t d, std::uint32_t id) {
  for (unsigned b = 0; b < 4; ++b) {
    auto& bucket = s.index->bands[b][band_value(d, b)];
    if (bucket.id == StreamIndex::kNoEntry) {
      ++s.index->band_keys[b];
      bucket.dhash = d;
      bucket.id = id;
    } else {
      if (bucket.rest == 0) {
        s.index->band_rest.emplace_back();
        bucket.rest = static_cast<std::uint32_t>(s.index->band_rest.size());
      }
      s.index->band_rest[bucket.rest - 1].push_back({d, id});
    }
  }
}

// The position of dHash id `id` (from position `from` on) that photo `h` joins: the first
// whose photo the pair test lets it join.
std::optional<std::uint64_t> pair_target(const StreamState& s, const hash::PhotoHashes& h,
                                         std::uint32_t id, std::uint64_t from = 0) {
  return first_passing(s, id, from, [&](std::uint64_t c) {
    const auto cp = s.hashes[c].photo;
    const bool flat = low_information_dhash(h.dhash) || low_information_dhash(s.dhashes[cp]);
    return in_reach(hamming(h.dhash, s.dhashes[cp]), hamming(h.phash, *s.phashes[cp]), flat,
                    s.max_distance) &&
           !pair_vetoed(h.phash, h.colors, *s.phashes[cp], *s.colors[cp]) &&
           flat_side_passes(s, h, cp);
  });
}

// Batches this small are probed on the calling thread.
constexpr std::size_t kParallelProbeMin = 32;

// Runs probe(i) for every i below n: in order for a small batch, else in parallel on the data
// pool. Each probe only reads the index and writes its own result.
template <class Probe>
void for_each_probe(std::size_t n, Probe&& probe) {
  if (n < kParallelProbeMin) {
    for (std::size_t i = 0; i < n; ++i) probe(i);
    return;
  }
  parallel::data_pool().execute([&] {
    tbb::parallel_for(std::size_t{0}, n,
                      [&](std::size_t i) { zeph::run_guarded([&] { probe(i); }); });
  });
}

// What the band probe of one photo finds among the dHashes already in the index: the
// positions it joins, and the dHashes it met whose every photo vetoed it.
struct ProbeResult {
  std::vector<std::uint64_t> joins;
  std::vector<std::uint32_t> vetoed;
};

// Whether dHash `c` (id `id`), met by the probe of `h`, may hold a photo within reach: within
// the threshold's distance, or else detailed on both sides with a pHash within it (the id's
// first photo's, or another signature's).
bool may_reach(const StreamState& s, const hash::PhotoHashes& h, std::uint64_t c,
               std::uint32_t id) noexcept {
  if (static_cast<std::uint32_t>(std::popcount(c ^ h.dhash)) <= s.max_distance) return true;
  if (low_information_dhash(h.dhash) || low_information_dhash(c)) return false;
  if (hamming(h.phash, s.index->first_phash_by_id[id]) <= s.max_distance) return true;
  return !s.index->more_signatures.empty() && s.index->more_signatures.contains(id);
}

ZEPH_POPCOUNT_CLONES void probe_earlier(const StreamState& s, const hash::PhotoHashes& h,
                                        ProbeResult& found) {
  probe_bands(s, h.dhash, [&](std::uint64_t dhash, std::uint32_t id) {
    if (!may_reach(s, h, dhash, id)) {
      found.vetoed.push_back(id);  // as a veto: photos of the batch may bring it a signature
      return;
    }
    if (const auto c = pair_target(s, h, id))
      found.joins.push_back(*c);
    else
      found.vetoed.push_back(id);
  });
}

}  // namespace

ZEPH_POPCOUNT_CLONES void insert_stream_photo(StreamState& s, std::uint64_t photo,
                                              const hash::PhotoHashes& h) {
  const auto new_id = add_entry(s, photo, h);
  // Every join hangs a root under root(pos), which stays root during this insertion.
  const std::uint64_t pos = s.hashes.size() - 1;
  probe_bands(s, h.dhash, [&](std::uint64_t dhash, std::uint32_t id) {
    if (!may_reach(s, h, dhash, id)) return;
    if (const auto c = pair_target(s, h, id)) join(s, pos, *c);
  });
  if (new_id) add_to_bands(s, h.dhash, *new_id);
}

ZEPH_POPCOUNT_CLONES void insert_stream_batch(StreamState& s, std::uint64_t offset,
                                              std::span<const hash::PhotoHashes> all) {
  const std::span<const hash::PhotoHashes> batch = all;
  const std::size_t n = batch.size();
  if (n == 0) return;
  // The probes against the index as it stood before the batch only read it, so they run in
  // parallel; what each one finds does not depend on the photos inserted before it.
  std::vector<ProbeResult> found(n);
  for_each_probe(n, [&](std::size_t i) { probe_earlier(s, batch[i], found[i]); });

  // Insertions in batch order. The dHashes that are new within this batch are not in the
  // bands the probes saw; they are met here with the band probe's own rule. Photos of this
  // batch that brought a new signature to an earlier dHash were not seen by the probes
  // either: a dHash whose earlier photos all vetoed a probe is tried again on those.
  const auto batch_first_id = static_cast<std::uint32_t>(s.index->first_pos_by_id.size());
  const std::uint64_t batch_first_pos = s.hashes.size();
  std::vector<std::uint32_t> batch_ids;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& h = batch[i];
    const std::uint64_t d = h.dhash;
    const auto new_id = add_entry(s, offset + h.index, h);
    const std::uint64_t pos = s.hashes.size() - 1;
    for (const auto c : found[i].joins) join(s, pos, c);
    for (const auto id : found[i].vetoed)
      if (const auto c = pair_target(s, h, id, batch_first_pos)) join(s, pos, *c);
    for (const auto id : batch_ids) {
      const std::uint64_t other = s.hashes[s.index->first_pos_by_id[id]].dhash;
      const std::uint64_t x = d ^ other;
      if (!within_reach(s, x) || !band_probe_meets(x) || !may_reach(s, h, other, id)) continue;
      if (const auto c = pair_target(s, h, id)) join(s, pos, *c);
    }
    if (new_id) batch_ids.push_back(*new_id);
  }
  for (std::uint32_t id = batch_first_id; id < s.index->first_pos_by_id.size(); ++id)
    add_to_bands(s, s.hashes[s.index->first_pos_by_id[id]].dhash, id);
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

namespace {

// The positions of a root's members whose photo is in the list, ascending.
void ring_positions(const StreamState& s, std::uint64_t root, std::vector<std::uint64_t>& ring) {
  ring.clear();
  std::uint64_t q = root;
  do {
    if (s.hashes[q].photo < s.photos.size()) ring.push_back(q);
    q = s.index->member_next[q];
  } while (q != root);
  std::sort(ring.begin(), ring.end());
}

// The members of a root whose photo is in the list, as photo indices in hash-list order.
void ring_members(const StreamState& s, std::uint64_t root, std::vector<std::uint64_t>& out) {
  std::vector<std::uint64_t> ring;
  ring_positions(s, root, ring);
  out.clear();
  for (const auto pos : ring) out.push_back(s.hashes[pos].photo);
}

// The total size of a member list less that of its member hashed first (the lowest index).
std::uint64_t live_reclaimable(const StreamState& s, std::span<const std::uint64_t> members) {
  std::uint64_t total = 0;
  for (const auto m : members) total += s.photos[m].size;
  return total - s.photos[*std::min_element(members.begin(), members.end())].size;
}

// Roots of at least this many members are made again only when they have grown by a quarter.
constexpr std::uint64_t kLiveRemakeMin = 4096;

// Applies the final rules again to every root that changed since the last live grouping:
// the lists they propose, each made into groups around its largest photo (as the live groups
// show it first).
void refresh_live_shapes(StreamState& s) {
  const VerifyData verify = verify_data(s);
  std::vector<std::uint64_t> members;
  auto& index = *s.index;
  for (const auto r : index.live_stale) {
    auto& shape = index.live_shape[r];
    if (shape != StreamIndex::LiveShape::Stale) continue;
    const auto count = index.root_stats[r].count;
    if (s.parents[r] == r && count >= kLiveRemakeMin && 4 * count < 5 * index.live_counted[r]) {
      shape = index.live_lists.contains(r) ? StreamIndex::LiveShape::Split
                                           : StreamIndex::LiveShape::Whole;
      continue;
    }
    shape = StreamIndex::LiveShape::Whole;
    index.live_lists.erase(r);
    if (s.parents[r] != r || count < 2) continue;
    index.live_counted[r] = count;
    ring_members(s, r, members);
    std::vector<std::vector<std::uint64_t>> lists;
    for (auto& proposed : candidate_lists(members, s.dhashes, s.photos)) {
      sort_members_by_size(proposed, s.photos);
      for (auto& group : verified_groups(proposed, verify, &index.live_heads))
        if (group.size() >= 2) lists.push_back(std::move(group));
    }
    if (lists.size() == 1 && lists[0].size() == members.size()) continue;
    s.index->live_shape[r] = StreamIndex::LiveShape::Split;
    s.index->live_lists.emplace(r, std::move(lists));
  }
  s.index->live_stale.clear();
}

}  // namespace

std::vector<model::SimilarityGroup> build_partial_groups(StreamState& s) {
  const std::size_t h = s.hashes.size();
  if (h < 2) return {};
  // Members whose photo has joined the list since their insertion count from now on.
  std::erase_if(s.index->unsized, [&](std::uint64_t q) {
    if (s.hashes[q].photo >= s.photos.size()) return false;
    count_member(s, q);
    return true;
  });
  if (!s.index->unsized.empty())
    ZLOG_WARN("build_partial_groups: filtered {} orphan photo indices (photos len {})",
              s.index->unsized.size(), s.photos.size());
  refresh_live_shapes(s);

  // One entry per group the rules make: a whole root, or one list of a split root.
  constexpr std::uint32_t kWhole = UINT32_MAX;
  struct Entry {
    std::uint64_t bytes, root;
    std::uint32_t list;
  };
  std::vector<Entry> entries;
  entries.reserve(s.index->multi_roots.size());
  for (const auto r : s.index->multi_roots) {
    if (s.index->live_shape[r] == StreamIndex::LiveShape::Whole) {
      const auto& st = s.index->root_stats[r];
      entries.push_back({st.total - s.photos[s.hashes[st.first_pos].photo].size, r, kWhole});
      continue;
    }
    const auto& lists = s.index->live_lists.at(r);
    for (std::uint32_t k = 0; k < lists.size(); ++k)
      entries.push_back({live_reclaimable(s, lists[k]), r, k});
  }
  // Largest first; equal sizes in root order, then in the order the rules made them.
  const auto n = std::min(entries.size(), kPartialGroupLimit);
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                    entries.end(), [](const Entry& a, const Entry& b) {
                      if (a.bytes != b.bytes) return a.bytes > b.bytes;
                      return a.root != b.root ? a.root < b.root : a.list < b.list;
                    });
  entries.resize(n);
  std::vector<GroupSeed> seeds(n);
  for (std::size_t k = 0; k < n; ++k) {
    seeds[k].reclaimable_bytes = entries[k].bytes;
    if (entries[k].list == kWhole)
      ring_members(s, entries[k].root, seeds[k].members);
    else
      seeds[k].members = s.index->live_lists.at(entries[k].root)[entries[k].list];
  }
  return build_similarity_groups(seeds, s.photos);
}

VerifyData verify_data(const StreamState& s) {
  return VerifyData{&s.dhashes, &s.phashes, &s.colors, &s.signatures, s.max_distance};
}

std::uint64_t stream_state_bytes(const StreamState& s) {
  std::uint64_t bytes = s.signatures.bytes();
  for (const auto& p : s.photos) bytes += p.path.size() + 128;
  const std::uint64_t h = s.hashes.size();
  bytes += 32 * h;
  std::uint64_t phash_entries = 0;
  for (const auto& p : s.phashes) phash_entries += p.has_value();
  bytes += 24 * phash_entries;
  // Counted as if every position were listed in each band.
  for (unsigned b = 0; b < 4; ++b) bytes += 64 * s.index->band_keys[b] + 8 * h;
  bytes += 60 * s.index->first_dhash.size();
  return bytes;
}

}  // namespace zeph_core::compare
