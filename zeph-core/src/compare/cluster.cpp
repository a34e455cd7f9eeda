#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/chrono.h>
#include <tbb/parallel_for.h>

#include "compare/group.h"
#include "compare/hamming.h"
#include "compare/hash_pool.h"
#include "compare/stream.h"
#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"
#include "util/duration_text.h"

namespace zeph_core::compare {
namespace {
constexpr std::string_view kLogTarget = "zeph_core::compare::group";
using Clock = std::chrono::steady_clock;

void unite(std::vector<std::uint64_t>& parents, std::uint64_t first, std::uint64_t second) {
  const auto a = find_root(parents, first);
  const auto b = find_root(parents, second);
  if (a != b) parents[b] = a;
}

struct BandEntry {
  std::uint64_t dhash, pos;
};
using BandTable = std::array<std::vector<std::vector<BandEntry>>, 4>;
using PairList = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct PairData {
  const std::vector<HashEntry>& hashes;
  const PhashMap& phashes;
  const std::vector<cache::AvgColors>& colors;
  bool vetoed(std::uint64_t p, std::uint64_t q) const noexcept {
    const auto a = hashes[p].photo, b = hashes[q].photo;
    return pair_vetoed(*phashes[a], colors[a], *phashes[b], colors[b]);
  }
};

// The band probe of position p: the pairs (p, q) it finds, in probe order.
ZEPH_POPCOUNT_CLONES void probe_position(std::uint64_t p, const PairData& data,
                                         const BandTable& bands, std::uint32_t max_d,
                                         std::vector<std::uint64_t>& seen, PairList& out) {
  const auto a = data.hashes[p].dhash;
  seen.clear();
  for (unsigned b = 0; b < 4; ++b)
    for (const std::uint16_t m : kProbeMasks)
      for (const auto& e : bands[b][band_value(a, b) ^ m]) {
        if (e.dhash == a || hamming(a, e.dhash) > max_d) continue;
        if (std::find(seen.begin(), seen.end(), e.dhash) != seen.end()) continue;
        seen.push_back(e.dhash);
        if (!data.vetoed(p, e.pos)) out.emplace_back(p, e.pos);
      }
}

// Every pair of the sorted list; equal dHashes are not measured.
ZEPH_POPCOUNT_CLONES void unite_all_pairs(const PairData& data,
                                          const std::vector<std::uint64_t>& sorted,
                                          std::uint32_t max_d,
                                          std::vector<std::uint64_t>& parents) {
  const std::size_t h = sorted.size();
  for (std::size_t i = 0; i < h; ++i)
    for (std::size_t j = i + 1; j < h; ++j) {
      const auto di = data.hashes[sorted[i]].dhash, dj = data.hashes[sorted[j]].dhash;
      if (di != dj && hamming(di, dj) > max_d) continue;
      if (!data.vetoed(sorted[i], sorted[j])) unite(parents, sorted[i], sorted[j]);
    }
}

}  // namespace

std::expected<std::vector<model::SimilarityGroup>, std::string> cluster_all(
    std::vector<model::PhotoFile> photos, const BulkOptions& options,
    std::vector<model::PhaseTiming>* profiling, const BulkHashFn& hash_step,
    const std::function<bool()>& cancelled, const StrategyHooks* hooks) {
  if (photos.empty()) return std::vector<model::SimilarityGroup>{};
  std::vector<model::PhaseTiming> own_profiling;
  if (!profiling) profiling = &own_profiling;
  const auto started = Clock::now();
  auto& pool = build_hash_pool(options.max_workers);

  const std::size_t n = photos.size();
  std::vector<std::optional<hash::PhotoHashes>> results(n);
  for_each_largest_first(pool, photos,
                         [&](std::size_t i) { results[i] = hash_step(i, photos[i]); });
  // A cancel left some photos unhashed without counting them: the result would be wrong.
  if (cancelled && cancelled()) return std::unexpected(std::string(kScanCancelled));

  std::vector<HashEntry> hashes;
  PhashMap phashes(n);
  std::vector<cache::AvgColors> colors(n);
  for (std::size_t i = 0; i < n; ++i)
    if (results[i]) {
      hashes.push_back({i, results[i]->dhash});
      phashes[i] = results[i]->phash;
      colors[i] = results[i]->colors;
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
  auto photo_of = [&](std::uint64_t pos) { return hashes[pos].photo; };
  const PairData data{hashes, phashes, colors};

  if (max_d < 13) {
    // Equal hashes: runs of the sorted list; the first position against each later one.
    for (std::size_t a = 0; a < h;) {
      std::size_t b = a + 1;
      while (b < h && hashes[sorted[b]].dhash == hashes[sorted[a]].dhash) ++b;
      for (std::size_t k = a + 1; k < b; ++k)
        if (!colours_vetoed(colors[photo_of(sorted[a])], colors[photo_of(sorted[k])]))
          unite(parents, sorted[a], sorted[k]);
      a = b;
    }
    // Band buckets hold the first position of each distinct dHash: from any probe the first
    // position met for a dHash value is its lowest one.
    BandTable bands;
    for (auto& band : bands) band.resize(65536);
    std::vector<std::uint64_t> first_of(h);
    for (std::size_t k = 0; k < h;) {
      std::size_t e = k + 1;
      const auto d = hashes[sorted[k]].dhash;
      while (e < h && hashes[sorted[e]].dhash == d) ++e;
      std::uint64_t lowest = sorted[k];  // stable sort: lowest position first
      for (unsigned b = 0; b < 4; ++b) bands[b][band_value(d, b)].push_back({d, lowest});
      k = e;
    }
    for (auto& band : bands)
      for (auto& list : band)
        std::sort(list.begin(), list.end(),
                  [](const BandEntry& a, const BandEntry& b) { return a.pos < b.pos; });

    std::vector<PairList> pairs(h);
    parallel::data_pool().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h), [&](const auto& range) {
        std::vector<std::uint64_t> seen;  // dHash values examined from p (few per probe)
        for (std::size_t p = range.begin(); p != range.end(); ++p)
          zeph::run_guarded([&] { probe_position(p, data, bands, max_d, seen, pairs[p]); });
      });
    });
    for (const auto& list : pairs)
      for (const auto& [p, q] : list) unite(parents, p, q);
  } else {
    unite_all_pairs(data, sorted, max_d, parents);
  }
  profiling->push_back({"group.sort_union", util::whole_millis(Clock::now() - union_started), 1});
  sorted.clear();

  UnionInput in;
  in.photos = photos;
  in.hashes = hashes;
  in.phashes = &phashes;
  in.parents = &parents;
  in.pick_mode = options.pick_mode;
  in.auto_mark_distance = options.auto_mark_distance;
  in.profiling = profiling;
  in.total = n;
  in.hooks = hooks;
  return groups_from_union(in);
}

}  // namespace zeph_core::compare
