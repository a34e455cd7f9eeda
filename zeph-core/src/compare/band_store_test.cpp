#include "compare/band_store.h"

#include <bit>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_core::compare {
namespace {

using Entries = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

void expect_bucket(const BandStore& store, unsigned band, std::uint16_t key, const Entries& want) {
  const auto got = store.bucket(band, key);
  ASSERT_EQ(got.size, want.size()) << "band " << band << " key " << key;
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(got.dhash(j), want[j].first);
    EXPECT_EQ(got.ids[j], want[j].second);
  }
  if (want.empty()) return;
  // The head spans every line of the bucket's dHashes (up to the lines it can count), the
  // 2 bytes the load of the last one reads past it included.
  const auto head = store.heads(band)[key];
  EXPECT_EQ(store.block(head), got.rests - 8);
  EXPECT_EQ(BandStore::dhash_lines(head),
            std::min<std::size_t>(31, (8 + 6 * want.size() + 2 + 63) / 64));
}

// Buckets that grow alike leave the blocks they outgrew behind, which the arena reclaims
// (sliding the live blocks down) or outgrows (moving to a mapping twice its size); buckets of
// every size keep their entries in order either way, and the empty ones stay empty.
TEST(BandStore, BucketsKeepTheirEntriesThroughGrowthAndReclaim) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {4096, 200'000},  // many buckets growing alike: blocks reclaimed
      {3, 60'000},      // a few long buckets: the arena doubles
  };
  for (const auto& [buckets, appends] : cases) {
    SCOPED_TRACE(buckets);
    std::mt19937_64 rng(buckets);
    BandStore store;
    std::map<std::pair<unsigned, std::uint16_t>, Entries> want;
    std::vector<std::pair<unsigned, std::uint16_t>> keys;
    for (std::size_t k = 0; k < buckets; ++k)
      keys.emplace_back(static_cast<unsigned>(rng() % 4), static_cast<std::uint16_t>(rng()));
    for (std::uint32_t id = 0; id < appends; ++id) {
      // Half the appends to one bucket, so that sizes differ.
      const auto at = rng() % 2 ? keys[0] : keys[rng() % keys.size()];
      // A dHash whose band is the bucket's value.
      const unsigned shift = 16 * at.first;
      const std::uint64_t d = (rng() & ~(std::uint64_t{0xFFFF} << shift)) | std::uint64_t{at.second}
                                                                                << shift;
      store.append(at.first, at.second, d, id);
      want[at].emplace_back(d, id);
      if (id % 20'000 == 0)
        for (const auto& [k, entries] : want) expect_bucket(store, k.first, k.second, entries);
    }
    for (const auto& [k, entries] : want) expect_bucket(store, k.first, k.second, entries);
    for (unsigned band = 0; band < 4; ++band)
      EXPECT_TRUE(want.count({band, 12345}) || store.bucket(band, 12345).size == 0);
  }
}

#if defined(ZEPH_WIDE_RESTS)
[[gnu::target(ZEPH_WIDE_TARGET)]] std::uint64_t sift(const BandStore::Bucket& bucket,
                                                     std::size_t begin, std::size_t count,
                                                     std::uint64_t rest, unsigned limit) {
  return wide_rests_within(bucket, begin, count, rest, limit);
}
#endif

// The vector sift of a bucket's entries marks exactly those within the limit, for buckets of
// every length up to past one 64-entry word (whose entries start at every offset in a line),
// from any entry on, at limits from exact matches to all: entries are drawn a few bits from
// the probe's, so that each limit splits them.
TEST(BandStore, WideSiftMarksTheEntriesWithinTheLimit) {
#if defined(ZEPH_WIDE_RESTS)
  if (!BandStore::wide_rests_supported()) GTEST_SKIP() << "no 512-bit vectors on this CPU";
  std::mt19937_64 rng(7);
  BandStore store;
  const std::uint64_t probe = rng();
  constexpr unsigned kBand = 2;
  const std::uint64_t rest = BandStore::rest_of(probe, kBand);
  std::vector<std::uint16_t> keys;
  for (std::uint16_t key = 0; key < 80; ++key) {
    for (std::uint32_t j = 0; j < key; ++j) {
      std::uint64_t d = probe;
      for (auto flips = rng() % 24; flips > 0; --flips) d ^= std::uint64_t{1} << (rng() % 64);
      d = BandStore::dhash_of(BandStore::rest_of(d, kBand), kBand, key);
      store.append(kBand, key, d, j);
    }
    keys.push_back(key);
  }
  for (const auto key : keys) {
    const auto bucket = store.bucket(kBand, key);
    for (std::size_t begin = 0; begin < bucket.size; begin += 1 + begin % 7) {
      const std::size_t count = std::min<std::size_t>(64, bucket.size - begin);
      for (const unsigned limit : {0u, 3u, 8u, 12u, 16u, 48u}) {
        std::uint64_t want = 0;
        for (std::size_t j = 0; j < count; ++j)
          if (static_cast<unsigned>(std::popcount(bucket.rest(begin + j) ^ rest)) <= limit)
            want |= std::uint64_t{1} << j;
        ASSERT_EQ(sift(bucket, begin, count, rest, limit), want)
            << "size " << bucket.size << " from " << begin << " limit " << limit;
      }
    }
  }
#else
  GTEST_SKIP() << "no 512-bit sift in this build";
#endif
}

}  // namespace
}  // namespace zeph_core::compare
