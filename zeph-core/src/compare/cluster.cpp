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

void unite(std::vector<std::uint64_t>& parents, std::uint64_t first, std::uint64_t second) {
  const auto a = find_root(parents, first);
  const auto b = find_root(parents, second);
  if (a != b) parents[b] = a;
}

// A distinct dHash of the band path and the positions that stand for its photos: the first
// position of each distinct pHash and colours, ascending. A probe tests them in that order
// until one passes; the other positions would answer as the first of their signature.
struct BandEntry {
  std::uint64_t dhash;
  std::uint32_t value;  // index into ValueSignatures::start
};
using BandTable = std::array<std::vector<std::vector<BandEntry>>, 4>;
using PairList = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct ValueSignatures {
  std::vector<std::uint32_t> start;  // per value, into positions; one more at the end
  std::vector<std::uint64_t> positions;
  std::span<const std::uint64_t> of(std::uint32_t value) const noexcept {
    return {positions.data() + start[value], positions.data() + start[value + 1]};
  }
};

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
    const auto* a = signatures.find(hashes[p].photo);
    const auto* b = signatures.find(hashes[q].photo);
    return a && b && hash::signature_distance(*a, *b) <= kVerifiedSignatureMax;
  }
  bool vetoed(std::uint64_t p, std::uint64_t q) const noexcept {
    const auto a = hashes[p].photo, b = hashes[q].photo;
    const bool flat =
        low_information_dhash(hashes[p].dhash) || low_information_dhash(hashes[q].dhash);
    return !in_reach(hamming(hashes[p].dhash, hashes[q].dhash), hamming(*phashes[a], *phashes[b]),
                     flat, max_distance) ||
           pair_vetoed(*phashes[a], *colors[a], *phashes[b], *colors[b]) || !flat_side_passes(p, q);
  }
  bool colours_differ(std::uint64_t p, std::uint64_t q) const noexcept {
    return colours_vetoed(*colors[hashes[p].photo], *colors[hashes[q].photo]) ||
           !flat_side_passes(p, q);
  }
  // Positions of one dHash that answer every test alike.
  bool same_signature(std::uint64_t p, std::uint64_t q) const noexcept {
    const auto a = hashes[p].photo, b = hashes[q].photo;
    if (phashes[a] != phashes[b] || colors[a] != colors[b]) return false;
    if (!hash::signature_wanted(hashes[p].dhash, max_distance)) return true;
    const auto *sa = signatures.find(a), *sb = signatures.find(b);
    return sa && sb ? *sa == *sb : !sa && !sb;
  }
};

// The band probe of position p: the pairs (p, q) it finds, one per distinct dHash met.
ZEPH_POPCOUNT_CLONES void probe_position(std::uint64_t p, const PairData& data,
                                         const BandTable& bands, const ValueSignatures& sigs,
                                         std::uint32_t max_d, std::vector<std::uint64_t>& seen,
                                         PairList& out) {
  const auto a = data.hashes[p].dhash;
  seen.clear();
  for (unsigned b = 0; b < 4; ++b)
    for (const std::uint16_t m : kProbeMasks)
      for (const auto& e : bands[b][band_value(a, b) ^ m]) {
        if (e.dhash == a || hamming(a, e.dhash) > reach_limit(max_d)) continue;
        if (std::find(seen.begin(), seen.end(), e.dhash) != seen.end()) continue;
        // Met again in a later band, its photos would answer the same.
        seen.push_back(e.dhash);
        for (const auto q : sigs.of(e.value))
          if (!data.vetoed(p, q)) {
            out.emplace_back(p, q);
            break;
          }
      }
}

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
  ColourMap colors(n);
  SignatureMap signatures;
  for (std::size_t i = 0; i < n; ++i)
    if (results[i]) {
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

  if (max_d < 13) {
    // Equal hashes, runs of the sorted list: each later position against the earlier ones in
    // order, until one passes the colour tests. Each run's signatures are kept for the bands.
    ValueSignatures sigs;
    BandTable bands;
    for (auto& band : bands) band.resize(65536);
    for (std::size_t a = 0; a < h;) {
      std::size_t b = a + 1;
      const auto d = hashes[sorted[a]].dhash;
      while (b < h && hashes[sorted[b]].dhash == d) ++b;
      const auto value = static_cast<std::uint32_t>(sigs.start.size());
      sigs.start.push_back(static_cast<std::uint32_t>(sigs.positions.size()));
      sigs.positions.push_back(sorted[a]);  // stable sort: lowest position first
      for (std::size_t k = a + 1; k < b; ++k) {
        const auto pos = sorted[k];
        const auto known = std::span(sigs.positions).subspan(sigs.start[value]);
        for (const auto e : known)
          if (!data.colours_differ(e, pos)) {
            unite(parents, e, pos);
            break;
          }
        if (std::none_of(known.begin(), known.end(),
                         [&](std::uint64_t e) { return data.same_signature(e, pos); }))
          sigs.positions.push_back(pos);
      }
      for (unsigned band = 0; band < 4; ++band)
        bands[band][band_value(d, band)].push_back({d, value});
      a = b;
    }
    sigs.start.push_back(static_cast<std::uint32_t>(sigs.positions.size()));

    std::vector<PairList> pairs(h);
    parallel::data_pool().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h), [&](const auto& range) {
        std::vector<std::uint64_t> seen;  // dHash values examined from p (few per probe)
        for (std::size_t p = range.begin(); p != range.end(); ++p)
          zeph::run_guarded([&] { probe_position(p, data, bands, sigs, max_d, seen, pairs[p]); });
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
  in.colours = &colors;
  in.signatures = &signatures;
  in.max_distance = max_d;
  in.parents = &parents;
  in.pick_mode = options.pick_mode;
  in.auto_mark_distance = options.auto_mark_distance;
  in.profiling = profiling;
  in.total = n;
  in.hooks = hooks;
  return groups_from_union(in);
}

}  // namespace zeph_core::compare
