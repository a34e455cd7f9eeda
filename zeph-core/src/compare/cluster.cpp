/*
 * Groups a whole photo list in one go. Photos are hashed on a worker pool, the results are
 * gathered into an entry list and per-photo maps, and entries that pass the pair test are joined
 * in a union-find forest, which is then handed on to be turned into groups. Small distance limits
 * go through the streaming index, larger ones compare every pair. Entries and photos are numbered
 * separately: the forest is indexed by entry, the maps by photo.
 */
#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string_view>

#include <fmt/chrono.h>
#include <tbb/parallel_for.h>

#include "compare/group.h"
#include "compare/hamming.h"
#include "compare/hash_pool.h"
#include "compare/stream.h"
#include "compare/verify.h"
#include "hash/signature.h"
#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"
#include "util/duration_text.h"

namespace zeph_core::compare {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::group";
using Clock = std::chrono::steady_clock;
// Photos the bulk path hands the streaming index at once.
constexpr std::size_t kBulkChunk = 2048;

// Hangs the root of `second` under the root of `first`; entries already in one tree are left
// alone, which keeps the forest free of cycles.
void unite(std::vector<std::uint64_t>& parents, std::uint64_t first, std::uint64_t second) {
  const auto a = find_root(parents, first);
  const auto b = find_root(parents, second);
  if (a != b) parents[b] = a;
}

// The pair test over borrowed data, which must outlive it. Arguments are entry indices; `.photo`
// translates them for the maps. The pHash and colours can be dereferenced unchecked because an
// entry exists only for a photo that was hashed.
struct PairData {
  const std::vector<HashEntry>& hashes;
  const PhashMap& phashes;
  const ColourMap& colors;
  const SignatureMap& signatures;
  std::uint32_t max_distance;
  // Where either dHash says little, both picture signatures must be known and close.
  bool flat_side_passes(std::uint64_t p, std::uint64_t q) const noexcept {
    if (!low_information_dhash(hashes[p].dhash) && !low_information_dhash(hashes[q].dhash))
      return true;
    // An absent distance refuses the pair; one equal to the maximum still passes.
    const auto d = signatures.distance(hashes[p].photo, hashes[q].photo);
    return d && *d <= kVerifiedSignatureMax;
  }
  // True also for pairs that are merely out of reach, not only for those refused on colour or
  // signature, so a false result is all that is needed to join two entries.
  bool vetoed(std::uint64_t p, std::uint64_t q) const noexcept {
    const auto a = hashes[p].photo, b = hashes[q].photo;
    const bool flat =
        low_information_dhash(hashes[p].dhash) || low_information_dhash(hashes[q].dhash);
    return !in_reach(hamming(hashes[p].dhash, hashes[q].dhash), hamming(*phashes[a], *phashes[b]),
                     flat, max_distance) ||
           pair_vetoed(*phashes[a], *colors[a], *phashes[b], *colors[b]) || !flat_side_passes(p, q);
  }
};

// Every pair of the sorted list; equal dHashes are not measured.
ZEPH_POPCOUNT_CLONES void unite_all_pairs(const PairData& data,
                                          const std::vector<std::uint64_t>& sorted,
                                          std::uint32_t max_d,
                                          std::vector<std::uint64_t>& parents) {
  const std::size_t h = sorted.size();
  for (std::size_t i = 0; i < h; ++i) {
    const auto di = data.hashes[sorted[i]].dhash;
    for (std::size_t j = i + 1; j < h; ++j) {
      const auto dj = data.hashes[sorted[j]].dhash;
      // A cheap cut on the dHash alone before the full test. It skips the pair without ending the
      // inner loop, as sorting by value does not order entries by Hamming distance.
      if (di != dj && hamming(di, dj) > reach_limit(max_d)) continue;
      if (!data.vetoed(sorted[i], sorted[j])) unite(parents, sorted[i], sorted[j]);
    }
  }
}

}  // namespace

std::expected<std::vector<model::SimilarityGroup>, std::string> cluster_all(
    std::vector<model::PhotoFile> photos, const BulkOptions& options,
    std::vector<model::PhaseTiming>* profiling, const BulkHashFn& hash_step,
    const std::function<bool()>& cancelled, const StrategyHooks* hooks) {
  // Returns before the pool, the log and the timings are touched, so an empty list leaves no trace
  // in them.
  if (photos.empty()) return std::vector<model::SimilarityGroup>{};
  std::vector<model::PhaseTiming> own_profiling;
  if (!profiling) profiling = &own_profiling;
  const auto started = Clock::now();
  auto& pool = build_hash_pool(options.max_workers);

  const std::size_t n = photos.size();
  // One slot per photo, filled by index, so the order in which the pool finishes does not affect
  // what follows.
  std::vector<std::optional<hash::PhotoHashes>> results(n);
  for_each_largest_first(pool, photos,
                         [&](std::size_t i) { results[i] = hash_step(i, photos[i]); });
  // A cancel left some photos unhashed without counting them: the result would be wrong.
  if (cancelled && cancelled()) return std::unexpected(std::string(kScanCancelled));

  std::vector<HashEntry> hashes;
  PhashMap phashes(n);
  ColourMap colors(n);
  SignatureMap signatures;
  for (std::size_t i = 0; i < n; ++i)
    if (results[i]) {
      // Entries close up over failed photos: if photo 0 has no result, entry 0 is photo 1. Its map
      // slots stay empty.
      hashes.push_back({i, results[i]->dhash});
      phashes[i] = results[i]->phash;
      colors[i] = results[i]->colors;
      if (results[i]->signature) signatures.set(i, *results[i]->signature);
    }
  results.clear();
  results.shrink_to_fit();

  const std::uint32_t max_d = max_hamming_distance(options.similarity_threshold);
  std::uint64_t phash_entries = hashes.size();
  ZLOG_INFO(
      "similarity threshold {:.2f} -> max hamming distance {} (dHash decoded {} in {}, pHash {} "
      "of them)",
      options.similarity_threshold, max_d, hashes.size(),
      util::short_duration_text(Clock::now() - started), phash_entries);

  const auto union_started = Clock::now();
  const std::size_t h = hashes.size();
  std::vector<std::uint64_t> sorted(h);
  for (std::size_t k = 0; k < h; ++k) sorted[k] = k;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint64_t a, std::uint64_t b) {
    return hashes[a].dhash < hashes[b].dhash;
  });
  std::vector<std::uint64_t> parents(h);
  for (std::size_t k = 0; k < h; ++k) parents[k] = k;
  const PairData data{hashes, phashes, colors, signatures, max_d};

  // A threshold of 0.805 gives 12 and takes the index; 0.80 gives 13 and compares all pairs.
  if (max_d < 13) {
    // The streaming index's components of the pair test, fed in chunks so that each chunk's
    // probes run in parallel against the photos before it.
    StreamState stream = new_stream_state(options.similarity_threshold);
    std::vector<hash::PhotoHashes> chunk;
    // 5000 entries go in as chunks of 2048, 2048 and 904.
    for (std::size_t start = 0; start < h; start += kBulkChunk) {
      chunk.clear();
      for (std::size_t k = start; k < std::min(h, start + kBulkChunk); ++k) {
        const auto i = hashes[k].photo;
        hash::PhotoHashes one{i, hashes[k].dhash, *phashes[i], *colors[i], std::nullopt};
        if (const auto* g = signatures.find(i)) one.signature = *g;
        chunk.push_back(one);
      }
      insert_stream_batch(stream, 0, chunk);
    }
    // Entries were fed in order into a fresh stream, so its numbering equals k. Storing roots
    // leaves each entry pointing straight at the top of its tree.
    for (std::size_t k = 0; k < h; ++k) parents[k] = find_root(stream.parents, k);
  } else {
    unite_all_pairs(data, sorted, max_d, parents);
  }
  profiling->push_back({"group.sort_union", util::whole_millis(Clock::now() - union_started), 1});
  sorted.clear();

  // The maps and the forest are passed by address and live in this function, so `in` must not be
  // kept beyond the call.
  UnionInput in;
  in.photos = photos;
  in.hashes = hashes;
  in.phashes = &phashes;
  in.colours = &colors;
  in.signatures = &signatures;
  in.max_distance = max_d;
  in.parents = &parents;
  in.pick_mode = options.pick_mode;
  in.auto_mark_distance = options.auto_mark_distance;
  in.profiling = profiling;
  // Counts the photos that failed to hash too, unlike `hashes`.
  in.total = n;
  in.hooks = hooks;
  return groups_from_union(in);
}

}  // namespace zeph_core::compare
