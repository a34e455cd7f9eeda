#include "compare/verified_groups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include <tbb/parallel_for.h>

#include "compare/hamming.h"
#include "compare/reach_index.h"
#include "hash/signature.h"
#include "parallel/pool.h"

namespace zeph_core::compare {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Lists this short are tested member against member; the band tables cost more.
constexpr std::size_t kDirectMax = 48;

std::vector<std::vector<std::uint64_t>> direct_groups(std::span<const std::uint64_t> ordered,
                                                      const VerifyData& data) {
  const std::size_t n = ordered.size();
  std::vector<bool> placed(n, false);
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
    std::vector<std::uint64_t> group{ordered[i]};
    for (std::size_t j = i + 1; j < n; ++j)
      if (!placed[j] && data.verified(ordered[i], ordered[j])) {
        placed[j] = true;
        group.push_back(ordered[j]);
      }
    out.push_back(std::move(group));
  }
  return out;
}

// A verified pair has its dHashes within the threshold's distance, or (both detailed) its
// pHashes; and its pHashes within kVerifiedPhashMax (16), or a pHash not known, or a flat side
// and signatures within kSignatureAloneMax. So a kept photo tests only the members that one
// of these could let through: those within reach of it in a reach index (compare/reach_index),
// or else those whose pHash lies within 16 bits, whose signature lies close (their low bands
// within reach, see hash::signature_low_bands), and those without a pHash. Members far apart
// on both counts are never tested, so near-uniform pictures, which all propose each other and
// rarely verify, cost their near pairs, not all pairs.

using LowBands = std::array<float, hash::kSignatureLowBands>;

// The reach in the low bands of two signatures within kSignatureAloneMax (16 cells' root
// sum for their root mean), with room for rounding.
constexpr float kLowBandReach = 16.0f * kSignatureAloneMax * 1.001f + 1e-3f;

bool low_bands_within(const LowBands& a, const LowBands& b) noexcept {
  float sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum <= kLowBandReach * kLowBandReach;
}

// The members not yet placed by their low bands, in cells of twice the reach on a side: a
// signature within reach lies in one of the at most two cells per band that the reach
// around it touches. A cell holds its members' bands, so a visit reads them in a row.
class LowBandGrid {
 public:
  void add(const LowBands& bands, std::uint32_t k, bool flat) {
    auto& cell = cells_[key(cell_of(bands))];  // the map's nodes stay put as it grows
    if (where_.size() <= k) where_.resize(k + 1);
    where_[k] = {&cell, static_cast<std::uint32_t>(cell.size())};
    cell.push_back({bands, k, flat});
  }
  // A placed member leaves its cell, the cell's last taking its place.
  void remove(std::uint32_t k) {
    if (k >= where_.size() || !where_[k].cell) return;
    auto& cell = *where_[k].cell;
    const auto at = where_[k].at;
    cell[at] = cell.back();
    where_[cell[at].member].at = at;
    cell.pop_back();
    where_[k].cell = nullptr;
  }
  // fn(member, flat) for every member whose low bands lie within reach of `bands`.
  template <class Fn>
  void near(const LowBands& bands, Fn&& fn) const {
    if (cells_.empty()) return;
    std::array<std::array<int, 2>, hash::kSignatureLowBands> span;
    std::array<int, hash::kSignatureLowBands> count;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      span[b] = {clamp_cell(bands[b] - kLowBandReach), clamp_cell(bands[b] + kLowBandReach)};
      count[b] = span[b][0] == span[b][1] ? 1 : 2;
    }
    std::array<int, hash::kSignatureLowBands> at{}, cell{};
    while (true) {
      for (std::size_t b = 0; b < bands.size(); ++b) cell[b] = span[b][at[b]];
      if (const auto it = cells_.find(key(cell)); it != cells_.end())
        for (const Entry& e : it->second)
          if (low_bands_within(bands, e.bands)) fn(e.member, e.flat);
      std::size_t b = 0;
      while (b < bands.size() && ++at[b] == count[b]) at[b++] = 0;
      if (b == bands.size()) return;
    }
  }

 private:
  static int clamp_cell(float v) {
    return static_cast<int>(std::clamp(std::floor(v / (2 * kLowBandReach)), -127.0f, 127.0f));
  }
  static std::array<int, hash::kSignatureLowBands> cell_of(const LowBands& bands) {
    std::array<int, hash::kSignatureLowBands> out{};
    for (std::size_t b = 0; b < bands.size(); ++b) out[b] = clamp_cell(bands[b]);
    return out;
  }
  static std::uint64_t key(const std::array<int, hash::kSignatureLowBands>& cell) {
    std::uint64_t k = 0;
    for (const int c : cell) k = k << 8 | static_cast<std::uint8_t>(static_cast<std::int8_t>(c));
    return k;
  }
  struct Entry {
    LowBands bands;
    std::uint32_t member;
    bool flat;
  };
  struct Where {
    std::vector<Entry>* cell = nullptr;
    std::uint32_t at = 0;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> cells_;
  std::vector<Where> where_;
};

// Lists shorter than this many unplaced members are scanned member by member with the same
// tests: cheaper than the probes of a pHash walk within 16 bits. A scan costs every kept
// photo every unplaced member, so a longer limit makes the lists of a few thousand near-uniform
// pictures cost their square.
constexpr std::size_t kScanMax = 512;
// Lists this long walk the kept photos ahead in parallel, up to kMaxAhead at once: from a
// thousand members on, one thread's walks cost more than waking the pool.
constexpr std::size_t kParallelMin = 1024;
constexpr std::size_t kMaxAhead = 64;

}  // namespace

ZEPH_POPCOUNT_CLONES std::vector<std::vector<std::uint64_t>> verified_groups_indexed(
    std::span<const std::uint64_t> ordered, const VerifyData& data, BandHeads& heads,
    std::size_t scan_max, TableChoice choice) {
  const std::size_t n = ordered.size();
  std::vector<bool> has_phash(n, false);
  std::vector<std::uint64_t> phash(n, 0), dhash(n);
  std::vector<std::uint32_t> no_phash;
  for (std::size_t k = 0; k < n; ++k) {
    const auto m = ordered[k];
    dhash[k] = (*data.dhashes)[m];
    if (data.phashes && m < data.phashes->size() && (*data.phashes)[m]) {
      has_phash[k] = true;
      phash[k] = *(*data.phashes)[m];
    } else {
      no_phash.push_back(static_cast<std::uint32_t>(k));
    }
  }
  // Low bands of the members with a signature, and whether each is flat.
  std::vector<std::optional<LowBands>> bands(n);
  std::vector<bool> flat(n);
  bool any_flat = false;
  LowBandGrid grid;
  for (std::size_t k = 0; k < n; ++k) {
    flat[k] = low_information_dhash(dhash[k]);
    any_flat = any_flat || flat[k];
  }
  if (any_flat && data.signatures)
    for (std::size_t k = 0; k < n; ++k)
      if (const auto* held = data.signatures->find_held(ordered[k])) {
        bands[k] = hash::signature_low_bands(held->grid, held->scale);
        grid.add(*bands[k], static_cast<std::uint32_t>(k), flat[k]);
      }

  // Beyond the scan, a kept photo walks either the members whose pHash lies within 16 bits
  // (with the members without a pHash and the signature grid), or else the members within the
  // threshold's distance: every verified pair lies that close in its dHashes, or (both
  // detailed) in its pHashes. Near-uniform pictures crowd a few dHash values and take the
  // first; detailed ones the second.
  const bool tables = n > scan_max;
  heads.memory.reset();
  ReachIndex dhash_index =
      tables ? ReachIndex(dhash, std::vector<bool>(n, true), heads.memory) : ReachIndex();
  ReachIndex phash_index = tables ? ReachIndex(phash, has_phash, heads.memory) : ReachIndex();
  const std::uint32_t reach = data.max_distance;

  // The unplaced members in order, doubly linked.
  std::vector<std::uint32_t> next(n), prev(n);
  for (std::size_t k = 0; k < n; ++k) {
    next[k] = k + 1 < n ? static_cast<std::uint32_t>(k + 1) : kNone;
    prev[k] = k > 0 ? static_cast<std::uint32_t>(k - 1) : kNone;
  }
  std::uint32_t first_unplaced = n > 0 ? 0 : kNone;
  std::size_t unplaced = n;
  std::vector<bool> placed(n, false);
  auto place = [&](std::size_t k) {
    placed[k] = true;
    --unplaced;
    grid.remove(static_cast<std::uint32_t>(k));
    if (tables) {
      dhash_index.remove(k);
      phash_index.remove(k);
    }
    if (prev[k] != kNone)
      next[prev[k]] = next[k];
    else
      first_unplaced = next[k];
    if (next[k] != kNone) prev[next[k]] = prev[k];
  };

  // The members a kept photo's walks meet that its hashes verify, in order, read on the tables
  // as they stand: walks only read, so several kept photos ahead are walked at once, and the
  // members placed since by the ones before them are passed over when the groups are made.
  auto hash_verified = [&](std::size_t i, std::vector<std::uint32_t>& met,
                           std::vector<std::uint32_t>& out) {
    const std::uint64_t kept = ordered[i];
    met.clear();
    out.clear();
    bool sorted = true;  // a walk meets a member through each chunk it shares with the key
    auto consider = [&](std::uint32_t k) {
      if (!placed[k] && k != i) met.push_back(k);
    };
    // Whether the signature test alone could verify the pair (a pair whose pHashes lie within
    // 16 bits is met through them): a flat side and signatures within kSignatureAloneMax,
    // looked at once their low bands lie within reach.
    auto signatures_alone = [&](std::uint32_t k, bool flat_k) {
      return (flat[i] || flat_k) && data.signatures_close(kept, ordered[k], kSignatureAloneMax);
    };
    auto close_enough = [&](std::uint32_t k) {
      return bands[i] && bands[k] && low_bands_within(*bands[i], *bands[k]) &&
             signatures_alone(k, flat[k]);
    };
    const bool by_phash = has_phash[i] && !flat[i];
    // The members within the threshold's distance of the kept photo, when the walk reads less
    // than the other way (or is asked for): the members whose pHash lies within 16 bits and
    // those without one, or, without a pHash, every unplaced member.
    auto walked_reach = [&](const ReachIndex::Query& within_16) {
      if (choice == TableChoice::Phash) return false;
      const auto by_dhash = dhash_index.query(dhash[i], reach);
      const auto by_phash_reach =
          by_phash ? phash_index.query(phash[i], reach) : ReachIndex::Query{};
      if (choice != TableChoice::Reach) {
        const std::size_t other =
            has_phash[i] ? phash_index.rough_cost(within_16) + no_phash.size() : unplaced;
        if (dhash_index.rough_cost(by_dhash) + phash_index.rough_cost(by_phash_reach) >= other)
          return false;
      }
      dhash_index.walk(by_dhash, met);
      phash_index.walk(by_phash_reach, met);
      return true;
    };
    if (unplaced <= scan_max) {
      for (auto k = first_unplaced; k != kNone; k = next[k])
        if (!has_phash[i] || !has_phash[k] || hamming(phash[i], phash[k]) <= kVerifiedPhashMax ||
            close_enough(k))
          consider(k);
    } else if (const auto within_16 = has_phash[i] ? phash_index.query(phash[i], kVerifiedPhashMax)
                                                   : ReachIndex::Query{};
               walked_reach(within_16)) {
      sorted = false;
      std::erase_if(met, [&](std::uint32_t k) { return k == i; });
    } else if (!has_phash[i]) {
      for (auto k = first_unplaced; k != kNone; k = next[k]) consider(k);
    } else {
      sorted = false;
      phash_index.walk(within_16, met);
      std::erase_if(met, [&](std::uint32_t k) { return k == i; });
      for (const auto k : no_phash) consider(k);
      if (bands[i])
        grid.near(*bands[i], [&](std::uint32_t k, bool flat_k) {
          if (signatures_alone(k, flat_k)) consider(k);
        });
    }
    if (!sorted) {
      std::sort(met.begin(), met.end());
      met.erase(std::unique(met.begin(), met.end()), met.end());
    }
    for (const auto k : met)
      if (data.hashes_verify(kept, ordered[k])) out.push_back(k);
  };

  // The kept photos ahead are walked in parallel while few of them are placed by the ones
  // before them; the batch halves when half of them are, and grows while a quarter or fewer
  // are.
  const bool parallel_walks = n > kParallelMin && parallel::data_pool_threads() > 1;
  std::size_t batch = 1;
  std::vector<std::uint32_t> ahead;
  std::vector<std::vector<std::uint32_t>> met(1), verified(1);
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::uint32_t> joined;
  for (auto first = first_unplaced; first != kNone; first = first_unplaced) {
    ahead.clear();
    for (auto k = first; k != kNone && ahead.size() < batch; k = next[k]) ahead.push_back(k);
    if (met.size() < ahead.size()) {
      met.resize(ahead.size());
      verified.resize(ahead.size());
    }
    if (ahead.size() == 1) {
      hash_verified(ahead[0], met[0], verified[0]);
    } else {
      parallel::data_pool().execute([&] {
        tbb::parallel_for(std::size_t{0}, ahead.size(),
                          [&](std::size_t a) { hash_verified(ahead[a], met[a], verified[a]); });
      });
    }
    std::size_t passed_over = 0;
    for (std::size_t a = 0; a < ahead.size(); ++a) {
      const auto i = ahead[a];
      if (placed[i]) {
        ++passed_over;
        continue;
      }
      place(i);
      joined.clear();
      for (const auto k : verified[a])
        if (!placed[k] && data.pictures_agree(ordered[i], ordered[k])) joined.push_back(k);
      std::vector<std::uint64_t> group{ordered[i]};
      for (const auto k : joined) {
        place(k);
        group.push_back(ordered[k]);
      }
      out.push_back(std::move(group));
    }
    if (!parallel_walks) continue;
    if (passed_over * 2 > ahead.size())
      batch = std::max<std::size_t>(1, batch / 2);
    else if (passed_over * 4 <= ahead.size())
      batch = std::min(batch * 2, kMaxAhead);
  }
  return out;
}

std::vector<std::vector<std::uint64_t>> verified_groups(std::span<const std::uint64_t> ordered,
                                                        const VerifyData& data, BandHeads* heads) {
  if (ordered.size() <= kDirectMax) return direct_groups(ordered, data);
  if (heads) return verified_groups_indexed(ordered, data, *heads, kScanMax);
  BandHeads own;
  return verified_groups_indexed(ordered, data, own, kScanMax);
}

std::vector<std::uint64_t> take_unverified(std::vector<std::uint64_t>& group,
                                           const VerifyData& data) {
  std::vector<std::uint64_t> out;
  if (group.size() < 2) return out;
  const auto kept = group[0];
  const auto keep_end = std::stable_partition(
      group.begin() + 1, group.end(), [&](std::uint64_t m) { return data.verified(kept, m); });
  out.assign(keep_end, group.end());
  group.erase(keep_end, group.end());
  return out;
}

}  // namespace zeph_core::compare
