#include "compare/verified_groups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "compare/hamming.h"
#include "hash/signature.h"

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

// A verified pair has its pHashes within kVerifiedPhashMax (16), or a pHash not known, or a
// flat side and signatures within kSignatureAloneMax. So a kept photo tests only the members
// that one of these could let through: those whose pHash lies within 16 bits (in its first
// 16-bit chunk it then lies within 4 bits, or in one of the other three within 3), those
// whose signature lies close (their low bands within reach, see hash::signature_low_bands),
// and those without a pHash. Members far apart on both counts are never tested, so
// near-uniform pictures, which all propose each other and rarely verify, cost their near
// pairs, not all pairs.

// Every 16-bit value by its number of set bits; masks_within(t) is the run of those with at
// most t set.
std::span<const std::uint16_t> masks_within(int t) {
  static const auto table = [] {
    std::pair<std::vector<std::uint16_t>, std::array<std::size_t, 17>> out;
    for (int bits = 0; bits <= 16; ++bits) {
      for (std::uint32_t v = 0; v < 65536; ++v)
        if (std::popcount(v) == bits) out.first.push_back(static_cast<std::uint16_t>(v));
      out.second[static_cast<std::size_t>(bits)] = out.first.size();
    }
    return out;
  }();
  if (t < 0) return {};
  return std::span<const std::uint16_t>(table.first).first(table.second[std::min(t, 16)]);
}

// What a probe walks per 16-bit chunk: the chunk values within `radius[c]` bits of the key's
// (-1: the chunk is not probed).
using Plan = std::array<int, 4>;

// A plan that meets every member within `reach` bits of the key, probing the chunks but
// `skip` (4: none): if each probed chunk differed by more than its radius, the differences
// would sum to more than `reach`.
Plan reach_plan(std::uint32_t reach, unsigned skip) {
  const unsigned probed = skip < 4 ? 3 : 4;
  const std::uint32_t share = (reach + 1) / probed, extra = (reach + 1) % probed;
  Plan plan{};
  unsigned k = 0;
  for (unsigned c = 0; c < 4; ++c) {
    if (c == skip) {
      plan[c] = -1;
      continue;
    }
    plan[c] = static_cast<int>(std::min<std::uint32_t>(share + (k++ < extra ? 1 : 0), 17)) - 1;
  }
  return plan;
}

std::size_t plan_probes(const Plan& plan) {
  std::size_t n = 0;
  for (const int t : plan) n += masks_within(t).size();
  return n;
}

// The members not yet placed, listed per 16-bit chunk of a hash and chunk value in doubly
// linked chains, so that a placed member leaves every chain at once and later probes never
// walk past it.
class ChunkChains {
 public:
  ChunkChains(std::span<const std::uint64_t> key, const std::vector<bool>& has,
              std::array<std::vector<std::uint32_t>, 4>& head)
      : head_(head) {
    const std::size_t n = key.size();
    for (unsigned b = 0; b < 4; ++b) {
      next_[b].assign(n, kNone);
      prev_[b].assign(n, kNone);
      key_[b].assign(n, 0);
    }
    for (std::size_t k = n; k-- > 0;) {
      if (!has[k]) continue;
      for (unsigned b = 0; b < 4; ++b) {
        const auto value = band_value(key[k], b);
        key_[b][k] = value;
        const auto first = head_[b][value];
        next_[b][k] = first;
        if (first != kNone) prev_[b][first] = static_cast<std::uint32_t>(k);
        head_[b][value] = static_cast<std::uint32_t>(k);
        used_.push_back({b, value});
      }
    }
  }
  // Leaves the heads clear for the next list.
  ~ChunkChains() {
    for (const auto& [b, value] : used_) head_[b][value] = kNone;
  }
  ChunkChains(const ChunkChains&) = delete;
  ChunkChains& operator=(const ChunkChains&) = delete;

  void remove(std::size_t k) {
    for (unsigned b = 0; b < 4; ++b) {
      const auto p = prev_[b][k], q = next_[b][k];
      if (p != kNone)
        next_[b][p] = q;
      else if (head_[b][key_[b][k]] == k)
        head_[b][key_[b][k]] = q;
      if (q != kNone) prev_[b][q] = p;
      prev_[b][k] = next_[b][k] = kNone;
    }
  }

  // fn(position) for every member listed in a chain whose value lies within the plan's
  // radius of the key's chunk.
  template <class Fn>
  void probe(std::uint64_t key, const Plan& plan, Fn&& fn) const {
    for (unsigned c = 0; c < 4; ++c) {
      const auto value = band_value(key, c);
      for (const std::uint16_t m : masks_within(plan[c]))
        for (auto k = head_[c][value ^ m]; k != kNone; k = next_[c][k]) fn(k);
    }
  }

 private:
  std::array<std::vector<std::uint32_t>, 4>& head_;
  std::array<std::vector<std::uint32_t>, 4> next_, prev_;
  std::array<std::vector<std::uint16_t>, 4> key_;
  std::vector<std::pair<unsigned, std::uint16_t>> used_;
};

// The members not yet placed, listed per 16-bit chunk of a hash and chunk value, in one
// array a chunk with the hash inline, so that a probe reads its entries in a row. A placed
// member swaps places with the last of its value's run, which then ends before it: a probe
// never walks a placed member, so a long list's later kept photos walk what is left of it.
class ChunkTable {
 public:
  struct Entry {
    std::uint64_t key;
    std::uint32_t member;
  };
  ChunkTable(std::span<const std::uint64_t> key, const std::vector<bool>& has,
             std::array<std::vector<std::uint32_t>, 4>& count)
      : key_(key), listed_(has), count_(count) {
    if (key.empty()) return;
    for (unsigned c = 0; c < 4; ++c) {
      auto& start = start_[c];
      start.assign(65537, 0);
      for (std::size_t k = 0; k < key.size(); ++k)
        if (has[k]) ++start[band_value(key[k], c) + 1u];
      for (std::size_t v = 0; v < 65536; ++v) {
        count_[c][v] = start[v + 1];
        start[v + 1] += start[v];
      }
      entries_[c].resize(start[65536]);
      at_[c].assign(key.size(), kNone);
      std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
      for (std::size_t k = 0; k < key.size(); ++k)
        if (has[k]) {
          const auto slot = fill[band_value(key[k], c)]++;
          entries_[c][slot] = {key[k], static_cast<std::uint32_t>(k)};
          at_[c][k] = slot;
        }
    }
  }
  // Leaves the counts clear for the next list.
  ~ChunkTable() {
    if (key_.empty()) return;
    for (unsigned c = 0; c < 4; ++c) std::fill(count_[c].begin(), count_[c].end(), 0);
  }
  ChunkTable(const ChunkTable&) = delete;
  ChunkTable& operator=(const ChunkTable&) = delete;

  void remove(std::size_t k) {
    if (key_.empty() || !listed_[k]) return;
    for (unsigned c = 0; c < 4; ++c) {
      const auto value = band_value(key_[k], c);
      const auto slot = at_[c][k];
      const auto last = start_[c][value] + --count_[c][value];
      auto& entries = entries_[c];
      if (slot != last) {
        entries[slot] = entries[last];
        at_[c][entries[slot].member] = slot;
      }
      at_[c][k] = kNone;
    }
  }

  // The members not placed under the key's own value of chunk c.
  std::size_t exact(std::uint64_t key, unsigned c) const { return count_[c][band_value(key, c)]; }

  // The members not placed a probe by `plan` meets, counted with repeats; past `limit`,
  // limit + 1.
  std::size_t reach(std::uint64_t key, const Plan& plan, std::size_t limit) const {
    std::size_t total = 0;
    for (unsigned c = 0; c < 4; ++c) {
      const auto value = band_value(key, c);
      for (const std::uint16_t m : masks_within(plan[c])) {
        total += count_[c][value ^ m];
        if (total > limit) return limit + 1;
      }
    }
    return total;
  }

  // fn(entry) for every member not placed under a chunk value within the plan's radius of
  // the key's.
  template <class Fn>
  void probe(std::uint64_t key, const Plan& plan, Fn&& fn) const {
    for (unsigned c = 0; c < 4; ++c) {
      const auto value = band_value(key, c);
      const auto& start = start_[c];
      const auto& count = count_[c];
      const Entry* entries = entries_[c].data();
      for (const std::uint16_t m : masks_within(plan[c])) {
        const auto v = static_cast<std::uint16_t>(value ^ m);
        for (auto j = start[v], end = j + count[v]; j < end; ++j) fn(entries[j]);
      }
    }
  }

 private:
  std::span<const std::uint64_t> key_;
  const std::vector<bool>& listed_;
  std::array<std::vector<std::uint32_t>, 4>& count_;
  std::array<std::vector<std::uint32_t>, 4> start_, at_;
  std::array<std::vector<Entry>, 4> entries_;
};

// The members a table's probe by `plan` meets within `reach` bits of `key`, appended to
// `out`; compiled apart so that the distances use the popcount instruction where there is one.
ZEPH_POPCOUNT_CLONES void members_within(const ChunkTable& table, std::uint64_t key,
                                         const Plan& plan, std::uint32_t reach,
                                         std::vector<std::uint32_t>& out) {
  table.probe(key, plan, [&](const ChunkTable::Entry& e) {
    if (hamming(key, e.key) <= reach) out.push_back(e.member);
  });
}

// The same through the chains, whose members' hashes are `keys`.
ZEPH_POPCOUNT_CLONES void members_within(const ChunkChains& chains,
                                         std::span<const std::uint64_t> keys, std::uint64_t key,
                                         const Plan& plan, std::uint32_t reach,
                                         std::vector<std::uint32_t>& out) {
  chains.probe(key, plan, [&](std::uint32_t k) {
    if (hamming(key, keys[k]) <= reach) out.push_back(k);
  });
}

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
// around it touches.
class LowBandGrid {
 public:
  void add(const LowBands& bands, std::uint32_t k) {
    auto& cell = cells_[key(cell_of(bands))];  // the map's nodes stay put as it grows
    if (where_.size() <= k) where_.resize(k + 1);
    where_[k] = {&cell, static_cast<std::uint32_t>(cell.size())};
    cell.push_back(k);
  }
  // A placed member leaves its cell, the cell's last taking its place.
  void remove(std::uint32_t k) {
    if (k >= where_.size() || !where_[k].cell) return;
    auto& cell = *where_[k].cell;
    const auto last = cell.back();
    cell[where_[k].at] = last;
    where_[last].at = where_[k].at;
    cell.pop_back();
    where_[k].cell = nullptr;
  }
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
        for (const auto k : it->second) fn(k);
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
  struct Where {
    std::vector<std::uint32_t>* cell = nullptr;
    std::uint32_t at = 0;
  };
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
  std::vector<Where> where_;
};

// Lists shorter than this many unplaced members are scanned member by member with the same
// tests: cheaper than the 2,517 + 3 x 697 chain heads of a pHash probe.
constexpr std::size_t kScanMax = 4096;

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
        grid.add(*bands[k], static_cast<std::uint32_t>(k));
      }

  // Beyond the scan, a kept photo walks either the pHash chains within 16 bits (with the
  // members without a pHash and the signature grid), or else the chains of the members
  // within the threshold's distance: every verified pair lies that close in its dHashes, or
  // (both detailed) in its pHashes. Near-uniform pictures crowd a few dHash values and take
  // the first; detailed ones the second, which skips a chunk that most members share.
  const bool tables = n > scan_max;
  using Keys = std::span<const std::uint64_t>;
  if (tables && heads.dhash_count[0].empty())
    for (unsigned b = 0; b < 4; ++b) {
      heads.dhash_count[b].assign(65536, 0);
      heads.phash_count[b].assign(65536, 0);
    }
  ChunkChains phash_chains(tables ? Keys(phash) : Keys(), has_phash, heads.head);
  std::vector<bool> all(n, true);
  ChunkTable dhash_table(tables ? Keys(dhash) : Keys(), all, heads.dhash_count);
  ChunkTable phash_table(tables ? Keys(phash) : Keys(), has_phash, heads.phash_count);
  // Chunks 5, 4, 4 and 4 bits off sum to more than 16: one chunk lies within its radius.
  const Plan within_16 = reach_plan(kVerifiedPhashMax, 4);
  const std::size_t phash_heads = plan_probes(within_16);
  const std::uint32_t reach = data.max_distance;
  const Plan reach_all = reach_plan(reach, 4);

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
      phash_chains.remove(k);
      dhash_table.remove(k);
      phash_table.remove(k);
    }
    if (prev[k] != kNone)
      next[prev[k]] = next[k];
    else
      first_unplaced = next[k];
    if (next[k] != kNone) prev[next[k]] = prev[k];
  };

  std::vector<std::uint32_t> tested_by(n, kNone);  // a member met twice is tested once
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::uint32_t> joined, near;
  for (std::size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
    place(i);
    const std::uint64_t kept = ordered[i];
    joined.clear();
    auto consider = [&](std::uint32_t k) {
      if (placed[k] || tested_by[k] == i) return;
      tested_by[k] = static_cast<std::uint32_t>(i);
      if (data.verified(kept, ordered[k])) joined.push_back(k);
    };
    // Whether the signature test alone could verify the pair.
    auto close_enough = [&](std::uint32_t k) {
      return (flat[i] || flat[k]) && bands[i] && bands[k] && low_bands_within(*bands[i], *bands[k]);
    };
    // The plan of the reach tables for one hash: every chunk, or all but the one whose own
    // value most members share; its walk, past `limit` limit + 1.
    auto plan_for = [&](const ChunkTable& chains, std::uint64_t key, std::size_t limit) {
      std::pair<Plan, std::size_t> best{reach_all, chains.reach(key, reach_all, limit)};
      unsigned crowded = 0;
      for (unsigned c = 1; c < 4; ++c)
        if (chains.exact(key, c) > chains.exact(key, crowded)) crowded = c;
      if (2 * chains.exact(key, crowded) > best.second || best.second > limit) {
        const Plan skip = reach_plan(reach, crowded);
        if (const auto walk = chains.reach(key, skip, std::min(limit, best.second));
            walk < best.second)
          best = {skip, walk};
      }
      return best;
    };
    const bool by_phash = has_phash[i] && !flat[i];
    // The members of either table within reach of the kept photo's hash of that table.
    auto walk_reach = [&](const Plan& dplan, const Plan& pplan) {
      near.clear();
      members_within(dhash_table, dhash[i], dplan, reach, near);
      if (by_phash) members_within(phash_table, phash[i], pplan, reach, near);
      for (const auto k : near) consider(k);
    };
    // The reach tables, when they walk less than the other way (or are asked for).
    auto walked_reach = [&] {
      if (choice == TableChoice::Phash) return false;
      // Without a pHash the other way is a walk over every unplaced member.
      // The pHash chains: their heads, a spread share of the members, and the members of the
      // kept photo's own chunk values, where most members may share one.
      std::size_t other = unplaced;
      if (has_phash[i]) {
        other = phash_heads + unplaced * phash_heads / 65536 + no_phash.size();
        for (unsigned c = 0; c < 4; ++c) other += phash_table.exact(phash[i], c);
      }
      const std::size_t limit = choice == TableChoice::Reach ? SIZE_MAX - 1 : other;
      const auto [dplan, dwalk] = plan_for(dhash_table, dhash[i], limit);
      std::pair<Plan, std::size_t> p{reach_all, 0};
      if (by_phash && dwalk <= limit) p = plan_for(phash_table, phash[i], limit - dwalk);
      const std::size_t cost =
          dwalk + p.second + plan_probes(dplan) + (by_phash ? plan_probes(p.first) : 0);
      if (choice != TableChoice::Reach && cost >= other) return false;
      walk_reach(dplan, p.first);
      return true;
    };
    if (unplaced <= scan_max) {
      for (auto k = first_unplaced; k != kNone; k = next[k])
        if (!has_phash[i] || !has_phash[k] || hamming(phash[i], phash[k]) <= kVerifiedPhashMax ||
            close_enough(k))
          consider(k);
    } else if (walked_reach()) {
      // done
    } else if (!has_phash[i]) {
      for (auto k = first_unplaced; k != kNone; k = next[k]) consider(k);
    } else {
      near.clear();
      members_within(phash_chains, phash, phash[i], within_16, kVerifiedPhashMax, near);
      for (const auto k : near) consider(k);
      for (const auto k : no_phash) consider(k);
      if (bands[i])
        grid.near(*bands[i], [&](std::uint32_t k) {
          if (close_enough(k)) consider(k);
        });
    }
    std::sort(joined.begin(), joined.end());
    std::vector<std::uint64_t> group{kept};
    for (const auto k : joined) {
      place(k);
      group.push_back(ordered[k]);
    }
    out.push_back(std::move(group));
  }
  return out;
}

BandHeads::BandHeads() {
  for (auto& h : head) h.assign(65536, kNone);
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
