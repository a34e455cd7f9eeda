#include "compare/dhash_ids.h"

#include <random>
#include <unordered_map>

#include <gtest/gtest.h>

namespace zeph_core::compare {
namespace {

// Every dHash keeps the id it came with, through the table's growth: 0 and all ones (flat
// pictures), dHashes a bit apart, and random ones; one never given has none.
TEST(DhashIds, KeepsTheFirstIdOfEachDhashThroughGrowth) {
  DhashIds ids;
  std::unordered_map<std::uint64_t, std::uint32_t> want;
  std::mt19937_64 rng(5);
  auto add = [&](std::uint64_t d) {
    const auto next = static_cast<std::uint32_t>(want.size());
    const auto [id, is_new] = ids.insert(d, next);
    const auto [it, fresh] = want.try_emplace(d, next);
    EXPECT_EQ(is_new, fresh);
    EXPECT_EQ(id, it->second);
  };
  add(0);
  add(~std::uint64_t{0});
  for (unsigned b = 0; b < 64; ++b) add(std::uint64_t{1} << b);
  for (int k = 0; k < 300'000; ++k) add(k % 3 ? rng() : want.begin()->first);
  EXPECT_EQ(ids.size(), want.size());
  for (const auto& [d, id] : want) EXPECT_EQ(ids.find(d), id);
  EXPECT_EQ(ids.find(0x5A5A'5A5A'0000'0001ull), std::nullopt);
}

}  // namespace
}  // namespace zeph_core::compare
