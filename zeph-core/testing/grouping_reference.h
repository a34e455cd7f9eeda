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

// The pair test of two photos as the band probe sees it (close signatures where either side
// is flat), then the tight test of a verified copy: the pHash within 16, or for a flat pair
// signatures within the closer limit.
inline bool reference_verified(const ReferenceHashes& h, std::uint64_t kept, std::uint64_t x) {
  using zeph_core::compare::hamming;
  const auto da = h.dhash.at(kept), db = h.dhash.at(x);
  const bool phashes = h.phash.count(kept) && h.phash.count(x);
  if (!reference_in_reach(da, db, phashes ? h.phash.at(kept) : 0, phashes ? h.phash.at(x) : ~0ull,
                          h.max_distance))
    return false;
  bool met = false;
  for (int band = 0; band < 4; ++band)
    met = met || std::popcount(((da ^ db) >> (16 * band)) & 0xFFFF) <= 2;
  if (!met) return false;
  if (h.colours.count(kept) && h.colours.count(x) &&
      zeph_core::compare::colours_vetoed(h.colours.at(kept), h.colours.at(x)))
    return false;
  if (da != db && phashes && hamming(h.phash.at(kept), h.phash.at(x)) > 48) return false;
  const bool flat = reference_low_information(da) || reference_low_information(db);
  if (flat && !reference_flat_side_passes(h, kept, x)) return false;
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

struct ReferenceIndex {
  std::vector<zeph_core::model::PhotoFile> photos;
  std::vector<zeph_core::compare::HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  std::unordered_map<std::uint64_t, std::uint64_t> phash;
  std::unordered_map<std::uint64_t, zeph_core::cache::AvgColors> colors;
  std::unordered_map<std::uint64_t, std::uint64_t> dhash;
  std::unordered_map<std::uint64_t, zeph_core::cache::PictureSignature> signature;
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

  // The photo `p` may join the earlier photo `q`: flat sides need close signatures.
  bool flat_side_passes(std::uint64_t p, std::uint64_t q) const {
    ReferenceHashes h;
    for (auto x : {p, q}) {
      h.dhash[x] = dhash.at(x);
      if (signature.count(x)) h.signature[x] = signature.at(x);
    }
    return reference_flat_side_passes(h, p, q);
  }

  void insert(std::uint64_t p, const zeph_core::hash::PhotoHashes& h) {
    using namespace zeph_core::compare;
    const std::uint64_t pos = hashes.size();
    const auto d = h.dhash;
    hashes.push_back({p, d});
    parents.push_back(pos);
    phash[p] = h.phash;
    colors[p] = h.colors;
    dhash[p] = d;
    if (h.signature) signature[p] = *h.signature;
    // Same dHash: the earlier photos of the value in order, until one passes the colours.
    for (const auto f : positions_of[d])
      if (!colours_vetoed(h.colors, colors.at(hashes[f].photo)) &&
          flat_side_passes(p, hashes[f].photo)) {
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
          const auto cp = hashes[c].photo;
          if (!reference_in_reach(d, dc, h.phash, phash.at(cp), max_distance)) continue;
          if (pair_vetoed(h.phash, h.colors, phash.at(cp), colors.at(cp))) continue;
          if (!flat_side_passes(p, cp)) continue;
          seen.insert(dc);
          join(pos, c);
        }
      }
    }
    for (unsigned b = 0; b < 4; ++b) bands[b][band_value(d, b)].push_back(pos);
  }

  ReferenceHashes known_hashes() const {
    ReferenceHashes h;
    h.max_distance = max_distance;
    for (const auto& e : hashes) {
      h.dhash[e.photo] = e.dhash;
      h.phash[e.photo] = phash.at(e.photo);
      h.colours[e.photo] = colors.at(e.photo);
      if (signature.count(e.photo)) h.signature[e.photo] = signature.at(e.photo);
    }
    return h;
  }

  // (reclaimable bytes, members) of the top 20 groups the final rules make of the joins so
  // far, as the live preview ranks them.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> partial_entries() {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    if (hashes.size() < 2) return out;
    std::map<std::uint64_t, std::vector<std::uint64_t>> buckets;
    for (std::uint64_t q = 0; q < hashes.size(); ++q)
      if (hashes[q].photo < photos.size()) buckets[root(q)].push_back(hashes[q].photo);
    const auto known = known_hashes();
    // Each proposed list largest photo first (stable), as the live groups show it.
    for (auto& [r, m] : buckets)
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

  ReferenceBulk(const std::vector<std::optional<zeph_core::hash::PhotoHashes>>& hashed,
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
    ReferenceHashes known;
    for (std::uint64_t i = 0; i < hashed.size(); ++i)
      if (hashed[i]) {
        known.dhash[i] = hashed[i]->dhash;
        if (hashed[i]->signature) known.signature[i] = *hashed[i]->signature;
      }
    auto flat_ok = [&](std::uint64_t p, std::uint64_t q) {
      return reference_flat_side_passes(known, hashes[p].photo, hashes[q].photo);
    };
    const std::uint32_t max_d = max_hamming_distance(threshold);
    auto vetoed = [&](std::uint64_t p, std::uint64_t q) {
      const auto a = hashes[p].photo, b = hashes[q].photo;
      return !reference_in_reach(hashes[p].dhash, hashes[q].dhash, phash.at(a), phash.at(b),
                                 max_d) ||
             pair_vetoed(phash.at(a), colors.at(a), phash.at(b), colors.at(b)) || !flat_ok(p, q);
    };
    if (max_d >= 13) {
      std::vector<std::uint64_t> sorted(h);
      for (std::size_t k = 0; k < h; ++k) sorted[k] = k;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](auto a, auto b) { return hashes[a].dhash < hashes[b].dhash; });
      for (std::size_t i = 0; i < h; ++i)
        for (std::size_t j = i + 1; j < h; ++j) {
          if (!vetoed(sorted[i], sorted[j])) unite(sorted[i], sorted[j]);
        }
      return;
    }
    std::map<std::uint64_t, std::vector<std::uint64_t>> equal;
    for (std::uint64_t k = 0; k < h; ++k) equal[hashes[k].dhash].push_back(k);
    for (const auto& [d, list] : equal)
      for (std::size_t k = 1; k < list.size(); ++k)
        for (std::size_t e = 0; e < k; ++e)
          if (!colours_vetoed(colors.at(hashes[list[e]].photo), colors.at(hashes[list[k]].photo)) &&
              flat_ok(list[k], list[e])) {
            unite(list[e], list[k]);
            break;
          }
    std::map<std::uint16_t, std::vector<std::uint64_t>> bands[4];
    for (std::uint64_t k = 0; k < h; ++k)
      for (unsigned b = 0; b < 4; ++b) bands[b][band_value(hashes[k].dhash, b)].push_back(k);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::uint64_t p = 0; p < h; ++p) {
      const auto a = hashes[p].dhash;
      std::set<std::uint64_t> seen;
      for (unsigned b = 0; b < 4; ++b)
        for (const auto m : kProbeMasks) {
          auto it = bands[b].find(static_cast<std::uint16_t>(band_value(a, b) ^ m));
          if (it == bands[b].end()) continue;
          for (const auto q : it->second) {
            const auto c = hashes[q].dhash;
            if (c == a || seen.count(c)) continue;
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
