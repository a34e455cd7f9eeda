#include "compare/key_table.h"

#include <algorithm>
#include <array>
#include <random>

#include <gtest/gtest.h>

namespace zeph_core::compare {
namespace {

TEST(FewBitMasks, RankAndTheValuesBelowAWidth) {
  for (std::size_t i = 0; i < kFewBitMasks.size(); ++i)
    EXPECT_EQ(few_bit_rank(kFewBitMasks[i]), i) << kFewBitMasks[i];
  for (unsigned width = 1; width <= 16; ++width)
    for (unsigned bits = 0; bits <= 3; ++bits) {
      std::vector<std::pair<std::uint32_t, unsigned>> got, want;
      for_masks_within(width, bits, [&](std::uint32_t m, unsigned k) { got.emplace_back(m, k); });
      for (const auto m : kFewBitMasks)
        if (m < (1u << width) && static_cast<unsigned>(std::popcount(m)) <= bits)
          want.emplace_back(m, std::popcount(m));
      EXPECT_EQ(got, want) << width << " " << bits;
    }
}

// The chunks share no bit and cover the bits they split; what a table keeps beside a key is
// 32 of the others at most; a bit every hash shares is left out unless too few would be left.
TEST(KeyTable, ChunksSplitTheBitsThatSplitTheHashes) {
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> hashes(5000);
  for (auto& h : hashes) h = rng() & ~0xFFFF'0000ull;
  auto hash_of = [&](std::uint32_t k) { return hashes[k]; };
  const auto n = static_cast<std::uint32_t>(hashes.size());
  EXPECT_EQ(splitting_bits(n, ~std::uint64_t{0}, hash_of), ~0xFFFF'0000ull);
  EXPECT_EQ(splitting_bits(n, 0xFFFF'FFFFull, hash_of), 0xFFFF'FFFFull);  // 16 split: too few
  for (const std::uint64_t bits :
       std::array<std::uint64_t, 3>{~0xFFFF'0000ull, ~0ull, 0xFFFF'FFFF'FF00ull})
    for (std::uint32_t distance = 0; distance <= 11; ++distance)
      for (const std::uint32_t size : {100u, 10'000u, 1'000'000u}) {
        const auto chunks = split_into_chunks(bits, size, distance);
        ASSERT_GE(chunks.size(), 3u);
        std::uint64_t seen = 0;
        for (const auto& c : chunks) {
          EXPECT_EQ(c.key & seen, 0u);
          seen |= c.key;
          EXPECT_LE(c.width(), 16u);
          EXPECT_GE(c.width(), 1u);
          EXPECT_EQ(c.other & ~(bits & ~c.key), 0u);
          EXPECT_LE(std::popcount(c.other), 32);
        }
        EXPECT_EQ(seen, bits);
        EXPECT_LE(chunk_radius(distance, static_cast<unsigned>(chunks.size()), 0), 3);
      }
}

// A probe meets, once each, every hash within its distance: the hashes of one group differ
// from its first in few bits anywhere, and most share a blank piece; groups of every size
// meet the probes of their own members and of hashes a few bits off.
TEST(KeyTable, MeetsEveryHashWithinTheDistanceOnce) {
  std::mt19937_64 rng(11);
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint64_t> firsts;
  while (hashes.size() < 20'000) {
    std::uint64_t first = rng();
    if (rng() % 4) first &= ~0xFFFF'0000'0000ull;
    firsts.push_back(first);
    for (auto k = rng() % 40; k > 0; --k) {
      std::uint64_t h = first;
      for (auto b = rng() % 14; b > 0; --b) h ^= std::uint64_t{1} << (rng() % 64);
      hashes.push_back(h);
    }
  }
  const auto n = static_cast<std::uint32_t>(hashes.size());
  auto hash_of = [&](std::uint32_t k) { return hashes[k]; };
  for (const std::uint32_t planned : {2u, 7u, 10u, 11u}) {
    const auto chunks =
        split_into_chunks(splitting_bits(n, ~std::uint64_t{0}, hash_of), n, planned);
    std::vector<KeyTable> tables(chunks.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) tables[c].build(chunks[c], n, hash_of);
    for (std::size_t i = 0; i < 400; ++i) {
      // Tables planned for a distance are also probed within less (down to exact matches),
      // where the last tables need not be read at all.
      const std::uint32_t distance = planned - std::min<std::uint32_t>(planned, 3 * (i % 4));
      std::uint64_t h = i % 2 ? hashes[rng() % n] : firsts[rng() % firsts.size()];
      for (auto b = rng() % 6; b > 0; --b) h ^= std::uint64_t{1} << (rng() % 64);
      std::vector<std::uint32_t> met, want;
      meet_in_tables(tables, h, distance, hash_of, [&](std::uint32_t k, std::uint64_t x) {
        EXPECT_EQ(x, hashes[k] ^ h);
        if (static_cast<std::uint32_t>(std::popcount(x)) <= distance) met.push_back(k);
      });
      for (std::uint32_t k = 0; k < n; ++k)
        if (static_cast<std::uint32_t>(std::popcount(hashes[k] ^ h)) <= distance) want.push_back(k);
      std::sort(met.begin(), met.end());
      ASSERT_EQ(met, want) << "distance " << distance << " probe " << i;
    }
  }
}

}  // namespace
}  // namespace zeph_core::compare
