// A plain, step-by-step similarity index kept only to check the fast one against it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare/hamming.h"
#include "compare/stream.h"
#include "compare/union.h"
#include "hash/photo_hashes.h"
#include "model/photo.h"

namespace zeph_testing {

struct ReferenceIndex {
  std::vector<zeph_core::model::PhotoFile> photos;
  std::vector<zeph_core::compare::HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  std::unordered_map<std::uint64_t, std::uint64_t> phash;
  std::unordered_map<std::uint64_t, zeph_core::cache::AvgColors> colors;
  std::unordered_map<std::uint16_t, std::vector<std::uint64_t>> bands[4];
  std::unordered_map<std::uint64_t, std::uint64_t> first_dhash;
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
    const std::uint64_t pos = hashes.size();
    const auto d = h.dhash;
    hashes.push_back({p, d});
    parents.push_back(pos);
    phash[p] = h.phash;
    colors[p] = h.colors;
    if (auto it = first_dhash.find(d); it != first_dhash.end()) {
      const auto f = it->second;
      if (!colours_vetoed(h.colors, colors.at(hashes[f].photo))) join(f, pos);
    } else {
      first_dhash[d] = pos;
    }
    std::unordered_set<std::uint64_t> seen;
    for (unsigned b = 0; b < 4; ++b) {
      const auto key = band_value(d, b);
      for (const auto m : kProbeMasks) {
        auto it = bands[b].find(static_cast<std::uint16_t>(key ^ m));
        if (it == bands[b].end()) continue;
        for (const auto c : it->second) {
          const auto dc = hashes[c].dhash;
          if (dc == d) continue;
          if (!seen.insert(dc).second) continue;
          if (hamming(d, dc) > max_distance) continue;
          const auto cp = hashes[c].photo;
          if (pair_vetoed(h.phash, h.colors, phash.at(cp), colors.at(cp))) continue;
          join(pos, c);
        }
      }
    }
    for (unsigned b = 0; b < 4; ++b) bands[b][band_value(d, b)].push_back(pos);
  }

  // (reclaimable bytes, members in hash order) of the top 20, as the live preview ranks them.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> partial_entries() {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    if (hashes.size() < 2) return out;
    std::map<std::uint64_t, std::vector<std::uint64_t>> buckets;
    for (std::uint64_t q = 0; q < hashes.size(); ++q)
      if (hashes[q].photo < photos.size()) buckets[root(q)].push_back(hashes[q].photo);
    for (auto& [r, m] : buckets) {
      if (m.size() < 2) continue;
      std::uint64_t bytes = 0;
      for (std::size_t i = 1; i < m.size(); ++i) bytes += photos[m[i]].size;
      out.emplace_back(bytes, m);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (out.size() > 20) out.resize(20);
    return out;
  }
};

}  // namespace zeph_testing
