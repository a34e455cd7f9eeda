/*
 * Tests how the photo to keep is picked and how a group is ordered, mostly through best_index_for
 * and order_group on the same records. Scores and hashes are either planted in the cache or
 * produced by the fake decoder, whose decode count shows when real work was done. The last test
 * compares orderings made with and without prefetching.
 */
#include "quality/select.h"

#include <gtest/gtest.h>

#include <random>

#include "cache/session.h"
#include "quality/engines.h"
#include "testing/cache_fixture.h"
#include "testing/fake_analysis.h"

namespace zeph_core::quality {
namespace {

using zeph_testing::fake_decode_count;

class Select : public zeph_testing::CacheDirTest {
 protected:
  void SetUp() override {
    CacheDirTest::SetUp();
    zeph_testing::install_fake_analysis_decoder();
  }
  // Only the record is made: the size is whatever the test claims, and no file is written. Tests
  // that need something to decode write the file themselves.
  model::PhotoFile photo(const std::string& name, std::uint64_t size) {
    model::PhotoFile p;
    p.path = (files_ / name).string();
    p.size = size;
    return p;
  }
  void put_score(const model::PhotoFile& p, PickStrategy s, double v) {
    cache::cache_put(cache::CacheKind::Score, p.path, config::strategy_variant_name(s), v);
  }
  zeph_testing::TempDir files_;
};

// The hashes have 0, 2 and 10 low bits set, so the pairs differ by 2, 10 and 8 bits. The sums are
// 2 + 10 = 12, 2 + 8 = 10 and 10 + 8 = 18.
TEST(MedoidSums, SumsHammingDistancesToTheOthers) {
  const std::vector<std::uint64_t> h = {0, 0b11, 0x3FF};
  EXPECT_EQ(medoid_distance_sums(h), (std::vector<std::uint32_t>{12, 10, 18}));
  EXPECT_TRUE(medoid_distance_sums({}).empty());
}

TEST_F(Select, MedoidOrderAndPick) {
  std::vector<model::PhotoFile> photos = {photo("a.jpg", 9), photo("b.jpg", 1), photo("c.jpg", 5)};
  const std::int64_t hashes[] = {0, 0b11, 0x3FF};
  for (std::size_t i = 0; i < 3; ++i)
    cache::cache_put(cache::CacheKind::DHash, photos[i].path, std::nullopt, hashes[i]);
  // The second photo has the smallest sum and must lead, although it is also the smallest file.
  std::vector<std::size_t> members = {0, 1, 2};
  order_group(photos, members, PickStrategy::GroupMedoid);
  EXPECT_EQ(members, (std::vector<std::size_t>{1, 0, 2}));  // B, A, C
  EXPECT_EQ(best_index_for(photos, PickStrategy::GroupMedoid), 1u);

  // No hash at all: every sum is 0, so size decides.
  std::vector<model::PhotoFile> broken = {photo("broken1", 3), photo("broken2", 8),
                                          photo("broken3", 8)};
  members = {0, 1, 2};
  order_group(broken, members, PickStrategy::GroupMedoid);
  EXPECT_EQ(members, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(best_index_for(broken, PickStrategy::GroupMedoid), 1u);
}

TEST_F(Select, ScoredOrderBreaksTiesBySizeThenIndex) {
  std::vector<model::PhotoFile> photos = {photo("a.jpg", 4), photo("b.jpg", 9), photo("c.jpg", 9),
                                          photo("broken.jpg", 100), photo("d.jpg", 1)};
  for (std::size_t i : {0, 1, 2}) put_score(photos[i], PickStrategy::QualityAI, 2.0);
  put_score(photos[4], PickStrategy::QualityAI, 3.0);
  // Index 2 is listed before index 1 on purpose: they tie on score and size, so only the index
  // rule can put 1 first.
  std::vector<std::size_t> members = {3, 2, 0, 1, 4};
  order_group(photos, members, PickStrategy::QualityAI);
  // Highest score; equal scores by size, then index; the undecodable photo last.
  EXPECT_EQ(members, (std::vector<std::size_t>{4, 1, 2, 0, 3}));
  EXPECT_EQ(best_index_for(photos, PickStrategy::QualityAI), 4u);

  // LargestFile keeps equal sizes in their order.
  members = {2, 0, 1};
  order_group(photos, members, PickStrategy::LargestFile);
  EXPECT_EQ(members, (std::vector<std::size_t>{2, 1, 0}));
}

TEST_F(Select, BestIndexEdgeCases) {
  EXPECT_EQ(best_index_for({}, PickStrategy::QualityAI), std::nullopt);
  const std::vector<model::PhotoFile> one = {photo("a.jpg", 1)};
  EXPECT_EQ(best_index_for(one, PickStrategy::QualityAI), 0u);
  // A single photo is returned before any scoring, so nothing may be decoded.
  EXPECT_EQ(fake_decode_count().load(), 0);
  // No photo has a score, so size decides, and of the two 7-byte files the first wins.
  const std::vector<model::PhotoFile> broken = {photo("broken1", 3), photo("broken2", 7),
                                                photo("broken3", 7)};
  EXPECT_EQ(best_index_for(broken, PickStrategy::SharpnessTenengrad), 1u);
  EXPECT_EQ(best_index_for(broken, PickStrategy::LargestFile), 1u);
}

TEST_F(Select, QualityAiDetailsExplainThePick) {
  std::vector<model::PhotoFile> photos = {photo("broken.jpg", 1)};
  photos.push_back(photo("ok.jpg", 1));
  files_.write("ok.jpg", std::string(60, 'x'));
  EXPECT_EQ(quality_ai_details(photos, 0), std::nullopt);
  const auto d = quality_ai_details(photos, 1);
  ASSERT_TRUE(d);
  // The expected numbers come from quality_composite on the same decoded image, while
  // quality_ai_details combines sharpness and exposure itself. Exact equality keeps the two routes
  // in step.
  const auto img = decode::decode_for_analysis(photos[1].path);
  const auto& a = *img->image;
  const QualityScore q = quality_composite(a.pixels, a.width, a.height);
  EXPECT_EQ(d->strategy, "quality_ai");
  EXPECT_EQ(d->score, q.score);
  EXPECT_EQ(d->sharpness, q.sharpness);
  EXPECT_EQ(d->exposure, q.exposure);
  EXPECT_EQ(d->reason,
            fmt::format("AI 綜合：銳利度 {:.1f} · 曝光 {:.0f}%", q.sharpness, 100.0 * q.exposure));
  // The length is in UTF-8 bytes: "AI " takes 3, the six wide characters 3 each and the last space
  // 1, which makes 22.
  EXPECT_EQ(d->reason.substr(0, 22), "AI 綜合：銳利度 ");
}

// Prefetching in parallel must leave every ordering exactly as the plain sequential one.
TEST_F(Select, PrefetchedOrderingMatchesThePlainOne) {
  // The fixed seed makes a failure repeatable, and it is printed with the mismatch.
  const unsigned seed = 1312;
  std::mt19937 rng(seed);
  std::vector<model::PhotoFile> photos;
  for (int i = 0; i < 60; ++i) {
    const std::string name = (rng() % 9 == 0 ? "broken" : "p") + std::to_string(i) + ".jpg";
    const std::size_t size = rng() % 5;  // many equal sizes
    files_.write(name, std::string(size * 30 + rng() % 3, 'x'));
    photos.push_back(photo(name, size));
  }
  for (PickStrategy s : config::kAllPickStrategies) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t start = 0; start < photos.size(); start += 6) {
      std::vector<std::size_t> g;
      // 7 shares no factor with 60, so every photo lands in exactly one group, with indices out of
      // order; the first group is 0, 7, 14, 21, 28, 35.
      for (std::size_t i = start; i < start + 6; ++i) g.push_back((i * 7) % photos.size());
      groups.push_back(g);
    }
    auto plain = groups;
    for (auto& g : plain) order_group(photos, g, s);
    // The plain run has already filled the cache. Without a fresh directory the prefetch would
    // find everything there and decode nothing.
    cache::set_cache_dir(files_ / ("cache-" + std::to_string(int(s))));
    std::vector<std::size_t> all;
    for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    const int before = fake_decode_count().load();
    prefetch_strategy_inputs(photos, all, s);
    const int after_prefetch = fake_decode_count().load();
    for (auto& g : groups) order_group(photos, g, s);
    EXPECT_EQ(groups, plain) << "seed " << seed << " strategy " << int(s);
    // LargestFile compares sizes alone and needs no score or hash, so no rise in decodes is
    // demanded of it.
    if (s != PickStrategy::LargestFile) {
      EXPECT_GT(after_prefetch, before);
    }
  }
}

}  // namespace
}  // namespace zeph_core::quality
