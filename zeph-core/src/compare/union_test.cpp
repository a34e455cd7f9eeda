#include "compare/union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "compare/group.h"
#include "compare/verified_groups.h"
#include "testing/grouping_reference.h"
#include "testing/log_capture.h"

namespace zeph_core::compare {
namespace {

using model::PhotoFile;

struct Member {
  std::uint64_t size;
  std::optional<std::string> time;
  std::uint64_t dhash;
};

// A detailed dHash (as many set as clear bits); the members' dHashes differ from it by theirs.
constexpr std::uint64_t kB = 0x0F0F'0F0F'0F0F'0F0Full;

// All members joined under node 0; returns the groups as lists of photo indices (by path).
std::vector<std::vector<int>> run(const std::vector<Member>& members,
                                  std::uint8_t mode = kPickByIndex, std::uint32_t auto_mark = 0,
                                  std::vector<model::PhaseTiming>* profiling = nullptr,
                                  std::vector<bool>* marks = nullptr, PhashMap phashes = {}) {
  std::vector<PhotoFile> photos;
  std::vector<HashEntry> hashes;
  std::vector<std::uint64_t> parents;
  for (std::size_t i = 0; i < members.size(); ++i) {
    PhotoFile p;
    p.path = std::to_string(i);
    p.size = members[i].size;
    p.captured_at = members[i].time;
    photos.push_back(p);
    hashes.push_back({i, kB ^ members[i].dhash});
    parents.push_back(0);
  }
  UnionInput in{photos, hashes, &phashes, &parents, mode, auto_mark, profiling};
  std::vector<std::vector<int>> out;
  for (const auto& g : groups_from_union(in)) {
    out.emplace_back();
    for (const auto& p : g.photos) out.back().push_back(std::stoi(p.path));
    if (marks) marks->push_back(g.auto_marked);
  }
  return out;
}

std::string at(int hour, int minute = 0) {
  return fmt::format("2024:01:01 {:02}:{:02}:00", hour, minute);
}
constexpr std::uint64_t kFar = 0xFFFF'FFFF'0000'0000ull;  // 32 bits from 0

TEST(GroupsFromUnion, TwoPhotoTimeRule) {
  EXPECT_EQ(run({{10, at(0), 0}, {10, at(2), 0}}).size(), 1u);  // 7200 s
  EXPECT_EQ(run({{10, "2024:01:01 00:00:00", 0}, {10, "2024:01:01 02:00:01", 0}}).size(), 0u);
  // The time rule proposes the pair; its photos are still verified against each other.
  EXPECT_EQ(run({{10, at(0), 0}, {10, at(0), kFar}}).size(), 0u);
}

// A pair that is not timed on both sides has no session to vouch for it: its photos form a
// group when verified against each other, within the distance of the user's threshold.
TEST(GroupsFromUnion, UntimedPairsFormAGroupWhenVerified) {
  const std::vector<std::pair<std::vector<Member>, std::size_t>> cases = {
      {{{10, at(0), 0}, {10, std::nullopt, kFar}}, 0},
      {{{10, std::nullopt, 0}, {10, std::nullopt, 0x7FF}}, 0},  // 11 bits
      {{{10, std::nullopt, 0}, {10, std::nullopt, 0x3FF}}, 1},  // 10 bits
      {{{10, "2024:01:01 00:00:00", 0}, {10, std::nullopt, 0x3}}, 1},
  };
  for (const auto& [members, groups] : cases) EXPECT_EQ(run(members).size(), groups);
}

// The chaining guard and the time split propose; every group holds only members verified
// against its first.
TEST(GroupsFromUnion, ChainingGuardAndTimeSplit) {
  // All within 18, days apart: proposed whole, the member 18 bits away stays out.
  EXPECT_EQ(run({{1, "2024:01:01 00:00:00", 0},
                 {1, "2024:01:05 00:00:00", 0x3FFFF},
                 {1, std::nullopt, 0x7}}),
            (std::vector<std::vector<int>>{{0, 2}}));
  // Chained, all timed, one run: proposed whole in bucket order.
  EXPECT_EQ(run({{1, at(1), 0}, {1, at(0), kFar}, {1, at(1, 30), 0}}, 99),
            (std::vector<std::vector<int>>{{0, 2}}));
  // 5 members, 2 timed: proposed whole.
  EXPECT_EQ(run({{1, at(0), 0},
                 {1, at(5), 0},
                 {1, std::nullopt, kFar},
                 {1, std::nullopt, kFar},
                 {1, std::nullopt, 0}}),
            (std::vector<std::vector<int>>{{0, 1, 4}, {2, 3}}));
  // 4 members, 2 timed within a run: the run, then the rest; neither pair is alike.
  EXPECT_TRUE(
      run({{1, at(1), 0}, {1, at(0), kFar}, {1, std::nullopt, kFar}, {1, std::nullopt, 0}}, 99)
          .empty());
  // No two timed within two hours: a run of one member is dropped; the rest is proposed.
  EXPECT_EQ(run({{5, at(0), 0}, {9, at(5), kFar}, {1, at(10), 0}, {1, std::nullopt, 0}}, 99),
            (std::vector<std::vector<int>>{{0, 2, 3}}));
}

// Untimed look-alikes are split around the kept photo; mostly timed ones as well: a session
// proposes them, it does not vouch for each member.
TEST(GroupsFromUnion, ChainedLookAlikesAreSplitAroundTheKeptPhoto) {
  const std::uint64_t a = 0, b = 0x1F, c = 0x7FF;  // a-b 5, b-c 6, a-c 11
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::vector<std::vector<int>> want;
  };
  const Case cases[] = {
      {"untimed", {{3, std::nullopt, a}, {2, std::nullopt, b}, {1, std::nullopt, c}}, {{0, 1}}},
      {"one timed", {{3, at(0), a}, {2, std::nullopt, b}, {1, std::nullopt, c}}, {{0, 1}}},
      {"mostly timed", {{3, at(0), a}, {2, at(9), b}, {1, std::nullopt, c}}, {{0, 1}}},
      {"untimed, all near the first",
       {{3, std::nullopt, a}, {2, std::nullopt, b}, {1, std::nullopt, 0x3}},
       {{0, 1, 2}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(run(k.members), k.want);
  }
  // Kept by size, the middle photo is kept: both others are verified against it.
  EXPECT_EQ(run({{1, std::nullopt, a}, {3, std::nullopt, b}, {2, std::nullopt, c}}, kPickBySize),
            (std::vector<std::vector<int>>{{1, 2, 0}}));
}

// Verified: within the threshold's reach where the band probe meets it (dHash within its
// distance, or within 18 where the pHashes are), no colour or pHash veto, and the tight test:
// pHash within 16, or close signatures where a side is flat.
TEST(VerifiedGroups, WhatAVerifiedCopyIs) {
  // A ramp of mean grey; lifted (a brighter copy), with a bright block over a quarter
  // (another picture), or with 16 cells a little brighter (0.2 away: a look-alike).
  enum Grid { kNone, kCopy, kNear, kFar };
  auto flat = [](int lift, bool block, bool bump = false) {
    cache::PictureSignature g;
    for (int i = 0; i < 256; ++i)
      g.v[i] = static_cast<std::uint8_t>(
          block && i < 64 ? 250 : 40 + 10 * (i % 16) + lift + (bump && i < 16 ? 40 : 0));
    return g;
  };
  struct Case {
    const char* name;
    std::uint64_t a, b;   // dHashes
    std::uint64_t pb;     // pHash of b (a's is 0)
    std::uint8_t colour;  // of b (a's is 100 throughout)
    Grid signatures;      // a ramp for a; for b none, its brighter copy, or a look-alike
    bool verified;
  };
  const Case cases[] = {
      {"10 bits", kB, kB ^ 0x3FF, 0, 100, kNone, true},
      {"11 bits, pHash 11", kB, kB ^ 0x7FF, 0x7FF, 100, kNone, false},
      {"11 bits, pHash 10 (a crop)", kB, kB ^ 0x7FF, 0x3FF, 100, kNone, true},
      {"18 bits, pHash 10", kB, kB ^ 0x3'FFFF, 0x3FF, 100, kNone, true},
      {"19 bits, pHash 0", kB, kB ^ 0x7'FFFF, 0, 100, kNone, false},
      {"flat, 11 bits, pHash 0", 0, 0x7FF, 0, 100, kCopy, false},
      {"12 bits, 3 in every band", kB, kB ^ 0x0007'0007'0007'0007ull, 0, 100, kNone, false},
      {"pHash 16", kB, kB ^ 0x1, 0xFFFF, 100, kNone, true},
      {"pHash 17", kB, kB ^ 0x1, 0x1FFFF, 100, kNone, false},
      {"equal dHash, pHash 17", kB, kB, 0x1FFFF, 100, kNone, false},
      {"colours 99 apart", kB, kB, 0, 133, kNone, false},
      {"flat, no signatures", 0, 0x3, 0, 100, kNone, false},
      {"flat, close signatures, pHash far", 0, 0x3, ~0ull >> 20, 100, kCopy, true},
      {"flat, signatures 0.2 apart, pHash 17", 0, 0x3, 0x1FFFF, 100, kNear, false},
      {"flat, signatures 0.2 apart, pHash 16", 0, 0x3, 0xFFFF, 100, kNear, true},
      {"flat beside detailed, close signatures", 0x7FFF, 0xFFFF, 0, 100, kCopy, true},
      {"flat, close signatures, colours 33 apart", 0, 0x3, 0, 111, kCopy, false},
      {"detailed, colours 33 apart", kB, kB ^ 0x1, 0, 111, kNone, true},
      {"little texture, signatures far", 0x7F'FFFF, 0x3F'FFFF, 0, 100, kFar, false},
      {"little texture, signatures close", 0x7F'FFFF, 0x3F'FFFF, 0, 100, kCopy, true},
      {"detailed, signatures far", kB, kB ^ 0x1, 0, 100, kFar, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> d = {c.a, c.b};
    const PhashMap ph = {0, c.pb};
    cache::AvgColors ca, cb;
    ca.v.fill(100);
    cb.v.fill(c.colour);
    const ColourMap colours = {ca, cb};
    SignatureMap grids;
    if (c.signatures != kNone) {
      grids.set(0, flat(0, false));
      grids.set(1,
                flat(c.signatures == kCopy ? 25 : 0, c.signatures == kFar, c.signatures == kNear));
    }
    const VerifyData data{&d, &ph, &colours, &grids, 10};
    EXPECT_EQ(data.verified(0, 1), c.verified);
    EXPECT_EQ(data.verified(1, 0), c.verified);
    if (c.signatures != kNone && c.signatures != kFar && c.verified) {
      grids.set(1, flat(0, true));  // another picture
      EXPECT_FALSE(data.verified(0, 1));
    }
  }
}

// Each photo not yet placed keeps a group of those verified against it, never a chain:
// 2 is 6 bits from 1 but 12 from 0.
TEST(VerifiedGroups, JoinAroundTheKeptPhotoOnly) {
  const std::vector<std::uint64_t> d = {kB, kB ^ 0x3F, kB ^ 0xFFF, kB ^ 0x7};
  const VerifyData data{&d, nullptr, nullptr, nullptr, 10};
  struct Case {
    std::vector<std::uint64_t> order;
    std::vector<std::vector<std::uint64_t>> want;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {{0, 1, 3}, {2}}},
      {{1, 2, 3}, {{1, 2, 3}}},
      {{2, 0, 3}, {{2, 3}, {0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(verified_groups(c.order, data), c.want);
  std::vector<std::uint64_t> group = {2, 0, 3, 1};
  EXPECT_EQ(take_unverified(group, data), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(group, (std::vector<std::uint64_t>{2, 3, 1}));
}

// Long lists are probed through band tables; the groups are those of the plain rule.
TEST(VerifiedGroups, LongListsMatchThePlainRule) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 49 + rng() % 300;
    std::vector<std::uint64_t> d(n), order(n);
    PhashMap ph(n);
    zeph_testing::ReferenceHashes ref;
    const std::uint64_t bases[] = {kB, kB ^ 0xFFFF'0000'0000'0000ull, 0x3};
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = bases[rng() % 3];
      for (int k = static_cast<int>(rng() % 12); k > 0; --k) d[i] ^= 1ull << (rng() % 64);
      ph[i] = rng() % 2 ? 0 : (rng() & 0x3FFFF);
      order[i] = i;
      ref.dhash[i] = d[i];
      ref.phash[i] = *ph[i];
    }
    std::shuffle(order.begin(), order.end(), rng);
    const VerifyData data{&d, &ph, nullptr, nullptr, 10};
    auto got = verified_groups(order, data);
    std::erase_if(got, [](const auto& g) { return g.size() < 2; });
    EXPECT_EQ(got, zeph_testing::reference_verified_groups(order, ref));
  }
}

// A near-uniform grid: a level with smooth shading (a few low-frequency waves of the given
// amplitudes, in grey levels) and rounding.
cache::PictureSignature shaded(int level, const std::array<double, 4>& waves) {
  cache::PictureSignature g;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const double v = level + waves[0] * std::cos(0.2 * x) + waves[1] * std::cos(0.2 * y) +
                       waves[2] * std::cos(0.4 * x + 0.3 * y) +
                       waves[3] * std::sin(0.5 * x * y / 16);
      g.v[y * 16 + x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
    }
  return g;
}

// Every way through the tables (lists below `scan_max` unplaced members scanned member by
// member) gives `want`, the plain rule's groups.
void expect_every_table_gives(const std::vector<std::uint64_t>& order, const VerifyData& data,
                              BandHeads& heads, const std::vector<std::vector<std::uint64_t>>& want,
                              std::size_t scan_max = 0) {
  for (const auto choice : {TableChoice::Cheaper, TableChoice::Phash, TableChoice::Reach}) {
    auto got = verified_groups_indexed(order, data, heads, scan_max, choice);
    std::erase_if(got, [](const auto& g) { return g.size() < 2; });
    EXPECT_EQ(got, want) << "scan below " << scan_max << ", tables " << static_cast<int>(choice);
  }
}

// Through the pHash and signature tables, or the tables of the threshold's distance, a kept
// photo finds every member verified against it in lists of the given dHashes: near and far
// pHashes, missing pHashes, shaded signatures with near copies among them, give the plain
// rule's groups.
template <class DrawDhash>
void expect_tables_find_every_verified_member(std::uint32_t seed, DrawDhash draw_dhash) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  BandHeads heads;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 60 + rng() % 140;
    std::vector<std::uint64_t> d(n), order(n);
    PhashMap ph(n);
    ColourMap colours(n);
    SignatureMap signatures;
    zeph_testing::ReferenceHashes ref;
    std::normal_distribution<double> wave(0.0, 3.0), nudge(0.0, 0.4);
    std::array<std::array<double, 4>, 3> families;
    for (auto& f : families)
      for (auto& w : f) w = wave(rng);
    const std::uint64_t phash_base = rng();
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = draw_dhash(rng);
      if (rng() % 10 != 0) {
        ph[i] = rng() % 2 ? phash_base : rng();
        for (int k = static_cast<int>(rng() % 24); k > 0; --k) *ph[i] ^= 1ull << (rng() % 64);
        ref.phash[i] = *ph[i];
      }
      cache::AvgColors c;
      c.v.fill(rng() % 4 == 0 ? 125 : 100);
      colours[i] = c;
      ref.colours[i] = c;
      if (rng() % 7 != 0) {
        auto w = families[rng() % 3];
        const bool copy = rng() % 2;
        for (auto& x : w) x = copy ? x + nudge(rng) : wave(rng);
        const auto g = shaded(30 + static_cast<int>(rng() % 3), w);
        signatures.set(i, g);
        ref.signature[i] = g;
      }
      ref.dhash[i] = d[i];
      order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    const VerifyData data{&d, &ph, &colours, &signatures, 10};
    const auto want = zeph_testing::reference_verified_groups(order, ref);
    for (const std::size_t scan_max : {std::size_t{0}, std::size_t{1} << 20})
      expect_every_table_gives(order, data, heads, want, scan_max);
  }
}

// Flat and detailed pictures far apart.
TEST(VerifiedGroups, TablesFindEveryVerifiedMember) {
  expect_tables_find_every_verified_member(977, [](std::mt19937_64& rng) -> std::uint64_t {
    return rng() % 5 < 3 ? (rng() % 2 ? 0 : 1ull << (rng() % 64)) : kB ^ (rng() & 0x7);
  });
}

// dHashes at the edge of flat (15 or 16 set bits), so that a flat photo and a detailed one
// lie within reach: the signature alone verifies them where either side is flat.
TEST(VerifiedGroups, TablesFindEveryVerifiedMemberWhereOneSideIsFlat) {
  expect_tables_find_every_verified_member(1213, [](std::mt19937_64& rng) -> std::uint64_t {
    const std::uint64_t sixteen = 0xFFFF;
    switch (rng() % 3) {
      case 0:
        return sixteen & ~(1ull << (rng() % 16));
      case 1:
        return sixteen;
      default:
        return sixteen | 1ull << (16 + rng() % 48);
    }
  });
}

// Detailed pictures of little texture, most with one 16-bit chunk of their hashes clear (so
// that chunk's chains hold nearly all of them), others spread, and near copies of both:
// every way through the tables gives the plain rule's groups.
TEST(VerifiedGroups, TablesFindEveryVerifiedMemberWhereAChunkIsShared) {
  const std::uint32_t seed = 4231;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  BandHeads heads;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 200 + rng() % 300;
    std::vector<std::uint64_t> d(n), order(n);
    PhashMap ph(n);
    zeph_testing::ReferenceHashes ref;
    const unsigned shared = rng() % 4;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t h = rng();
      if (i > 0 && rng() % 3 == 0) {  // a near copy of an earlier one
        h = d[rng() % i];
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) h ^= 1ull << (rng() % 64);
      } else if (i > 0 && rng() % 3 == 0) {
        // A copy at the threshold's distance, its 9 or 10 bits spread over the chunks not
        // shared: within reach, though no chunk lies within 2 bits.
        h = d[rng() % i];
        const unsigned wider = rng() % 4;
        for (unsigned c = 0; c < 4; ++c) {
          if (c == shared) continue;
          std::uint64_t flips = 0;
          while (std::popcount(flips) < (c == wider ? 4 : 3))
            flips |= 1ull << (16 * c + rng() % 16);
          h ^= flips;
        }
      } else if (rng() % 5 != 0) {
        h &= ~(0xFFFFull << (16 * shared));
      }
      d[i] = h;
      ph[i] = rng() % 4 == 0 ? h ^ (rng() & 0xFF'0000'00FFull) : h;
      order[i] = i;
      ref.dhash[i] = d[i];
      ref.phash[i] = *ph[i];
    }
    std::shuffle(order.begin(), order.end(), rng);
    const VerifyData data{&d, &ph, nullptr, nullptr, 10};
    const auto want = zeph_testing::reference_verified_groups(order, ref);
    ASSERT_FALSE(want.empty());
    expect_every_table_gives(order, data, heads, want);
  }
}

// Lists long enough that the members sharing a blank band (at 0 or a few bits from it, in
// two bands) are parted off in the reach indexes, with near copies at the threshold's
// distance and the pHashes sharing the bands: every way through the tables gives the plain
// rule's groups.
TEST(VerifiedGroups, TablesFindEveryVerifiedMemberWhereManyShareABlankBand) {
  const std::uint32_t seed = 8087;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  BandHeads heads;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 2100 + rng() % 500;
    std::vector<std::uint64_t> d(n), order(n);
    PhashMap ph(n);
    zeph_testing::ReferenceHashes ref;
    const unsigned blank[] = {static_cast<unsigned>(rng() % 4), static_cast<unsigned>(rng() % 4)};
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t h = rng();
      if (i > 0 && rng() % 3 == 0) {  // a near copy of an earlier one, up to the threshold
        h = d[rng() % i];
        for (int k = static_cast<int>(rng() % 11); k > 0; --k) h ^= 1ull << (rng() % 64);
      } else if (rng() % 5 != 0) {
        const unsigned band = blank[rng() % 4 == 0 ? 1 : 0];
        h &= ~(0xFFFFull << (16 * band));
        for (int k = static_cast<int>(rng() % 8); k > 3; --k) h |= 1ull << (16 * band + rng() % 16);
      }
      d[i] = h;
      if (rng() % 8 != 0) {
        ph[i] = rng() % 3 == 0 ? h ^ (rng() & 0x0F00'0000'0000'00F1ull) : h;
        ref.phash[i] = *ph[i];
      }
      order[i] = i;
      ref.dhash[i] = d[i];
    }
    std::shuffle(order.begin(), order.end(), rng);
    const VerifyData data{&d, &ph, nullptr, nullptr, 10};
    const auto want = zeph_testing::reference_verified_groups(order, ref);
    ASSERT_GT(want.size(), 50u);
    expect_every_table_gives(order, data, heads, want);
  }
}

TEST(GroupsFromUnion, RunTieBreaks) {
  const std::vector<std::uint64_t> m = {0, 1, 2, 3};
  std::vector<PhotoFile> photos(4);
  const char* times[] = {"2024:01:01 00:00:00", "2024:01:01 00:10:00", "2024:01:01 05:00:00",
                         "2024:01:01 05:10:00"};
  for (int i = 0; i < 4; ++i) photos[i].captured_at = times[i], photos[i].size = 10;
  EXPECT_EQ(dominant_time_run(m, photos), (std::vector<std::uint64_t>{0, 1}));  // earlier
  photos[3].size = 11;
  EXPECT_EQ(dominant_time_run(m, photos), (std::vector<std::uint64_t>{2, 3}));  // larger file
}

TEST(GroupsFromUnion, PickModesAutoMarkProfilingAndOrder) {
  std::vector<model::PhaseTiming> prof;
  std::vector<bool> marks;
  EXPECT_EQ(run({{5, std::nullopt, 0}, {9, std::nullopt, 0x7}, {9, std::nullopt, 0}}, kPickBySize,
                3, &prof, &marks),
            (std::vector<std::vector<int>>{{1, 2, 0}}));
  EXPECT_EQ(marks, std::vector<bool>{true});
  ASSERT_EQ(prof.size(), 2u);
  EXPECT_EQ(prof[0].name, "group.output");
  EXPECT_EQ(prof[1].name, "group.auto_mark");
  marks.clear();
  run({{5, std::nullopt, 0}, {9, std::nullopt, 0xF}}, kPickByIndex, 3, nullptr, &marks);
  EXPECT_EQ(marks, std::vector<bool>{false});
  prof.clear();
  run({{5, std::nullopt, 0}, {9, std::nullopt, 0}}, 4, 0, &prof);
  ASSERT_EQ(prof.size(), 1u);
  EXPECT_EQ(prof[0].name, "group.strategy");
}

TEST(GroupsFromUnion, EmptyAndOrphansAndFinalOrder) {
  zeph_testing::LogCapture logs;
  std::vector<PhotoFile> photos(3);
  for (int i = 0; i < 3; ++i) photos[i].size = 10 * (i + 1), photos[i].path = std::to_string(i);
  std::vector<HashEntry> hashes = {{0, kB}, {1, kB}, {7, kB}, {2, kB}};
  std::vector<std::uint64_t> parents = {0, 0, 0, 3};
  std::vector<std::string> ticks;
  ProgressFn fn = [&](std::string_view s, std::uint64_t d, std::uint64_t t, std::uint64_t e) {
    ticks.push_back(fmt::format("{} {} {} {}", s, d, t, e));
  };
  UnionInput in{photos, hashes, nullptr, &parents, kPickByIndex, 0, nullptr, &fn, 4};
  auto groups = groups_from_union(in);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(ticks, std::vector<std::string>{"cluster 4 4 20"});
  EXPECT_TRUE(logs.contains(
      "groups_from_union: filtered 1 orphan photo indices (photos len 3, hashed len 4) — "
      "union/cluster misalignment"));
  EXPECT_TRUE(logs.contains("grouping done: 1 groups"));
  UnionInput empty{photos, {}, nullptr, &parents, kPickByIndex, 0, nullptr, &fn, 0};
  EXPECT_TRUE(groups_from_union(empty).empty());
  EXPECT_EQ(ticks.back(), "cluster 0 0 0");
}

}  // namespace
}  // namespace zeph_core::compare
