// Plain, step-by-step versions of the similarity index, the bulk clustering and the rules that
// turn a union-find bucket into groups, kept only to check the fast ones against them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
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
#include "compare/verify.h"
#include "hash/photo_hashes.h"
#include "model/photo.h"

namespace zeph_testing {

// Fewer than 16 set or fewer than 16 clear bits.
inline bool reference_low_information(std::uint64_t dhash) {
  int set = 0;
  for (int b = 0; b < 64; ++b) set += (dhash >> b) & 1;
  return set < 16 || 64 - set < 16;
}

// The hashes of the photos by photo index, as the reference reads them.
struct ReferenceHashes {
  std::map<std::uint64_t, std::uint64_t> dhash, phash;
  std::map<std::uint64_t, zeph_core::cache::AvgColors> colours;
  std::map<std::uint64_t, zeph_core::cache::PictureSignature> signature;
  std::uint32_t max_distance = 10;
};

// RMS of the difference of two grids, each taken to zero mean and unit spread (the spread
// at least 8 grey levels).
inline double reference_signature_distance(const zeph_core::cache::PictureSignature& a,
                                           const zeph_core::cache::PictureSignature& b) {
  auto normal = [](const zeph_core::cache::PictureSignature& g) {
    double mean = 0;
    for (auto v : g.v) mean += v;
    mean /= 256;
    double var = 0;
    for (auto v : g.v) var += (v - mean) * (v - mean);
    const double spread = std::max(std::sqrt(var / 256), 8.0);
    std::vector<double> out;
    for (auto v : g.v) out.push_back((v - mean) / spread);
    return out;
  };
  const auto x = normal(a), y = normal(b);
  double sum = 0;
  for (int i = 0; i < 256; ++i) sum += (x[i] - y[i]) * (x[i] - y[i]);
  return std::sqrt(sum / 256);
}

// Within the threshold's reach: dHashes within its distance, or, for detailed pictures, within
// 18 where the pHashes lie within its distance.
inline bool reference_in_reach(std::uint64_t da, std::uint64_t db, std::uint64_t pa,
                               std::uint64_t pb, std::uint32_t max_d) {
  using zeph_core::compare::hamming;
  if (hamming(da, db) <= max_d) return true;
  if (reference_low_information(da) || reference_low_information(db)) return false;
  return max_d > 0 && hamming(da, db) <= 18 && hamming(pa, pb) <= max_d;
}

// A flat side (a low-information dHash on either photo) asks for both picture signatures,
// close to each other.
inline bool reference_flat_side_passes(const ReferenceHashes& h, std::uint64_t a, std::uint64_t b) {
  if (!reference_low_information(h.dhash.at(a)) && !reference_low_information(h.dhash.at(b)))
    return true;
  if (!h.signature.count(a) || !h.signature.count(b)) return false;
  return reference_signature_distance(h.signature.at(a), h.signature.at(b)) <=
         zeph_core::compare::kVerifiedSignatureMax;
}

// The pair test, as stated: the band probe of one dHash meets the other (some 16-bit band
// within two bits) within the reach limit; the colours do not veto the pair; the pHash does
// not either (beyond 48) where the dHashes differ; the pair lies within the threshold's
// reach; and where either dHash says little, both signatures are known and within 0.40.
inline bool reference_proposes(const ReferenceHashes& h, std::uint64_t a, std::uint64_t b) {
  using zeph_core::compare::hamming;
  const auto da = h.dhash.at(a), db = h.dhash.at(b);
  const bool phashes = h.phash.count(a) && h.phash.count(b);
  if (!reference_in_reach(da, db, phashes ? h.phash.at(a) : 0, phashes ? h.phash.at(b) : ~0ull,
                          h.max_distance))
    return false;
  bool met = false;
  for (int band = 0; band < 4; ++band)
    met = met || std::popcount(((da ^ db) >> (16 * band)) & 0xFFFF) <= 2;
  if (!met) return false;
  if (h.colours.count(a) && h.colours.count(b) &&
      zeph_core::compare::colours_vetoed(h.colours.at(a), h.colours.at(b)))
    return false;
  if (da != db && phashes && hamming(h.phash.at(a), h.phash.at(b)) > 48) return false;
  const bool flat = reference_low_information(da) || reference_low_information(db);
  return !flat || reference_flat_side_passes(h, a, b);
}

// The tight test of a verified copy on top of the pair test: the pHash within 16, or for a
// flat pair signatures within the closer limit; flat pairs also keep their colours close and
// low-texture pairs their signatures within 0.40.
inline bool reference_verified(const ReferenceHashes& h, std::uint64_t kept, std::uint64_t x) {
  using zeph_core::compare::hamming;
  if (!reference_proposes(h, kept, x)) return false;
  const auto da = h.dhash.at(kept), db = h.dhash.at(x);
  const bool phashes = h.phash.count(kept) && h.phash.count(x);
  const bool flat = reference_low_information(da) || reference_low_information(db);
  if (flat && h.colours.count(kept) && h.colours.count(x))
    for (int part = 0; part < 5; ++part) {
      int sum = 0;
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(h.colours.at(kept).v[part * 3 + c]) -
                        int(h.colours.at(x).v[part * 3 + c]));
      if (sum > (part == 0 ? 32 : 48)) return false;
    }
  auto little_texture = [](std::uint64_t d) {
    const int set = std::popcount(d);
    return set < 24 || set > 40;
  };
  if (!flat && (little_texture(da) || little_texture(db)) && h.signature.count(kept) &&
      h.signature.count(x) &&
      reference_signature_distance(h.signature.at(kept), h.signature.at(x)) >
          zeph_core::compare::kVerifiedSignatureMax)
    return false;
  if (!phashes || hamming(h.phash.at(kept), h.phash.at(x)) <= 16) return true;
  return flat && reference_signature_distance(h.signature.at(kept), h.signature.at(x)) <=
                     zeph_core::compare::kSignatureAloneMax;
}

// Groups around kept photos: in the order given, each photo not yet placed keeps a group, and
// every later photo not yet placed and verified against it joins. Groups of two or more.
inline std::vector<std::vector<std::uint64_t>> reference_verified_groups(
    const std::vector<std::uint64_t>& ordered, const ReferenceHashes& h) {
  std::vector<std::vector<std::uint64_t>> out;
  std::set<std::uint64_t> placed;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (placed.count(ordered[i])) continue;
    std::vector<std::uint64_t> group{ordered[i]};
    for (std::size_t j = i + 1; j < ordered.size(); ++j)
      if (!placed.count(ordered[j]) && reference_verified(h, ordered[i], ordered[j])) {
        placed.insert(ordered[j]);
        group.push_back(ordered[j]);
      }
    if (group.size() >= 2) out.push_back(group);
  }
  return out;
}

// The member lists that the final rules propose of one bucket (photo indices in hash-list
// order), written out rule by rule.
inline std::vector<std::vector<std::uint64_t>> reference_candidate_lists(
    const std::vector<std::uint64_t>& m, const std::map<std::uint64_t, std::uint64_t>& dhash,
    const std::vector<zeph_core::model::PhotoFile>& photos) {
  using zeph_core::compare::hamming;
  auto secs = [&](std::uint64_t p) -> std::optional<std::int64_t> {
    if (!photos[p].captured_at) return std::nullopt;
    return zeph_core::compare::parse_capture_time(*photos[p].captured_at);
  };
  std::vector<std::vector<std::uint64_t>> out;
  const std::size_t n = m.size();
  if (n < 2) return out;
  std::vector<std::pair<std::int64_t, std::uint64_t>> timed;
  for (auto p : m)
    if (auto t = secs(p)) timed.emplace_back(*t, p);
  // Not mostly timed: no session vouches for the members.
  if (timed.size() < 2 || 2 * timed.size() < n) return {m};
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
  if (rest.size() >= 2) out.push_back(rest);
  return out;
}

// The final lists of one bucket in pick mode "by index": each proposed list in ascending
// photo index, made into groups around kept photos.
inline std::vector<std::vector<std::uint64_t>> reference_final_lists(
    const std::vector<std::uint64_t>& m, const ReferenceHashes& h,
    const std::vector<zeph_core::model::PhotoFile>& photos) {
  std::vector<std::vector<std::uint64_t>> out;
  for (auto list : reference_candidate_lists(m, h.dhash, photos)) {
    std::sort(list.begin(), list.end());
    for (auto& g : reference_verified_groups(list, h)) out.push_back(g);
  }
  return out;
}

// The components of the pair test over every pair of photos, whatever the order they came in.
struct ReferenceComponents {
  std::vector<std::uint64_t> parent;
  explicit ReferenceComponents(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) parent.push_back(k);
  }
  std::uint64_t root(std::uint64_t n) {
    while (parent[n] != n) n = parent[n] = parent[parent[n]];
    return n;
  }
  void unite(std::uint64_t a, std::uint64_t b) { parent[root(b)] = root(a); }
  // Whether two union-finds over the same nodes hold the same components.
  template <class Other>
  bool same_partition(Other&& other_root, std::size_t n) {
    std::map<std::uint64_t, std::uint64_t> to_other, to_mine;
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto mine = root(k), theirs = other_root(k);
      if (to_other.emplace(mine, theirs).first->second != theirs) return false;
      if (to_mine.emplace(theirs, mine).first->second != mine) return false;
    }
    return true;
  }
};

// The similarity index as the rules state it: photos that the pair test proposes together
// share a component, and the live and final groups are made of the components.
struct ReferenceIndex {
  std::vector<zeph_core::model::PhotoFile> photos;
  std::vector<zeph_core::compare::HashEntry> hashes;
  ReferenceHashes known;
  ReferenceComponents components{0};

  explicit ReferenceIndex(float threshold) {
    known.max_distance = zeph_core::compare::max_hamming_distance(threshold);
  }

  std::uint64_t root(std::uint64_t n) { return components.root(n); }

  void insert(std::uint64_t p, const zeph_core::hash::PhotoHashes& h) {
    const std::uint64_t pos = hashes.size();
    hashes.push_back({p, h.dhash});
    components.parent.push_back(pos);
    known.dhash[p] = h.dhash;
    known.phash[p] = h.phash;
    known.colours[p] = h.colors;
    if (h.signature) known.signature[p] = *h.signature;
    for (std::uint64_t q = 0; q < pos; ++q)
      if (reference_proposes(known, p, hashes[q].photo)) components.unite(q, pos);
  }

  ReferenceHashes known_hashes() const { return known; }

  // The members of each component whose photo is in the list, in hash-list order.
  std::map<std::uint64_t, std::vector<std::uint64_t>> buckets() {
    std::map<std::uint64_t, std::vector<std::uint64_t>> out;
    for (std::uint64_t q = 0; q < hashes.size(); ++q)
      if (hashes[q].photo < photos.size()) out[root(q)].push_back(hashes[q].photo);
    return out;
  }

  // (reclaimable bytes, members) of every group the final rules make of the components so
  // far, as the live groups make them (around the largest photo), largest first.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> partial_entries() {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    if (hashes.size() < 2) return out;
    for (auto& [r, m] : buckets())
      for (auto list : reference_candidate_lists(m, known.dhash, photos)) {
        std::stable_sort(list.begin(), list.end(),
                         [&](auto a, auto b) { return photos[a].size > photos[b].size; });
        for (auto& group : reference_verified_groups(list, known)) {
          std::uint64_t bytes = 0;
          for (auto x : group) bytes += photos[x].size;
          bytes -= photos[*std::min_element(group.begin(), group.end())].size;
          out.emplace_back(bytes, group);
        }
      }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    return out;
  }
};

// The bulk clustering's components over the hash list (one entry per hashed photo, ascending
// photo index): the pair test's below a distance of 13; from 13 on, every pair within the
// distance (or of equal dHash) that the pHash, colours and flat sides do not veto.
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

  ReferenceBulk(const std::vector<std::optional<zeph_core::hash::PhotoHashes>>& hashed,
                float threshold) {
    using namespace zeph_core::compare;
    ReferenceHashes known;
    known.max_distance = max_hamming_distance(threshold);
    for (std::uint64_t i = 0; i < hashed.size(); ++i)
      if (hashed[i]) {
        hashes.push_back({i, hashed[i]->dhash});
        known.dhash[i] = hashed[i]->dhash;
        known.phash[i] = hashed[i]->phash;
        known.colours[i] = hashed[i]->colors;
        if (hashed[i]->signature) known.signature[i] = *hashed[i]->signature;
      }
    const std::size_t h = hashes.size();
    for (std::size_t k = 0; k < h; ++k) parents.push_back(k);
    const std::uint32_t max_d = known.max_distance;
    for (std::size_t p = 0; p < h; ++p)
      for (std::size_t q = p + 1; q < h; ++q) {
        const auto a = hashes[p].photo, b = hashes[q].photo;
        bool joined;
        if (max_d < 13) {
          joined = reference_proposes(known, a, b);
        } else {
          const auto da = hashes[p].dhash, db = hashes[q].dhash;
          joined = (da == db || hamming(da, db) <= max_d) &&
                   reference_in_reach(da, db, known.phash.at(a), known.phash.at(b), max_d) &&
                   !pair_vetoed(known.phash.at(a), known.colours.at(a), known.phash.at(b),
                                known.colours.at(b)) &&
                   reference_flat_side_passes(known, a, b);
        }
        if (joined) unite(p, q);
      }
  }
};

}  // namespace zeph_testing
