// Plain, step-by-step versions of the similarity index, the bulk clustering and the rules that
// turn a union-find bucket into groups, kept only to check the fast ones against them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare/capture_time.h"
#include "compare/hamming.h"
#include "compare/stream.h"
#include "compare/union.h"
#include "hash/photo_hashes.h"
#include "model/photo.h"

namespace zeph_testing {

// Fewer than 16 set or fewer than 16 clear bits.
inline bool reference_low_information(std::uint64_t dhash) {
  int set = 0;
  for (int b = 0; b < 64; ++b) set += (dhash >> b) & 1;
  return set < 16 || 64 - set < 16;
}

// Whether `x` is a near copy of `first`: dHash within 6 and, when both are known, pHash
// within 28 and, for the mean and each quadrant, colour sums within 56.
inline bool reference_near_copy(
    std::uint64_t first, std::uint64_t x, const std::map<std::uint64_t, std::uint64_t>& dhash,
    const std::map<std::uint64_t, std::uint64_t>& phash,
    const std::map<std::uint64_t, zeph_core::cache::AvgColors>& colours) {
  using zeph_core::compare::hamming;
  if (hamming(dhash.at(first), dhash.at(x)) > 6) return false;
  if (phash.count(first) && phash.count(x) && hamming(phash.at(first), phash.at(x)) > 28)
    return false;
  if (colours.count(first) && colours.count(x))
    for (int part = 0; part < 5; ++part) {
      int sum = 0;
      for (int c = 0; c < 3; ++c)
        sum +=
            std::abs(int(colours.at(first).v[part * 3 + c]) - int(colours.at(x).v[part * 3 + c]));
      if (sum > 56) return false;
    }
  return true;
}

// The member lists of at least two that the final rules make of one bucket (photo indices in
// hash-list order), written out rule by rule.
inline std::vector<std::vector<std::uint64_t>> reference_candidate_lists(
    const std::vector<std::uint64_t>& m, const std::map<std::uint64_t, std::uint64_t>& dhash,
    const std::map<std::uint64_t, std::uint64_t>& phash,
    const std::map<std::uint64_t, zeph_core::cache::AvgColors>& colours,
    const std::vector<zeph_core::model::PhotoFile>& photos) {
  using zeph_core::compare::hamming;
  auto secs = [&](std::uint64_t p) -> std::optional<std::int64_t> {
    if (!photos[p].captured_at) return std::nullopt;
    return zeph_core::compare::parse_capture_time(*photos[p].captured_at);
  };
  // Each member joins the first sub-group whose first member it is a near copy of.
  auto strict = [&](const std::vector<std::uint64_t>& list) {
    std::vector<std::vector<std::uint64_t>> subs;
    for (auto x : list) {
      bool placed = false;
      for (auto& sub : subs)
        if (reference_near_copy(sub[0], x, dhash, phash, colours)) {
          sub.push_back(x);
          placed = true;
          break;
        }
      if (!placed) subs.push_back({x});
    }
    std::vector<std::vector<std::uint64_t>> out;
    for (auto& sub : subs)
      if (sub.size() >= 2) out.push_back(sub);
    return out;
  };
  std::vector<std::vector<std::uint64_t>> out;
  const std::size_t n = m.size();
  if (n < 2) return out;
  std::vector<std::pair<std::int64_t, std::uint64_t>> timed;
  for (auto p : m)
    if (auto t = secs(p)) timed.emplace_back(*t, p);
  // Not mostly timed: no session vouches for the members.
  if (timed.size() < 2 || 2 * timed.size() < n) return strict(m);
  if (n == 2) {
    const long double gap =
        static_cast<long double>(timed[0].first) - static_cast<long double>(timed[1].first);
    if (gap > 7200 || gap < -7200) return out;
    out.push_back(m);
    return out;
  }
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      largest = std::max(largest, hamming(dhash.at(m[i]), dhash.at(m[j])));
  if (largest <= 18) {
    out.push_back(m);
    return out;
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<std::pair<std::int64_t, std::uint64_t>>> runs(1);
  for (std::size_t k = 0; k < timed.size(); ++k) {
    if (k > 0 && timed[k].first - timed[k - 1].first > 7200) runs.emplace_back();
    runs.back().push_back(timed[k]);
  }
  std::size_t best = 0;
  auto largest_file = [&](const auto& run) {
    std::uint64_t s = 0;
    for (const auto& [t, p] : run) s = std::max(s, photos[p].size);
    return s;
  };
  for (std::size_t r = 1; r < runs.size(); ++r)
    if (runs[r].size() > runs[best].size() ||
        (runs[r].size() == runs[best].size() && largest_file(runs[r]) > largest_file(runs[best])))
      best = r;
  std::vector<std::uint64_t> run, rest;
  for (const auto& [t, p] : runs[best]) run.push_back(p);
  for (auto p : m)
    if (std::find(run.begin(), run.end(), p) == run.end()) rest.push_back(p);
  if (rest.empty()) {
    out.push_back(m);
    return out;
  }
  if (run.size() >= 2) out.push_back(run);
  for (auto& sub : strict(rest)) out.push_back(sub);
  return out;
}

struct ReferenceIndex {
  std::vector<zeph_core::model::PhotoFile> photos;
  std::vector<zeph_core::compare::HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  std::unordered_map<std::uint64_t, std::uint64_t> phash;
  std::unordered_map<std::uint64_t, zeph_core::cache::AvgColors> colors;
  std::unordered_map<std::uint16_t, std::vector<std::uint64_t>> bands[4];
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> positions_of;  // by dHash
  std::uint32_t max_distance = 0;

  explicit ReferenceIndex(float threshold)
      : max_distance(zeph_core::compare::max_hamming_distance(threshold)) {}

  std::uint64_t root(std::uint64_t n) {
    if (parents[n] == n) return n;
    return parents[n] = root(parents[n]);
  }
  void join(std::uint64_t first, std::uint64_t second) {
    const auto ra = root(first), rb = root(second);
    if (ra != rb) parents[rb] = ra;
  }

  void insert(std::uint64_t p, const zeph_core::hash::PhotoHashes& h) {
    using namespace zeph_core::compare;
    if (reference_low_information(h.dhash)) return;
    const std::uint64_t pos = hashes.size();
    const auto d = h.dhash;
    hashes.push_back({p, d});
    parents.push_back(pos);
    phash[p] = h.phash;
    colors[p] = h.colors;
    // Same dHash: the earlier photos of the value in order, until one passes the colours.
    for (const auto f : positions_of[d])
      if (!colours_vetoed(h.colors, colors.at(hashes[f].photo))) {
        join(f, pos);
        break;
      }
    positions_of[d].push_back(pos);
    // The band probe: a value counts as seen once one of its photos has joined.
    std::unordered_set<std::uint64_t> seen;
    for (unsigned b = 0; b < 4; ++b) {
      const auto key = band_value(d, b);
      for (const auto m : kProbeMasks) {
        auto it = bands[b].find(static_cast<std::uint16_t>(key ^ m));
        if (it == bands[b].end()) continue;
        for (const auto c : it->second) {
          const auto dc = hashes[c].dhash;
          if (dc == d) continue;
          if (seen.count(dc)) continue;
          if (hamming(d, dc) > max_distance) continue;
          const auto cp = hashes[c].photo;
          if (pair_vetoed(h.phash, h.colors, phash.at(cp), colors.at(cp))) continue;
          seen.insert(dc);
          join(pos, c);
        }
      }
    }
    for (unsigned b = 0; b < 4; ++b) bands[b][band_value(d, b)].push_back(pos);
  }

  // (reclaimable bytes, members) of the top 20 groups the final rules make of the joins so
  // far, as the live preview ranks them.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> partial_entries() {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    if (hashes.size() < 2) return out;
    std::map<std::uint64_t, std::vector<std::uint64_t>> buckets;
    std::map<std::uint64_t, std::uint64_t> dhash, ph;
    std::map<std::uint64_t, zeph_core::cache::AvgColors> cols;
    for (std::uint64_t q = 0; q < hashes.size(); ++q) {
      dhash[hashes[q].photo] = hashes[q].dhash;
      ph[hashes[q].photo] = phash.at(hashes[q].photo);
      cols[hashes[q].photo] = colors.at(hashes[q].photo);
      if (hashes[q].photo < photos.size()) buckets[root(q)].push_back(hashes[q].photo);
    }
    for (auto& [r, m] : buckets)
      for (auto& list : reference_candidate_lists(m, dhash, ph, cols, photos)) {
        std::uint64_t bytes = 0;
        for (auto x : list) bytes += photos[x].size;
        bytes -= photos[*std::min_element(list.begin(), list.end())].size;
        out.emplace_back(bytes, list);
      }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (out.size() > 20) out.resize(20);
    return out;
  }
};

// The bulk clustering's union-find over the hash list (one entry per hashed photo, ascending
// photo index), written out as the rules read.
struct ReferenceBulk {
  std::vector<zeph_core::compare::HashEntry> hashes;
  std::vector<std::uint64_t> parents;

  std::uint64_t root(std::uint64_t n) {
    if (parents[n] == n) return n;
    return parents[n] = root(parents[n]);
  }
  void unite(std::uint64_t first, std::uint64_t second) {
    const auto a = root(first), b = root(second);
    if (a != b) parents[b] = a;
  }

  ReferenceBulk(const std::vector<zeph_core::model::PhotoFile>& photos,
                const std::vector<std::optional<zeph_core::hash::PhotoHashes>>& hashed,
                float threshold) {
    using namespace zeph_core::compare;
    std::map<std::uint64_t, std::uint64_t> phash;
    std::map<std::uint64_t, zeph_core::cache::AvgColors> colors;
    for (std::uint64_t i = 0; i < hashed.size(); ++i)
      if (hashed[i]) {
        hashes.push_back({i, hashed[i]->dhash});
        phash[i] = hashed[i]->phash;
        colors[i] = hashed[i]->colors;
      }
    const std::size_t h = hashes.size();
    for (std::size_t k = 0; k < h; ++k) parents.push_back(k);
    auto vetoed = [&](std::uint64_t p, std::uint64_t q) {
      const auto a = hashes[p].photo, b = hashes[q].photo;
      return pair_vetoed(phash.at(a), colors.at(a), phash.at(b), colors.at(b));
    };
    auto low = [&](std::uint64_t p) { return reference_low_information(hashes[p].dhash); };
    // Low-information photos: only byte-identical copies.
    std::map<std::string, std::uint64_t> first_digest;
    for (std::uint64_t k = 0; k < h; ++k) {
      const auto& digest = photos[hashes[k].photo].blake3;
      if (!low(k) || !digest) continue;
      if (auto it = first_digest.find(*digest); it != first_digest.end())
        unite(it->second, k);
      else
        first_digest[*digest] = k;
    }
    const std::uint32_t max_d = max_hamming_distance(threshold);
    if (max_d >= 13) {
      std::vector<std::uint64_t> sorted(h);
      for (std::size_t k = 0; k < h; ++k) sorted[k] = k;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](auto a, auto b) { return hashes[a].dhash < hashes[b].dhash; });
      for (std::size_t i = 0; i < h; ++i)
        for (std::size_t j = i + 1; j < h; ++j) {
          if (low(sorted[i]) || low(sorted[j])) continue;
          const auto di = hashes[sorted[i]].dhash, dj = hashes[sorted[j]].dhash;
          if (di != dj && hamming(di, dj) > max_d) continue;
          if (!vetoed(sorted[i], sorted[j])) unite(sorted[i], sorted[j]);
        }
      return;
    }
    std::map<std::uint64_t, std::vector<std::uint64_t>> equal;
    for (std::uint64_t k = 0; k < h; ++k)
      if (!low(k)) equal[hashes[k].dhash].push_back(k);
    for (const auto& [d, list] : equal)
      for (std::size_t k = 1; k < list.size(); ++k)
        for (std::size_t e = 0; e < k; ++e)
          if (!colours_vetoed(colors.at(hashes[list[e]].photo), colors.at(hashes[list[k]].photo))) {
            unite(list[e], list[k]);
            break;
          }
    std::map<std::uint16_t, std::vector<std::uint64_t>> bands[4];
    for (std::uint64_t k = 0; k < h; ++k)
      if (!low(k))
        for (unsigned b = 0; b < 4; ++b) bands[b][band_value(hashes[k].dhash, b)].push_back(k);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::uint64_t p = 0; p < h; ++p) {
      if (low(p)) continue;
      const auto a = hashes[p].dhash;
      std::set<std::uint64_t> seen;
      for (unsigned b = 0; b < 4; ++b)
        for (const auto m : kProbeMasks) {
          auto it = bands[b].find(static_cast<std::uint16_t>(band_value(a, b) ^ m));
          if (it == bands[b].end()) continue;
          for (const auto q : it->second) {
            const auto c = hashes[q].dhash;
            if (c == a || seen.count(c) || hamming(a, c) > max_d) continue;
            if (vetoed(p, q)) continue;
            seen.insert(c);
            pairs.emplace_back(p, q);
          }
        }
    }
    for (const auto& [p, q] : pairs) unite(p, q);
  }
};

}  // namespace zeph_testing
