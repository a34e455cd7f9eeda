#include "compare/reach_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "compare/hamming.h"

namespace zeph_core::compare {
namespace {

// Hashes of which a share hold one band at 0, or within a few bits of it, beside spread ones
// and near copies of earlier ones.
std::vector<std::uint64_t> blank_band_hashes(std::mt19937_64& rng, std::size_t n,
                                             unsigned blank_bands) {
  std::vector<std::uint64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t h = rng();
    if (i > 0 && rng() % 5 == 0) {
      h = out[rng() % i];
      for (int k = static_cast<int>(rng() % 12); k > 0; --k) h ^= 1ull << (rng() % 64);
    } else if (blank_bands > 0 && rng() % 8 != 0) {
      const unsigned band = static_cast<unsigned>(rng() % blank_bands);
      h &= ~(0xFFFFull << (16 * band));
      if (rng() % 2 == 0)  // 1 to 5 bits off the blank value
        for (int k = static_cast<int>(1 + rng() % 5); k > 0; --k)
          h |= 1ull << (16 * band + rng() % 16);
    }
    out[i] = h;
  }
  return out;
}

struct Probe {
  std::uint64_t key;
  std::uint32_t reach;
};

// Keys near members, with their blank band a few bits off, and spread.
Probe probe_near(std::mt19937_64& rng, const std::vector<std::uint64_t>& hashes) {
  std::uint64_t key = rng() % 4 == 0 ? rng() : hashes[rng() % hashes.size()];
  for (int k = static_cast<int>(rng() % 14); k > 0; --k) key ^= 1ull << (rng() % 64);
  return {key, static_cast<std::uint32_t>(rng() % 17)};
}

// `bits` bits of `within`, drawn at random.
std::uint64_t bits_of(std::mt19937_64& rng, std::uint64_t within, int bits) {
  std::uint64_t out = 0;
  while (std::popcount(out) < std::min(bits, std::popcount(within)))
    out |= within & (1ull << (rng() % 64));
  return out;
}

// A key at the edge of a part's budget: past a member up to 3 bits from the band value by
// `e` more bits in that band, each further from the value, and by r bits elsewhere, the reach
// e + r.
Probe probe_past_centre(std::mt19937_64& rng, const std::vector<std::uint64_t>& hashes,
                        const std::vector<bool>& has, unsigned band, std::uint16_t value) {
  const std::uint64_t band_mask = 0xFFFFull << (16 * band);
  const auto off = [&](std::uint64_t h) {
    return std::popcount((h ^ (std::uint64_t{value} << (16 * band))) & band_mask);
  };
  const int wanted = static_cast<int>(rng() % 4);
  std::size_t m = rng() % hashes.size();
  for (int tries = 0; tries < 100000 && !(has[m] && off(hashes[m]) == wanted); ++tries)
    m = rng() % hashes.size();
  const std::uint64_t member = hashes[m];
  const int e = static_cast<int>(rng() % 6), r = static_cast<int>(rng() % (17 - e));
  const std::uint64_t away = ~(member ^ (std::uint64_t{value} << (16 * band))) & band_mask;
  const std::uint64_t key = member ^ bits_of(rng, away, e) ^ bits_of(rng, ~band_mask, r);
  return {key, static_cast<std::uint32_t>(hamming(key, member))};
}

// A walk meets every unplaced member within reach and no placed one or one without a hash,
// whatever the reach, as members leave; shared blank bands part the members off.
TEST(ReachIndex, WalksMeetEveryUnplacedMemberWithinReach) {
  struct Case {
    std::size_t n;
    unsigned blank_bands;  // bands 0 .. blank_bands-1 are blank in a share of the hashes
    std::size_t centres;   // at least this many band values part the members
  };
  const Case cases[] = {{300, 0, 0}, {4000, 1, 1}, {12000, 3, 3}, {20000, 2, 2}};
  std::mt19937_64 rng(61);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto hashes = blank_band_hashes(rng, c.n, c.blank_bands);
    std::vector<bool> has(c.n), unplaced(c.n);
    for (std::size_t k = 0; k < c.n; ++k) unplaced[k] = has[k] = rng() % 10 != 0;
    TableMemory memory;
    ReachIndex index(hashes, has, memory);
    EXPECT_GE(index.centres().size(), c.centres);
    std::vector<std::uint32_t> met;
    for (int round = 0; round < 300; ++round) {
      for (std::size_t k = 0; k < c.n / 600 + 1; ++k) {
        const auto leaving = rng() % c.n;
        index.remove(leaving);
        unplaced[leaving] = false;
      }
      const auto centres = index.centres();
      const auto [key, reach] =
          centres.empty() || round % 2 == 0
              ? probe_near(rng, hashes)
              : probe_past_centre(rng, hashes, has, centres[round / 2 % centres.size()].first,
                                  centres[round / 2 % centres.size()].second);
      met.clear();
      index.walk(index.query(key, reach), met);
      std::vector<bool> found(c.n, false);
      for (const auto k : met) {
        ASSERT_TRUE(unplaced[k]) << k;
        found[k] = true;
      }
      for (std::size_t k = 0; k < c.n; ++k) {
        if (unplaced[k] && hamming(key, hashes[k]) <= reach) {
          ASSERT_TRUE(found[k]) << "round " << round << " reach " << reach << " member " << k;
        }
      }
    }
  }
}

// Every plan's radii, one more each, sum past the reach over the chunks it reads (or read a
// chunk whole), so no key within reach differs from the key by more than the radius in all.
TEST(ReachIndex, PlansCoverTheReach) {
  for (const unsigned bits : {48u, 64u})
    for (const std::size_t members : {std::size_t{10}, std::size_t{5000}, std::size_t{1} << 22})
      for (std::uint32_t reach = 0; reach <= 16; ++reach) {
        const auto layout = layout_for(bits, members);
        unsigned sum = 0;
        for (unsigned j = 0; j < layout.chunks; ++j) sum += layout.width[j];
        ASSERT_EQ(sum, bits);
        for (unsigned skip = 0; skip <= layout.chunks; ++skip) {
          const auto plan = reach_plan(layout, reach, skip);
          unsigned covered = 0;
          bool whole = false;
          for (unsigned j = 0; j < layout.chunks; ++j) {
            if (j == skip) {
              EXPECT_LT(plan[j], 0);
            }
            covered += static_cast<unsigned>(plan[j] + 1);
            whole = whole || (plan[j] >= 0 && static_cast<unsigned>(plan[j]) >= layout.width[j]);
          }
          EXPECT_TRUE(whole || covered > reach) << bits << " " << members << " " << reach;
        }
      }
}

}  // namespace
}  // namespace zeph_core::compare
