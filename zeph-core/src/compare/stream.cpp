#include "compare/stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <map>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "compare/band_store.h"
#include "compare/dhash_ids.h"
#include "compare/group.h"
#include "compare/hash_pool.h"
#include "compare/key_table.h"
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
  // Per band, per 16-bit value: every distinct dHash with that band value, with its id (see
  // dhash_ids), in a BandStore. A probe examines the positions of a dHash through its
  // members (below), so listing every position would change nothing. Most entries a probe
  // walks fail on the dHash alone; for those that pass, it reads the first member's pHash and
  // whether more are listed from id_members.
  using BandBucket = BandStore::Bucket;
  // What the probe's reach test reads of a dHash's members: the first one's pHash, and
  // whether more are listed.
  struct Facts {
    std::uint64_t first_phash;
    std::uint32_t listed;
  };
  // A bucket that many dHashes share (a band that flat or cut pictures leave blank) is not
  // walked whole: its entries are also grouped by chunks of their dHash's other bits and by
  // chunks of their first pHash (of the bits that split the bucket), so that a probe meets
  // those within the threshold's distance on either hash through a few keys of tables that
  // stay in cache. The entries added since it was built and those listing more members are
  // walked.
  struct BucketIndex {
    std::uint32_t covered = 0;          // entries below this are in the tables
    std::vector<KeyTable> by_dhash;     // chunks of the dHash outside the bucket's band
    std::vector<KeyTable> by_phash;     // chunks of the first pHash
    std::vector<Facts> facts;           // per covered entry, kept up to date
    std::vector<std::uint32_t> listed;  // covered entries that list more members
  };
  // What a probe hands on of an entry that passes.
  struct BandEntry {
    std::uint64_t dhash;
    std::uint64_t first_phash;
    std::uint32_t id;
    std::uint32_t listed;
  };
  BandStore bands;
  // The indexed buckets by band and value, and a bit per bucket that says so: the probe reads
  // the bits, which stay in cache, and the bucket headers keep their size.
  std::unordered_map<std::uint32_t, BucketIndex> bucket_index;
  std::array<std::array<std::uint64_t, 65536 / 64>, 4> indexed{};
  const BucketIndex* index_of(unsigned band, std::uint16_t key) const {
    if (!(indexed[band][key / 64] >> (key % 64) & 1)) return nullptr;
    return &bucket_index.find(band << 16 | key)->second;
  }
  // A crowded bucket of few components (flat pictures: many distinct dHashes a few bits
  // apart, which join alike) is walked by runs: ranges of its entries whose dHashes each list
  // the members of one component, the same through the range (`rep`, one of its positions).
  // A probe that has joined that component passes a run at once: its entries could join it
  // nothing. A dHash that comes to list a second component leaves its run.
  struct Run {
    std::uint32_t begin, end;
    std::uint64_t rep;
  };
  struct BucketRuns {
    std::uint32_t covered = 0;  // entries below this were sorted into runs
    std::vector<Run> runs;      // ascending, apart
  };
  std::unordered_map<std::uint32_t, BucketRuns> bucket_runs;
  std::array<std::array<std::uint64_t, 65536 / 64>, 4> run_bits{};
  const BucketRuns* runs_of(unsigned band, std::uint16_t key) const {
    if (!(run_bits[band][key / 64] >> (key % 64) & 1)) return nullptr;
    return &bucket_runs.find(band << 16 | key)->second;
  }
  std::array<std::uint64_t, 4> band_keys{};  // distinct band values per band
  // dHash -> its id (in order of first arrival), which indexes first_pos_by_id (the first
  // position with it) and id_members.
  DhashIds dhash_ids;
  std::vector<std::uint64_t> first_pos_by_id;
  // The photos of each dHash that a new photo is tested against, split by the component
  // (union-find root) they belong to: a new photo joins every component where one of them
  // proposes it, so the components are those of the pair test, whatever the arrival order.
  // Within a component, testing stops at the first that passes; a component the new photo
  // already belongs to is not tested. A photo that answers every test as a member of its own
  // component does (same pHash, colours and, where a flat side could be met, signature) is
  // not listed. Most dHashes hold one photo, kept inline; the others list their components.
  static constexpr std::uint32_t kNoSlots = UINT32_MAX;
  // What a probe reads of a dHash it meets, in half a line.
  struct alignas(32) IdMembers {
    std::uint64_t first = 0;        // the only member while slots is kNoSlots
    std::uint64_t first_phash = 0;  // the first member's, once the dHash is in the bands
    // A member of the one component it lists (kSeveral while it lists more): a probe that
    // has joined that component passes the dHash by without reading its slots.
    std::uint64_t single = 0;
    std::uint32_t slots = kNoSlots;  // index into id_slots
  };
  static constexpr std::uint64_t kSeveral = UINT64_MAX;
  BandEntry band_entry(std::uint64_t dhash, std::uint32_t id) const noexcept {
    const auto& m = id_members[id];
    return {dhash, m.first_phash, id, m.slots != kNoSlots};
  }
  std::vector<IdMembers> id_members;
  std::vector<std::uint64_t> id_last;  // per dHash, the latest position listed
  std::vector<std::vector<std::vector<std::uint64_t>>> id_slots;  // per component, its members
  // (dHash id, class key) -> a listed position of that class, for the listing rule above.
  std::unordered_map<std::uint64_t, std::uint64_t> class_first;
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
  // Positions whose photo was not in the list when they were inserted.
  std::vector<std::uint64_t> unsized;
  // Positions that joined a root of several members since take_newly_grouped last ran.
  std::vector<std::uint64_t> newly_grouped;
  // The live groups of each multi-member root, each verified around its kept (largest)
  // photo. A root is verified again in full at every change while small, else once it
  // holds twice the members its lists account for; in between, a member that joined is verified
  // against the kept photos of the root's few lists and placed, or grouped with the others that
  // joined since, or left out until then. A join carries both roots' lists, counts and waiting
  // members to the new root. So the live groups of a root of many thousands cost a few passes over
  // it. Every live list by its reclaimable bytes (largest first), then its lowest photo index,
  // which no other list holds: the live groups read its head, so a batch costs the lists that
  // changed, not all of them, and a join moves only the keys of the smaller side.
  struct LiveKey {
    std::uint64_t bytes, lead;
    bool operator<(const LiveKey& o) const noexcept {
      return bytes != o.bytes ? bytes > o.bytes : lead < o.lead;
    }
  };
  std::map<LiveKey, std::vector<std::uint64_t>> live_order;
  std::unordered_map<std::uint64_t, std::vector<LiveKey>> live_lists;  // per root, its lists
  std::vector<std::uint8_t> live_stale;         // per position: 1 while on live_stale_roots
  std::vector<std::uint64_t> live_stale_roots;  // roots changed since the last live grouping
  std::vector<std::uint64_t> live_counted;      // per root: members its lists account for
  // Per root whose lists account for any member: the positions counted since, not yet tried.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> live_waiting;
  BandHeads live_heads;  // the band tables of the live groups' verification
};

StreamState::StreamState() : index(std::make_unique<StreamIndex>()) {}
StreamState::StreamState(StreamState&&) noexcept = default;
StreamState& StreamState::operator=(StreamState&&) noexcept = default;
StreamState::~StreamState() = default;

namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::stream";
constexpr std::size_t kPartialGroupLimit = 20;

// The live groups of this root are to be made again.
void mark_stale(StreamState& s, std::uint64_t root) {
  auto& stale = s.index->live_stale[root];
  if (stale) return;
  stale = 1;
  s.index->live_stale_roots.push_back(root);
}

// Counts a member whose photo is in the list into its root's statistics.
void count_member(StreamState& s, std::uint64_t pos) {
  const auto r = find_root(s.parents, pos);
  auto& st = s.index->root_stats[r];
  if (st.count == 1) s.index->newly_grouped.push_back(st.first_pos);
  if (st.count >= 1) s.index->newly_grouped.push_back(pos);
  ++st.count;
  st.total += s.photos[s.hashes[pos].photo].size;
  st.first_pos = std::min(st.first_pos, pos);
  if (s.index->live_counted[r] > 0) s.index->live_waiting[r].push_back(pos);
  if (st.count >= 2) mark_stale(s, r);
}

// Drops a root's live lists.
void drop_lists(StreamIndex& index, std::vector<StreamIndex::LiveKey>& keys) {
  for (const auto& k : keys) index.live_order.erase(k);
  keys.clear();
}

// Appends the members of a root's ring whose photo is in the list to `out`.
void append_ring(const StreamState& s, std::uint64_t root, std::vector<std::uint64_t>& out) {
  std::uint64_t q = root;
  do {
    if (s.hashes[q].photo < s.photos.size()) out.push_back(q);
    q = s.index->member_next[q];
  } while (q != root);
}

// Moves what waits on `from` to `into`; the members of a side whose lists account for none
// wait too once the other side's do (else the new root is verified in full anyway).
void carry_waiting(StreamState& s, std::uint64_t into, std::uint64_t from) {
  auto& index = *s.index;
  auto& waiting = index.live_waiting;
  const bool into_counted = index.live_counted[into] > 0;
  const bool from_counted = index.live_counted[from] > 0;
  if (!into_counted && !from_counted) return;
  std::vector<std::uint64_t> moved;
  if (const auto it = waiting.find(from); it != waiting.end()) {
    moved = std::move(it->second);
    waiting.erase(it);
  }
  if (!from_counted) append_ring(s, from, moved);
  if (!into_counted) append_ring(s, into, moved);
  if (moved.empty()) return;
  auto& kept = waiting[into];
  if (kept.size() < moved.size()) std::swap(kept, moved);
  kept.insert(kept.end(), moved.begin(), moved.end());
}

// Unites the root of `second` under the root of `first`, merging their statistics.
void join(StreamState& s, std::uint64_t first, std::uint64_t second) {
  const auto ra = find_root(s.parents, first);
  const auto rb = find_root(s.parents, second);
  if (ra == rb) return;
  carry_waiting(s, ra, rb);  // before the rings are spliced
  s.parents[rb] = ra;
  auto& a = s.index->root_stats[ra];
  auto& b = s.index->root_stats[rb];
  // A side of one member is grouped from now on; a side of several was when it became one.
  if (b.count > 0)
    if (a.count == 1) s.index->newly_grouped.push_back(a.first_pos);
  if (a.count > 0)
    if (b.count == 1) s.index->newly_grouped.push_back(b.first_pos);
  a.count += b.count;
  a.total += b.total;
  a.first_pos = std::min(a.first_pos, b.first_pos);
  b = {};
  std::swap(s.index->member_next[ra], s.index->member_next[rb]);  // splices the two rings
  mark_stale(s, ra);
  // The verified lists and their count move with the root.
  auto& lists = s.index->live_lists;
  if (const auto it = lists.find(rb); it != lists.end()) {
    auto moved = std::move(it->second);
    lists.erase(it);
    auto& into = lists[ra];
    if (into.size() < moved.size()) std::swap(into, moved);
    into.insert(into.end(), moved.begin(), moved.end());
  }
  s.index->live_counted[ra] += s.index->live_counted[rb];
  s.index->live_counted[rb] = 0;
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

// What a band probe looks for: a photo's dHash and pHash, and, for the probe of a batch, the
// dHashes (ids, ascending) the batch's photos hold already.
struct ProbeQuery {
  std::uint64_t dhash = 0;
  std::uint64_t phash = 0;
  std::span<const std::uint32_t> batch_ids;
};

// The bands of a dHash other than `band`, ascending.
constexpr std::array<unsigned, 3> other_bands(unsigned band) noexcept {
  std::array<unsigned, 3> out{};
  for (unsigned b = 0, k = 0; b < 4; ++b)
    if (b != band) out[k++] = b;
  return out;
}

// The order in which an indexed bucket hands on entry e, whose hash differs by x: the first of
// the 16-bit pieces of x (bands `pieces`) within `bits`, the rank of that piece among
// kFewBitMasks, then e.
template <std::size_t N>
[[gnu::always_inline]] inline std::uint64_t hand_on_key(std::uint64_t x,
                                                        const std::array<unsigned, N>& pieces,
                                                        unsigned bits, std::uint32_t e) noexcept {
  unsigned j = 0;
  while (static_cast<unsigned>(std::popcount(band_value(x, pieces[j]))) > bits) ++j;
  return std::uint64_t{j} << 42 | std::uint64_t{few_bit_rank(band_value(x, pieces[j]))} << 32 | e;
}

// The entries of an indexed bucket (band `band`) below its covered mark that the plain walk
// would hand on and the probe's caller may act on, once each: those within the threshold's
// distance, those beyond it whose first pHash lies within it or that list more members, and
// the batch's dHashes (the probe of a batch tests their new members later). Those of the
// first two kinds are handed on by the first 16-bit piece of their hash's difference within a
// third of the distance left (the dHash's other bands) or a quarter of it (the pHash's), the
// rank of that piece's difference, then position.
template <typename Fn>
[[gnu::always_inline]] inline void probe_bucket_index(const StreamState& s,
                                                      const StreamIndex::BandBucket& bucket,
                                                      const StreamIndex::BucketIndex& sub,
                                                      unsigned band, const ProbeQuery& q, Fn& fn) {
  const std::uint64_t d = q.dhash;
  const std::uint32_t max_d = s.max_distance;
  const std::uint16_t key = bucket.key;
  auto close = [&](std::uint64_t x) __attribute__((always_inline)) {
    return static_cast<std::uint32_t>(std::popcount(x)) <= max_d;
  };
  auto walked_here = [&](std::uint64_t x) __attribute__((always_inline)) {
    return within_reach(s, x) && !met_in_earlier_band(x, band);
  };
  std::vector<std::uint64_t> found;
  auto emit_found = [&]() __attribute__((always_inline)) {
    std::sort(found.begin(), found.end());
    for (const auto k : found) {
      const auto e = static_cast<std::uint32_t>(k);
      fn(s.index->band_entry(bucket.dhash(e), bucket.ids[e]));
    }
    found.clear();
  };
  // The bucket's band differs by p bits, so the other 48 by at most max_d - p.
  const auto p =
      static_cast<std::uint32_t>(std::popcount(std::uint16_t(band_value(d, band) ^ key)));
  if (p <= max_d) {
    const std::uint32_t left = max_d - p;
    meet_in_tables(
        sub.by_dhash, d, left, [&](std::uint32_t e) { return bucket.dhash(e); },
        [&](std::uint32_t e, std::uint64_t x) {
          if (close(x) && walked_here(x))
            found.push_back(hand_on_key(x, other_bands(band), left / 3, e));
        });
    emit_found();
  }
  constexpr std::array<unsigned, 4> kPieces{0, 1, 2, 3};
  meet_in_tables(
      sub.by_phash, q.phash, max_d, [&](std::uint32_t e) { return sub.facts[e].first_phash; },
      [&](std::uint32_t e, std::uint64_t y) {
        if (sub.facts[e].listed || !close(y)) return;
        const auto x = bucket.dhash(e) ^ d;
        if (!close(x) && walked_here(x)) found.push_back(hand_on_key(y, kPieces, max_d / 4, e));
      });
  emit_found();
  for (const auto e : sub.listed) {
    const auto x = bucket.dhash(e) ^ d;
    if (!close(x) && walked_here(x)) fn(s.index->band_entry(bucket.dhash(e), bucket.ids[e]));
  }
  if (q.batch_ids.empty()) return;
  const auto last_id = bucket.ids[sub.covered - 1];
  for (const auto id : q.batch_ids) {
    if (id > last_id) break;
    const auto& m = s.index->id_members[id];
    const auto c = s.hashes[m.first].dhash;
    if (band_value(c, band) != key || m.slots != StreamIndex::kNoSlots) continue;
    const auto first_phash = *s.phashes[s.hashes[m.first].photo];
    const auto x = c ^ d;
    if (!close(x) && !close(first_phash ^ q.phash) && walked_here(x))
      fn(StreamIndex::BandEntry{c, first_phash, id, 0});
  }
}

// Lines of a bucket's dHashes fetched ahead (those of a longer bucket as the walk reads them),
// and the entries that pass handed on at once.
constexpr unsigned kFetchedLines = 8;
constexpr std::size_t kHandedAtOnce = 64;

// Every distinct earlier dHash the band probe of the query's dHash `d` meets, once each (at
// its first band), that lies within the reach limit and differs from d: fn(entry). Which
// candidates are met does not depend on the order they are visited in, so the seen set
// reduces to skipping a dHash already met in an earlier band. The probe meets every dHash
// within two bits of d in some band. An indexed bucket hands on only the entries its caller
// may act on (see probe_bucket_index). A run (see BucketRuns) whose component the caller has
// joined (joined(rep)) is passed by: passed(band, key, begin, end) instead of its entries.
// kWide: the buckets' entries are first sifted eight at a time (wide_rests_within), in a
// probe compiled for that.
template <bool kWide, typename Fn, typename Joined, typename Passed>
[[gnu::always_inline]] inline void probe_bands(const StreamState& s, const ProbeQuery& q, Fn&& fn,
                                               Joined&& joined, Passed&& passed_run) {
  const std::uint64_t d = q.dhash;
  const auto& bands = s.index->bands;
  // The heads first, then every line of the dHashes of the buckets that hold any, all
  // fetched ahead: the blocks are scattered over an arena larger than a core's cache, and
  // the loads then overlap instead of waiting one by one.
  constexpr std::size_t kProbes = 4 * kProbeMaskCount;
  std::array<const BandStore::Head*, kProbes> at;
  std::size_t k = 0;
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    const auto* heads = bands.heads(b);
    for (const std::uint16_t m : s.index->probe_masks) {
      at[k] = heads + (key ^ m);
      __builtin_prefetch(at[k]);
      ++k;
    }
  }
  std::array<BandStore::Head, kProbes> held;
  std::array<std::uint16_t, kProbes> held_at;
  std::size_t n = 0;
  for (k = 0; k < kProbes; ++k) {
    const BandStore::Head h = *at[k];
    if (h == 0) continue;
    const std::byte* block = bands.block(h);
    for (unsigned line = 0; line < std::min(BandStore::dhash_lines(h), kFetchedLines); ++line)
      __builtin_prefetch(block + 64 * line);
    held[n] = h;
    held_at[n] = static_cast<std::uint16_t>(k);
    ++n;
  }
  // The entries that pass are handed on in order, a few at a time: their ids, then their
  // members' facts, fetched ahead meanwhile.
  std::array<std::pair<std::uint64_t, const std::uint32_t*>, kHandedAtOnce> passed;
  std::size_t passing = 0;
  auto hand_on = [&]() __attribute__((always_inline)) {
    for (std::size_t j = 0; j < passing; ++j)
      __builtin_prefetch(&s.index->id_members[*passed[j].second]);
    for (std::size_t j = 0; j < passing; ++j)
      fn(s.index->band_entry(passed[j].first, *passed[j].second));
    passing = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned band = held_at[i] / kProbeMaskCount;
    const auto key = static_cast<std::uint16_t>(band_value(d, band) ^
                                                s.index->probe_masks[held_at[i] % kProbeMaskCount]);
    const auto bucket = BandStore::view(bands.block(held[i]));
    std::size_t from = 0;
    if (const auto* sub = s.index->index_of(band, key)) {
      hand_on();
      probe_bucket_index(s, bucket, *sub, band, q, fn);
      from = sub->covered;
    }
    // The bucket's band differs from d's by p bits; the other 48 are read as stored.
    const std::uint64_t d_rest = BandStore::rest_of(d, band);
    const auto p =
        static_cast<std::uint32_t>(std::popcount(std::uint16_t(band_value(d, band) ^ key)));
    const std::uint32_t reach = reach_limit(s.max_distance);
    auto walked = [&](std::size_t j) __attribute__((always_inline)) {
      const std::uint64_t x = bucket.rest(j) ^ d_rest;  // the bands below `band` in place
      return p + static_cast<std::uint32_t>(std::popcount(x)) <= reach && (x != 0 || p != 0) &&
             !met_in_earlier_band(x, band);
    };
    if (const auto* runs = s.index->runs_of(band, key)) {
      hand_on();
      auto visit = [&](std::size_t j) __attribute__((always_inline)) {
        if (walked(j)) fn(s.index->band_entry(bucket.dhash(j), bucket.ids[j]));
      };
      std::size_t j = 0;
      for (const auto& run : runs->runs) {
        for (; j < run.begin; ++j) visit(j);
        for (; j < run.end && !joined(run.rep); ++j) visit(j);
        if (j < run.end) passed_run(band, key, j, run.end);
        j = run.end;
      }
      for (; j < bucket.size; ++j) visit(j);
      continue;
    }
    auto pass = [&](std::size_t j) __attribute__((always_inline)) {
      __builtin_prefetch(bucket.ids + j);
      passed[passing++] = {bucket.dhash(j), bucket.ids + j};
      if (passing == kHandedAtOnce) hand_on();
    };
#if defined(ZEPH_WIDE_RESTS)
    if constexpr (kWide) {
      // About one entry in a hundred lies within the reach; those are tested in full.
      if (p > reach) continue;
      for (std::size_t begin = from; begin < bucket.size; begin += 64) {
        const std::size_t count = std::min<std::size_t>(64, bucket.size - begin);
        for (auto near = wide_rests_within(bucket, begin, count, d_rest, reach - p); near;
             near &= near - 1) {
          const std::size_t j = begin + static_cast<std::size_t>(std::countr_zero(near));
          if (walked(j)) pass(j);
        }
      }
      continue;
    }
#endif
    for (std::size_t j = from; j < bucket.size; ++j)
      if (walked(j)) pass(j);
  }
  hand_on();
}

// Whether the photo at position `pos` answers every test as the photo at `other` does: the
// same dHash, pHash and colours, and the same picture signature where a flat dHash could lie
// within reach.
bool same_answers(const StreamState& s, std::uint64_t pos, std::uint64_t other) {
  const auto p = s.hashes[pos].photo, q = s.hashes[other].photo;
  if (s.dhashes[p] != s.dhashes[q] || s.phashes[p] != s.phashes[q] || s.colors[p] != s.colors[q])
    return false;
  if (!hash::signature_wanted(s.dhashes[p], s.max_distance)) return true;
  const auto *a = s.signatures.find(p), *b = s.signatures.find(q);
  return a && b ? *a == *b : !a && !b;
}

// A key of what same_answers compares, mixed with the dHash id.
std::uint64_t class_key(const StreamState& s, std::uint32_t id, std::uint64_t pos) {
  const auto p = s.hashes[pos].photo;
  std::uint64_t k = (std::uint64_t{id} + 1) * 0x9E3779B97F4A7C15ull;
  auto mix = [&](std::uint64_t v) { k = (k ^ v) * 0xBF58476D1CE4E5B9ull; };
  mix(*s.phashes[p]);
  for (std::size_t i = 0; i < 15; i += 5) {
    std::uint64_t v = 0;
    for (std::size_t j = i; j < i + 5; ++j) v = v << 8 | s.colors[p]->v[j];
    mix(v);
  }
  if (hash::signature_wanted(s.dhashes[p], s.max_distance))
    if (const auto* g = s.signatures.find(p))
      for (std::size_t i = 0; i < g->v.size(); i += 8) {
        std::uint64_t v = 0;
        for (std::size_t j = i; j < i + 8; ++j) v = v << 8 | g->v[j];
        mix(v);
      }
  return k ^ (k >> 31);
}

// First half of an insertion: the photo's hash entry, hashes and statistics. Returns the id
// of its dHash, and whether the dHash is new to the index.
std::pair<std::uint32_t, bool> add_entry(StreamState& s, std::uint64_t photo,
                                         const hash::PhotoHashes& h) {
  const std::uint64_t pos = s.hashes.size();
  const std::uint64_t d = h.dhash;
  s.hashes.push_back({photo, d});
  s.parents.push_back(pos);
  s.index->root_stats.emplace_back();
  s.index->member_next.push_back(pos);
  s.index->live_stale.push_back(0);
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

  ZEPH_ASSERT(s.index->first_pos_by_id.size() < StreamIndex::kNoSlots);
  const auto [id, is_new] =
      s.index->dhash_ids.insert(d, static_cast<std::uint32_t>(s.index->first_pos_by_id.size()));
  if (!is_new) return {id, false};
  s.index->first_pos_by_id.push_back(pos);
  s.index->id_members.push_back({pos, 0, pos, StreamIndex::kNoSlots});
  s.index->id_last.push_back(pos);
  return {id, true};
}

// Root of a node without path compression, for the probes that run in parallel.
std::uint64_t root_of(const StreamState& s, std::uint64_t node) noexcept {
  while (s.parents[node] != node) node = s.parents[node];
  return node;
}

// For each component holding members of dHash `id` at positions below `before`, unless it is
// among `joined` (roots): the first such member that proposes the photo at `pos`, whose root
// is added to `joined`. Only reads the index.
template <class Fn>
void passing_per_component(const StreamState& s, const VerifyData& v, std::uint64_t pos,
                           std::uint32_t id, std::uint64_t before,
                           std::vector<std::uint64_t>& joined, Fn&& fn) {
  const auto& m = s.index->id_members[id];
  const auto photo = s.hashes[pos].photo;
  auto try_slot = [&](std::span<const std::uint64_t> members) {
    const auto r = root_of(s, members.front());
    if (std::find(joined.begin(), joined.end(), r) != joined.end()) return;
    for (const auto c : members)
      if (c < before && v.proposes(photo, s.hashes[c].photo)) {
        joined.push_back(r);
        fn(c);
        return;
      }
  };
  if (m.slots == StreamIndex::kNoSlots) {
    if (m.first < before) try_slot(std::span(&m.first, 1));
    return;
  }
  for (const auto& slot : s.index->id_slots[m.slots]) try_slot(slot);
}

// Joins the photo at `pos` with every component holding a member of dHash `id` (at a
// position from `from` on) that proposes it. The member's root stays root where
// `earlier_root` (the photo's own dHash), else the photo's.
void join_per_component(StreamState& s, const VerifyData& v, std::uint64_t pos, std::uint32_t id,
                        std::uint64_t from, bool earlier_root) {
  const auto& m = s.index->id_members[id];
  if (s.index->id_last[id] < from) return;
  const auto photo = s.hashes[pos].photo;
  auto unite = [&](std::uint64_t c) {
    if (earlier_root)
      join(s, c, pos);
    else
      join(s, pos, c);
  };
  auto passes = [&](std::uint64_t c) {
    return c >= from && c != pos && v.proposes(photo, s.hashes[c].photo);
  };
  if (m.slots == StreamIndex::kNoSlots) {
    if (find_root(s.parents, m.first) != find_root(s.parents, pos) && passes(m.first))
      unite(m.first);
    return;
  }
  for (const auto& slot : s.index->id_slots[m.slots]) {
    if (find_root(s.parents, slot.front()) == find_root(s.parents, pos)) continue;
    for (const auto c : slot)
      if (passes(c)) {
        unite(c);
        break;
      }
  }
}

// Marks dHash `d` (id `id`, already in the bands) as listing members besides its first.
void mark_listed(StreamState& s, std::uint64_t d, std::uint32_t id) {
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    if (!s.index->index_of(b, key)) continue;
    const auto bucket = s.index->bands.bucket(b, key);
    const auto* const end = bucket.ids + bucket.size;
    const auto* const it = std::lower_bound(bucket.ids, end, id);
    if (it == end || *it != id) continue;
    const auto e = static_cast<std::uint32_t>(it - bucket.ids);
    auto& sub = s.index->bucket_index.find(b << 16 | key)->second;
    if (e < sub.covered) {
      sub.facts[e].listed = 1;
      sub.listed.push_back(e);
    }
  }
}

// Buckets of this many entries, unless indexed, are sorted into runs (see BucketRuns), again
// once the entries added since reach an eighth of those sorted (and at least 8); runs
// shorter than 4 entries are walked as they are.
constexpr std::uint32_t kRunsBucketMin = 32;
constexpr std::uint32_t kRunMin = 4;

// The root of the one component whose members dHash `id` lists; none when it lists more.
std::optional<std::uint64_t> single_root(StreamState& s, std::uint32_t id) {
  const auto& m = s.index->id_members[id];
  if (m.single != StreamIndex::kSeveral) return find_root(s.parents, m.single);
  std::optional<std::uint64_t> root;
  for (const auto& slot : s.index->id_slots[m.slots]) {
    const auto r = find_root(s.parents, slot.front());
    if (root && *root != r) return std::nullopt;
    root = r;
  }
  return root;
}

void set_run_bit(StreamIndex& index, unsigned band, std::uint16_t key, bool on) {
  auto& word = index.run_bits[band][key / 64];
  const std::uint64_t bit = std::uint64_t{1} << (key % 64);
  word = on ? word | bit : word & ~bit;
}

void sort_into_runs(StreamState& s, unsigned band, std::uint16_t key) {
  auto& index = *s.index;
  const auto bucket = index.bands.bucket(band, key);
  if (bucket.size < kRunsBucketMin) return;
  if (index.index_of(band, key)) {  // its tables serve it
    set_run_bit(index, band, key, false);
    index.bucket_runs.erase(band << 16 | key);
    return;
  }
  auto& sorted = index.bucket_runs[band << 16 | key];
  if (sorted.covered > 0 && bucket.size - sorted.covered < std::max(8u, sorted.covered / 8)) return;
  sorted.runs.clear();
  std::uint32_t begin = 0;
  std::optional<std::uint64_t> root;
  auto close = [&](std::uint32_t end) {
    if (root && end - begin >= kRunMin) sorted.runs.push_back({begin, end, *root});
  };
  for (std::uint32_t e = 0; e < bucket.size; ++e) {
    const auto r = single_root(s, bucket.ids[e]);
    if (r && r == root) continue;
    close(e);
    begin = e;
    root = r;
  }
  close(bucket.size);
  sorted.covered = bucket.size;
  set_run_bit(index, band, key, !sorted.runs.empty());
}

// DHash `id` lists a second component: its entries leave the runs that hold them.
void leave_runs(StreamState& s, std::uint32_t id) {
  auto& index = *s.index;
  const auto d = s.hashes[index.first_pos_by_id[id]].dhash;
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    if (!index.runs_of(b, key)) continue;
    const auto bucket = index.bands.bucket(b, key);
    const auto* const end = bucket.ids + bucket.size;
    const auto* const it = std::lower_bound(bucket.ids, end, id);
    if (it == end || *it != id) continue;
    const auto e = static_cast<std::uint32_t>(it - bucket.ids);
    auto& runs = index.bucket_runs.find(b << 16 | key)->second.runs;
    auto run =
        std::upper_bound(runs.begin(), runs.end(), e,
                         [](std::uint32_t v, const StreamIndex::Run& r) { return v < r.begin; });
    if (run == runs.begin() || (run - 1)->end <= e) continue;
    --run;
    const StreamIndex::Run after{e + 1, run->end, run->rep};
    run->end = e;
    if (after.end - after.begin >= kRunMin) run = runs.insert(run + 1, after) - 1;
    if (run->end - run->begin < kRunMin) runs.erase(run);
    if (runs.empty()) set_run_bit(index, b, key, false);
  }
}

// Lists the photo at `pos` among the members of its dHash `id`, unless a member of its own
// component answers as it would; components of the dHash that now share a root are merged.
void list_member(StreamState& s, std::uint64_t pos, std::uint32_t id) {
  auto& index = *s.index;
  auto& m = index.id_members[id];
  if (m.first == pos) return;  // the dHash's first photo, listed by add_entry
  const auto root = find_root(s.parents, pos);
  const auto key = class_key(s, id, pos);
  if (m.slots == StreamIndex::kNoSlots && key == class_key(s, id, m.first) &&
      find_root(s.parents, m.first) == root && same_answers(s, pos, m.first))
    return;
  if (m.slots == StreamIndex::kNoSlots) {
    m.slots = static_cast<std::uint32_t>(index.id_slots.size());
    index.id_slots.push_back({{m.first}});
    mark_listed(s, s.hashes[pos].dhash, id);
    index.class_first.emplace(class_key(s, id, m.first), m.first);
  }
  if (const auto it = index.class_first.find(key); it != index.class_first.end()) {
    if (find_root(s.parents, it->second) == root && same_answers(s, pos, it->second)) return;
  } else {
    index.class_first.emplace(key, pos);
  }
  auto& slots = index.id_slots[m.slots];
  std::size_t mine = slots.size();
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (find_root(s.parents, slots[k].front()) != root) continue;
    if (mine == slots.size()) {
      mine = k;
      continue;
    }
    // Smaller into larger, so a member moves O(log n) times.
    if (slots[mine].size() < slots[k].size()) std::swap(slots[mine], slots[k]);
    slots[mine].insert(slots[mine].end(), slots[k].begin(), slots[k].end());
    slots[k].clear();
  }
  std::erase_if(slots, [](const auto& slot) { return slot.empty(); });
  mine = slots.size();
  for (std::size_t k = 0; k < slots.size() && mine == slots.size(); ++k)
    if (find_root(s.parents, slots[k].front()) == root) mine = k;
  if (mine == slots.size()) {
    slots.push_back({pos});
    if (slots.size() == 2) leave_runs(s, id);
  } else {
    slots[mine].push_back(pos);
  }
  index.id_last[id] = pos;
  m.single = slots.size() == 1 ? slots.front().front() : StreamIndex::kSeveral;
}

// Buckets of this many entries get an index of their own (see BucketIndex), made again once
// the entries added since reach an eighth of those it holds. Its tables find the entries
// within the threshold's distance through chunk values of at most two bits apart, and hand
// them on by 16-bit pieces of at most three, which holds up to 11.
constexpr std::size_t kBucketIndexMin = 8192;
constexpr std::uint32_t kBucketIndexMaxDistance = 11;

ZEPH_POPCOUNT_CLONES void index_bucket(StreamState& s, const StreamIndex::BandBucket& bucket,
                                       unsigned band, std::uint16_t key) {
  const std::size_t n = bucket.size;
  if (n < kBucketIndexMin || s.max_distance == 0 || s.max_distance > kBucketIndexMaxDistance)
    return;
  if (const auto* old = s.index->index_of(band, key); old && n - old->covered < old->covered / 8)
    return;
  s.index->indexed[band][key / 64] |= std::uint64_t{1} << (key % 64);
  auto& sub = s.index->bucket_index[band << 16 | key];
  const auto count = static_cast<std::uint32_t>(n);
  auto dhash_of = [&](std::uint32_t e) { return bucket.dhash(e); };
  const std::uint64_t band_bits = std::uint64_t{0xFFFF} << (16 * band);
  const auto dhash_chunks =
      split_into_chunks(splitting_bits(count, ~band_bits, dhash_of), count, s.max_distance);
  sub.by_dhash.resize(dhash_chunks.size());
  for (std::size_t c = 0; c < dhash_chunks.size(); ++c)
    sub.by_dhash[c].build(dhash_chunks[c], count, dhash_of);
  sub.facts.resize(count);
  for (std::uint32_t e = 0; e < count; ++e) {
    const auto entry = s.index->band_entry(bucket.dhash(e), bucket.ids[e]);
    sub.facts[e] = {entry.first_phash, entry.listed};
  }
  auto phash_of = [&](std::uint32_t e) { return sub.facts[e].first_phash; };
  const auto phash_chunks =
      split_into_chunks(splitting_bits(count, ~std::uint64_t{0}, phash_of), count, s.max_distance);
  sub.by_phash.resize(phash_chunks.size());
  for (std::size_t c = 0; c < phash_chunks.size(); ++c)
    sub.by_phash[c].build(phash_chunks[c], count, phash_of);
  sub.listed.clear();
  for (std::uint32_t e = 0; e < count; ++e)
    if (sub.facts[e].listed) sub.listed.push_back(e);
  sub.covered = count;
}

// Lists a new dHash in its four band buckets.
ZEPH_POPCOUNT_CLONES void add_to_bands(StreamState& s, std::uint64_t d, std::uint32_t id) {
  auto& m = s.index->id_members[id];
  m.first_phash = *s.phashes[s.hashes[m.first].photo];
  auto& bands = s.index->bands;
  for (unsigned b = 0; b < 4; ++b) {
    const std::uint16_t key = band_value(d, b);
    if (bands.bucket(b, key).size == 0) ++s.index->band_keys[b];
    bands.append(b, key, d, id);
    index_bucket(s, bands.bucket(b, key), b, key);
    sort_into_runs(s, b, key);
  }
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

// What the probe of one photo of a batch finds among the photos inserted before the batch:
// the positions it joins (one per component that proposes it), and the dHash ids it met,
// whose members from the batch are tested when it is inserted.
// A run the probe passed by: bucket (band << 16 | value) and entries.
struct PassedRun {
  std::uint32_t bucket, begin, end;
};
constexpr std::uint64_t kMetRun = std::uint64_t{1} << 63;
struct ProbeResult {
  std::vector<std::uint64_t> joins;
  // dHash ids, or kMetRun | an index into `runs`: the batch's entries in a run passed by are
  // met there, in the walk's order, if its tests may still join anything.
  std::vector<std::uint64_t> met;
  std::vector<PassedRun> runs;
  std::vector<std::uint64_t> joined_roots;  // the roots of the joins
};

// Whether dHash `c` (id `id`), met by the probe of the photo at `pos` (dHash `d`), may hold a
// photo within reach: within the threshold's distance, or else detailed on both sides with a
// pHash within it (the only photo's, where the dHash has one).
[[gnu::always_inline]] inline bool may_reach(const StreamState& s, std::uint64_t pos,
                                             std::uint64_t d, std::uint64_t c,
                                             std::uint32_t id) noexcept {
  if (static_cast<std::uint32_t>(std::popcount(c ^ d)) <= s.max_distance) return true;
  if (low_information_dhash(d) || low_information_dhash(c)) return false;
  const auto& m = s.index->id_members[id];
  if (m.slots != StreamIndex::kNoSlots) return true;
  return hamming(*s.phashes[s.hashes[pos].photo], *s.phashes[s.hashes[m.first].photo]) <=
         s.max_distance;
}

// may_reach from what a band entry holds; `phash` is the probing photo's.
[[gnu::always_inline]] inline bool entry_may_reach(const StreamState& s, std::uint64_t d,
                                                   std::uint64_t phash,
                                                   const StreamIndex::BandEntry& e) noexcept {
  if (static_cast<std::uint32_t>(std::popcount(e.dhash ^ d)) <= s.max_distance) return true;
  if (low_information_dhash(d) || low_information_dhash(e.dhash)) return false;
  return e.listed || hamming(phash, e.first_phash) <= s.max_distance;
}

// The probe of the photo at `pos` (already in the hash list, not yet in the bands or the
// member lists) against the photos before position `before`. Only the dHashes met that hold
// photos of the batch (`batch_ids`, ascending) are kept in `met`: the others have no member
// the batch's own tests could meet.
template <bool kWide>
[[gnu::always_inline]] inline void probe_earlier_on(const StreamState& s, const VerifyData& v,
                                                    std::uint64_t pos, std::uint64_t before,
                                                    std::span<const std::uint32_t> batch_ids,
                                                    ProbeResult& found) {
  const auto d = s.hashes[pos].dhash;
  if (const auto id = s.index->dhash_ids.find(d)) {
    if (s.index->first_pos_by_id[*id] < before)
      passing_per_component(s, v, pos, *id, before, found.joined_roots,
                            [&](std::uint64_t c) { found.joins.push_back(c); });
  }
  const auto phash = *s.phashes[s.hashes[pos].photo];
  const bool detailed = !low_information_dhash(d);
  auto in_batch = [&](std::uint32_t id) {
    return std::binary_search(batch_ids.begin(), batch_ids.end(), id);
  };
  // Whether the component of position `rep` is one the photo joins already.
  auto joined = [&](std::uint64_t rep) {
    const auto r = root_of(s, rep);
    return std::find(found.joined_roots.begin(), found.joined_roots.end(), r) !=
           found.joined_roots.end();
  };
  probe_bands<kWide>(
      s, {d, phash, batch_ids},
      [&](const StreamIndex::BandEntry& e) __attribute__((always_inline)) {
        if (!entry_may_reach(s, d, phash, e)) {
          // Photos of the batch may still bring it a pHash within reach.
          if (!e.listed && detailed && !low_information_dhash(e.dhash) && in_batch(e.id))
            found.met.push_back(e.id);
          return;
        }
        if (in_batch(e.id)) found.met.push_back(e.id);
        if (const auto single = s.index->id_members[e.id].single;
            single != StreamIndex::kSeveral && joined(single))
          return;  // every member it lists is in a component joined already
        passing_per_component(s, v, pos, e.id, before, found.joined_roots,
                              [&](std::uint64_t c) { found.joins.push_back(c); });
      },
      joined,
      [&](unsigned band, std::uint16_t key, std::size_t begin, std::size_t end) {
        if (batch_ids.empty()) return;
        found.met.push_back(kMetRun | found.runs.size());
        found.runs.push_back(
            {band << 16 | key, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
      });
}

ZEPH_POPCOUNT_CLONES void probe_earlier(const StreamState& s, const VerifyData& v,
                                        std::uint64_t pos, std::uint64_t before,
                                        std::span<const std::uint32_t> batch_ids,
                                        ProbeResult& found) {
  probe_earlier_on<false>(s, v, pos, before, batch_ids, found);
}

#if defined(ZEPH_WIDE_RESTS)
[[gnu::target(ZEPH_WIDE_TARGET)]] void probe_earlier_wide(const StreamState& s, const VerifyData& v,
                                                          std::uint64_t pos, std::uint64_t before,
                                                          std::span<const std::uint32_t> batch_ids,
                                                          ProbeResult& found) {
  probe_earlier_on<true>(s, v, pos, before, batch_ids, found);
}
#endif

// The dHashes of a batch's photos that earlier photos hold already (ids, ascending), as the
// probes of the batch saw them, and their entries in the band buckets (found when a probe's
// run is first met).
class BatchDhashes {
 public:
  BatchDhashes(const StreamState& s, std::span<const std::uint32_t> ids) : s_(s), ids_(ids) {
    for (const auto id : ids)
      listed_.push_back(s.index->id_members[id].slots != StreamIndex::kNoSlots);
  }

  // meet(id) for each of these dHashes in a run the probe of the photo at `pos` passed by
  // that the probe's own rules would have met there, in the walk's order.
  template <class Meet>
  [[gnu::always_inline]] void meet_in_run(std::uint64_t pos, const PassedRun& run,
                                          Meet&& meet) const {
    if (!entries_built_) build_entries();
    const auto d = s_.hashes[pos].dhash;
    const auto phash = *s_.phashes[s_.hashes[pos].photo];
    const unsigned band = run.bucket >> 16;
    const auto bucket = s_.index->bands.bucket(band, static_cast<std::uint16_t>(run.bucket));
    for (auto at =
             std::lower_bound(entries_.begin(), entries_.end(), std::pair{run.bucket, run.begin});
         at != entries_.end() && at->first == run.bucket && at->second < run.end; ++at) {
      const auto e = at->second;
      const auto id = bucket.ids[e];
      const StreamIndex::BandEntry entry{bucket.dhash(e), s_.index->id_members[id].first_phash, id,
                                         listed_[index_of(id)]};
      const auto x = entry.dhash ^ d;
      if (!within_reach(s_, x) || met_in_earlier_band(x, band)) continue;
      if (entry_may_reach(s_, d, phash, entry) ||
          (!entry.listed && !low_information_dhash(d) && !low_information_dhash(entry.dhash)))
        meet(id);
    }
  }

 private:
  std::size_t index_of(std::uint32_t id) const {
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin());
  }
  void build_entries() const {
    for (const auto id : ids_) {
      const auto d = s_.hashes[s_.index->first_pos_by_id[id]].dhash;
      for (unsigned b = 0; b < 4; ++b) {
        const std::uint16_t key = band_value(d, b);
        const auto bucket = s_.index->bands.bucket(b, key);
        const auto* const e = std::lower_bound(bucket.ids, bucket.ids + bucket.size, id);
        entries_.emplace_back(b << 16 | key, static_cast<std::uint32_t>(e - bucket.ids));
      }
    }
    std::sort(entries_.begin(), entries_.end());
    entries_built_ = true;
  }

  const StreamState& s_;
  std::span<const std::uint32_t> ids_;
  std::vector<std::uint8_t> listed_;  // per id, whether it listed more members
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;  // (bucket, entry)
  mutable bool entries_built_ = false;
};

}  // namespace

ZEPH_POPCOUNT_CLONES void insert_stream_photo(StreamState& s, std::uint64_t photo,
                                              const hash::PhotoHashes& h) {
  const auto [id, is_new] = add_entry(s, photo, h);
  const std::uint64_t pos = s.hashes.size() - 1;
  const VerifyData v = verify_data(s);
  // Its own dHash first: the earlier photo's root stays root there.
  if (!is_new) join_per_component(s, v, pos, id, 0, true);
  const auto phash = *s.phashes[s.hashes[pos].photo];
  probe_bands<false>(
      s, {h.dhash, phash, {}},
      [&](const StreamIndex::BandEntry& e) __attribute__((always_inline)) {
        if (entry_may_reach(s, h.dhash, phash, e)) join_per_component(s, v, pos, e.id, 0, false);
      },
      [&](std::uint64_t rep) { return find_root(s.parents, rep) == find_root(s.parents, pos); },
      [](unsigned, std::uint16_t, std::size_t, std::size_t) {});
  list_member(s, pos, id);
  if (is_new) add_to_bands(s, h.dhash, id);
}

ZEPH_POPCOUNT_CLONES void insert_stream_batch(StreamState& s, std::uint64_t offset,
                                              std::span<const hash::PhotoHashes> batch) {
  const std::size_t n = batch.size();
  if (n == 0) return;
  // The hash entries first; the probes against the photos inserted before the batch then
  // only read the index, so they run in parallel.
  const auto batch_first_id = static_cast<std::uint32_t>(s.index->first_pos_by_id.size());
  const std::uint64_t batch_first_pos = s.hashes.size();
  std::vector<std::pair<std::uint32_t, bool>> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = add_entry(s, offset + batch[i].index, batch[i]);
  const VerifyData v = verify_data(s);
  // The dHashes of the batch's photos that earlier photos hold already.
  std::vector<std::uint32_t> old_ids;
  for (const auto& [id, is_new] : ids)
    if (!is_new) old_ids.push_back(id);
  std::sort(old_ids.begin(), old_ids.end());
  old_ids.erase(std::unique(old_ids.begin(), old_ids.end()), old_ids.end());
  const BatchDhashes old{s, old_ids};
  std::vector<ProbeResult> found(n);
  [[maybe_unused]] const bool wide = BandStore::wide_rests_supported();
  for_each_probe(n, [&](std::size_t i) {
#if defined(ZEPH_WIDE_RESTS)
    if (wide) {
      probe_earlier_wide(s, v, batch_first_pos + i, batch_first_pos, old_ids, found[i]);
      return;
    }
#endif
    probe_earlier(s, v, batch_first_pos + i, batch_first_pos, old_ids, found[i]);
  });

  // In batch order: the joins found, then the photos of the batch before this one, through
  // the dHashes met (those new within the batch are not in the bands the probes saw; they
  // are met here with the band probe's own rule). Those tests only find photos of the batch,
  // so while every one before this photo shares its component they could join it nothing.
  std::vector<std::uint32_t> batch_ids;
  std::optional<std::uint64_t> batch_member;  // the batch's first, while all share a component
  bool batch_apart = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t pos = batch_first_pos + i;
    const std::uint64_t d = batch[i].dhash;
    const auto [id, is_new] = ids[i];
    for (const auto c : found[i].joins)
      if (s.hashes[c].dhash == d)
        join(s, c, pos);
      else
        join(s, pos, c);
    const bool batch_joined =
        !batch_apart &&
        (!batch_member || find_root(s.parents, *batch_member) == find_root(s.parents, pos));
    if (!batch_joined) {
      join_per_component(s, v, pos, id, batch_first_pos, true);
      for (const auto item : found[i].met) {
        if (!(item & kMetRun)) {
          join_per_component(s, v, pos, static_cast<std::uint32_t>(item), batch_first_pos, false);
          continue;
        }
        old.meet_in_run(pos, found[i].runs[item & ~kMetRun], [&](std::uint32_t other) {
          join_per_component(s, v, pos, other, batch_first_pos, false);
        });
      }
      for (const auto other : batch_ids) {
        if (other == id) continue;
        const std::uint64_t c = s.hashes[s.index->first_pos_by_id[other]].dhash;
        const std::uint64_t x = d ^ c;
        if (!within_reach(s, x) || !band_probe_meets(x) || !may_reach(s, pos, d, c, other))
          continue;
        join_per_component(s, v, pos, other, batch_first_pos, false);
      }
    }
    list_member(s, pos, id);
    if (is_new) batch_ids.push_back(id);
    if (!batch_member)
      batch_member = pos;
    else if (!batch_apart)
      batch_apart = find_root(s.parents, *batch_member) != find_root(s.parents, pos);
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
  append_ring(s, root, ring);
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

// Roots this small are verified in full at every change: cheap, and their live groups are
// then the lists the final rules make of them.
constexpr std::uint64_t kLiveExactMax = 256;

// A member that joined a root is tried against the kept photos of its lists only while the
// root has this many lists or fewer; beyond, it waits with the others for the next full pass.
constexpr std::size_t kLiveKeptTries = 8;
// A list this long or longer is not verified again around a larger member that joins it.
constexpr std::size_t kLiveRegroupMax = 64;

void add_live_list(StreamIndex& index, std::vector<StreamIndex::LiveKey>& keys,
                   const StreamState& s, std::vector<std::uint64_t> group) {
  const StreamIndex::LiveKey key{live_reclaimable(s, group),
                                 *std::min_element(group.begin(), group.end())};
  keys.push_back(key);
  index.live_order.emplace(key, std::move(group));
}

// Verifies a root in full: the lists the final rules propose, each made into groups around
// its largest photo (as the live groups show it first).
void remake_live_lists(StreamState& s, std::uint64_t r, const VerifyData& verify) {
  auto& index = *s.index;
  std::vector<std::uint64_t> members;
  ring_members(s, r, members);
  auto& keys = index.live_lists[r];
  drop_lists(index, keys);
  for (auto& proposed : candidate_lists(members, s.dhashes, s.photos)) {
    sort_members_by_size(proposed, s.photos);
    for (auto& group : verified_groups(proposed, verify, &index.live_heads))
      if (group.size() >= 2) add_live_list(index, keys, s, std::move(group));
  }
  index.live_counted[r] = index.root_stats[r].count;
  index.live_waiting.erase(r);
}

// Places the members that joined root `r` since its lists were made: each in the first list
// (by kept photo, largest first) whose kept photo verifies it. A member larger than that kept
// photo has the list (when short) verified again around it, so that every list stays around
// its largest photo. The rest are grouped among themselves; members placed nowhere wait for
// the next full pass.
void place_waiting(StreamState& s, std::uint64_t r, std::vector<std::uint64_t> waiting,
                   const VerifyData& verify) {
  auto& index = *s.index;
  auto& keys = index.live_lists[r];
  std::vector<std::uint64_t> newcomers;
  for (const auto pos : waiting) newcomers.push_back(s.hashes[pos].photo);
  sort_members_by_size(newcomers, s.photos);
  std::vector<std::uint64_t> left;
  if (keys.size() <= kLiveKeptTries) {
    // The lists by their kept photo, largest first; what each gains.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    auto kept_of = [&](std::size_t k) { return index.live_order.at(keys[k]).front(); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return s.photos[kept_of(a)].size > s.photos[kept_of(b)].size;
    });
    std::vector<std::vector<std::uint64_t>> gained(keys.size());
    std::vector<bool> remake(keys.size(), false);
    for (const auto m : newcomers) {
      bool placed = false;
      for (const auto k : order) {
        const auto kept = kept_of(k);
        if (!verify.verified(kept, m)) continue;
        if (s.photos[m].size > s.photos[kept].size) {
          if (index.live_order.at(keys[k]).size() + gained[k].size() >= kLiveRegroupMax) break;
          remake[k] = true;
        }
        gained[k].push_back(m);
        placed = true;
        break;
      }
      if (!placed) left.push_back(m);
    }
    std::vector<StreamIndex::LiveKey> now;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (gained[k].empty()) {
        now.push_back(keys[k]);
        continue;
      }
      index.live_counted[r] += gained[k].size();
      auto node = index.live_order.extract(keys[k]);
      auto& group = node.mapped();
      if (remake[k]) {
        group.insert(group.end(), gained[k].begin(), gained[k].end());
        sort_members_by_size(group, s.photos);
        for (auto& part : verified_groups(group, verify, &index.live_heads))
          if (part.size() >= 2) add_live_list(index, now, s, std::move(part));
        continue;
      }
      std::uint64_t total = node.key().bytes + s.photos[node.key().lead].size;
      std::uint64_t lead = node.key().lead;
      for (const auto m : gained[k]) {
        total += s.photos[m].size;
        lead = std::min(lead, m);
        group.push_back(m);
      }
      node.key() = {total - s.photos[lead].size, lead};
      now.push_back(node.key());
      index.live_order.insert(std::move(node));
    }
    keys = std::move(now);
  } else {
    left = std::move(newcomers);
  }
  if (left.size() < 2) return;
  for (auto& group : verified_groups(left, verify, &index.live_heads)) {
    if (group.size() < 2) continue;
    index.live_counted[r] += group.size();
    add_live_list(index, keys, s, std::move(group));
  }
}

// Brings the lists of every root that changed since the last live grouping up to date: a
// small root, or one without lists or with twice the members they account for, is verified
// in full; another has the members that joined it since placed.
void refresh_live_lists(StreamState& s) {
  const VerifyData verify = verify_data(s);
  auto& index = *s.index;
  for (const auto r : index.live_stale_roots) {
    index.live_stale[r] = 0;
    if (s.parents[r] != r) continue;
    const auto count = index.root_stats[r].count;
    if (count < 2) {
      if (const auto it = index.live_lists.find(r); it != index.live_lists.end()) {
        drop_lists(index, it->second);
        index.live_lists.erase(it);
      }
      index.live_counted[r] = 0;
      index.live_waiting.erase(r);
      continue;
    }
    if (count < kLiveExactMax || count >= 2 * index.live_counted[r]) {
      remake_live_lists(s, r, verify);
      continue;
    }
    const auto it = index.live_waiting.find(r);
    if (it == index.live_waiting.end()) continue;
    auto waiting = std::move(it->second);
    index.live_waiting.erase(it);
    place_waiting(s, r, std::move(waiting), verify);
  }
  index.live_stale_roots.clear();
}

}  // namespace

std::vector<std::size_t> take_newly_grouped(StreamState& s) {
  std::vector<std::size_t> photos;
  photos.reserve(s.index->newly_grouped.size());
  for (const auto pos : s.index->newly_grouped) photos.push_back(s.hashes[pos].photo);
  s.index->newly_grouped.clear();
  return photos;
}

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
  refresh_live_lists(s);

  // Largest first; equal sizes by their lowest photo index.
  std::vector<GroupSeed> seeds;
  for (const auto& [key, members] : s.index->live_order) {
    if (seeds.size() == kPartialGroupLimit) break;
    auto& seed = seeds.emplace_back();
    seed.reclaimable_bytes = key.bytes;
    seed.members = members;
  }
  return build_similarity_groups(seeds, s.photos);
}

VerifyData verify_data(const StreamState& s) {
  return VerifyData{&s.dhashes, &s.phashes, &s.colors, &s.signatures, s.max_distance};
}

namespace {
// What a container holds on the heap: its elements' room, and for node-based ones each node as
// its value and three pointers (its link, the allocator's header and rounding).
template <class V>
std::uint64_t heap_bytes(const std::vector<V>& v) noexcept {
  return sizeof(V) * v.capacity();
}
template <class Map>
std::uint64_t node_bytes(const Map& m) noexcept {
  return (sizeof(typename Map::value_type) + 3 * sizeof(void*)) * m.size();
}
template <class Map>
std::uint64_t hashed_bytes(const Map& m) noexcept {
  return m.empty() ? 0 : node_bytes(m) + sizeof(void*) * m.bucket_count();
}
std::uint64_t heap_bytes(const std::string& text) noexcept {
  return text.capacity() > std::string{}.capacity() ? text.capacity() + 1 : 0;
}
std::uint64_t heap_bytes(const std::optional<std::string>& text) noexcept {
  return text ? heap_bytes(*text) : 0;
}
}  // namespace

std::uint64_t stream_state_bytes(const StreamState& s) {
  std::uint64_t bytes = s.signatures.bytes() + heap_bytes(s.photos);
  for (const auto& p : s.photos)
    bytes += heap_bytes(p.path) + heap_bytes(p.extension) + heap_bytes(p.captured_at) +
             heap_bytes(p.blake3);
  bytes += heap_bytes(s.hashes) + heap_bytes(s.parents) + heap_bytes(s.phashes) +
           heap_bytes(s.colors) + heap_bytes(s.dhashes);
  const auto& x = *s.index;
  bytes += x.bands.bytes() + x.dhash_ids.bytes();
  bytes += hashed_bytes(x.bucket_index);
  for (const auto& [key, sub] : x.bucket_index) {
    bytes += heap_bytes(sub.by_dhash) + heap_bytes(sub.by_phash) + heap_bytes(sub.facts) +
             heap_bytes(sub.listed);
    for (const auto& t : sub.by_dhash) bytes += t.bytes() - sizeof(KeyTable);
    for (const auto& t : sub.by_phash) bytes += t.bytes() - sizeof(KeyTable);
  }
  bytes += hashed_bytes(x.bucket_runs);
  for (const auto& [key, runs] : x.bucket_runs) bytes += heap_bytes(runs.runs);
  bytes += heap_bytes(x.first_pos_by_id) + heap_bytes(x.id_members) + heap_bytes(x.id_last) +
           heap_bytes(x.id_slots);
  for (const auto& slots : x.id_slots) {
    bytes += heap_bytes(slots);
    for (const auto& slot : slots) bytes += heap_bytes(slot);
  }
  bytes += hashed_bytes(x.class_first) + heap_bytes(x.root_stats) + heap_bytes(x.member_next) +
           heap_bytes(x.unsized) + heap_bytes(x.newly_grouped);
  bytes += node_bytes(x.live_order);
  for (const auto& [key, members] : x.live_order) bytes += heap_bytes(members);
  bytes += hashed_bytes(x.live_lists);
  for (const auto& [root, keys] : x.live_lists) bytes += heap_bytes(keys);
  bytes += heap_bytes(x.live_stale) + heap_bytes(x.live_stale_roots) + heap_bytes(x.live_counted);
  bytes += hashed_bytes(x.live_waiting);
  for (const auto& [root, waiting] : x.live_waiting) bytes += heap_bytes(waiting);
  return bytes + x.live_heads.memory.touched();
}

}  // namespace zeph_core::compare
