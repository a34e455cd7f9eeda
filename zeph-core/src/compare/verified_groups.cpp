#include "compare/verified_groups.h"

#include <algorithm>
#include <array>

#include "compare/hamming.h"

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

// The members not yet placed, listed per band and band value in doubly linked chains, so that
// a placed member leaves every chain at once and later probes never walk past it.
class BandChains {
 public:
  BandChains(std::span<const std::uint64_t> ordered, const std::vector<std::uint64_t>& dhashes,
             BandHeads& heads)
      : n_(ordered.size()), head_(heads.head) {
    for (unsigned b = 0; b < 4; ++b) {
      next_[b].assign(n_, kNone);
      prev_[b].assign(n_, kNone);
      key_[b].resize(n_);
    }
    // Inserted from the back, so every chain runs in member order.
    for (std::size_t k = n_; k-- > 0;) {
      const std::uint64_t d = dhashes[ordered[k]];
      for (unsigned b = 0; b < 4; ++b) {
        const auto key = band_value(d, b);
        key_[b][k] = key;
        const auto first = head_[b][key];
        next_[b][k] = first;
        if (first != kNone) prev_[b][first] = static_cast<std::uint32_t>(k);
        head_[b][key] = static_cast<std::uint32_t>(k);
      }
    }
  }
  // Leaves the heads clear for the next list.
  ~BandChains() {
    for (unsigned b = 0; b < 4; ++b)
      for (const auto key : key_[b]) head_[b][key] = kNone;
  }
  BandChains(const BandChains&) = delete;
  BandChains& operator=(const BandChains&) = delete;

  void remove(std::size_t k) {
    for (unsigned b = 0; b < 4; ++b) {
      const auto p = prev_[b][k], q = next_[b][k];
      if (p != kNone)
        next_[b][p] = q;
      else
        head_[b][key_[b][k]] = q;
      if (q != kNone) prev_[b][q] = p;
    }
  }

  // fn(position) for every member in a chain the band probe of `d` visits.
  template <class Fn>
  void probe(std::uint64_t d, Fn&& fn) const {
    for (unsigned b = 0; b < 4; ++b) {
      const auto key = band_value(d, b);
      for (const std::uint16_t m : kProbeMasks)
        for (auto k = head_[b][key ^ m]; k != kNone; k = next_[b][k]) fn(k);
    }
  }

 private:
  std::size_t n_;
  std::array<std::vector<std::uint32_t>, 4>& head_;
  std::array<std::vector<std::uint32_t>, 4> next_, prev_;
  std::array<std::vector<std::uint16_t>, 4> key_;
};

ZEPH_POPCOUNT_CLONES std::vector<std::vector<std::uint64_t>> banded_groups(
    std::span<const std::uint64_t> ordered, const VerifyData& data, BandHeads& heads) {
  const std::size_t n = ordered.size();
  BandChains chains(ordered, *data.dhashes, heads);
  std::vector<bool> placed(n, false);
  std::vector<std::uint32_t> tested_by(n, kNone);  // a member met in several bands is tested once
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::uint32_t> joined;
  for (std::size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
    placed[i] = true;
    chains.remove(i);
    const std::uint64_t kept = ordered[i];
    joined.clear();
    chains.probe((*data.dhashes)[kept], [&](std::uint32_t k) {
      if (tested_by[k] == i) return;
      tested_by[k] = static_cast<std::uint32_t>(i);
      if (data.verified(kept, ordered[k])) joined.push_back(k);
    });
    std::sort(joined.begin(), joined.end());
    std::vector<std::uint64_t> group{kept};
    for (const auto k : joined) {
      placed[k] = true;
      chains.remove(k);
      group.push_back(ordered[k]);
    }
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace

BandHeads::BandHeads() {
  for (auto& h : head) h.assign(65536, kNone);
}

std::vector<std::vector<std::uint64_t>> verified_groups(std::span<const std::uint64_t> ordered,
                                                        const VerifyData& data, BandHeads* heads) {
  if (ordered.size() <= kDirectMax) return direct_groups(ordered, data);
  if (heads) return banded_groups(ordered, data, *heads);
  BandHeads own;
  return banded_groups(ordered, data, own);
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
