/*
 * Checks group building, burst detection, photo copying and the parallel pair search on small
 * in-memory photos. The helpers make photos with just a path, size and optional capture time, and
 * reduce results to paths so that order can be compared directly. The pair search is checked
 * against a plain loop over the same search function.
 */
#include "compare/similarity_groups.h"

#include <gtest/gtest.h>

#include "compare/burst.h"
#include "compare/members.h"

namespace zeph_core::compare {
namespace {

model::PhotoFile photo(std::string path, std::uint64_t size,
                       std::optional<std::string> captured = std::nullopt) {
  model::PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.captured_at = std::move(captured);
  return p;
}

std::vector<std::string> paths(const std::vector<model::PhotoFile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.path);
  return out;
}

// Indices 7 and 9 tie at 3,000,000 bytes, so they must keep their seed order behind the larger 2.
// The expected 4000 bytes is far below the sizes' sum, which shows that the seed's figure is
// passed through, not recomputed.
TEST(BuildSimilarityGroups, LargestFirstStableWithSeedBytes) {
  std::vector<model::PhotoFile> all;
  for (int i = 0; i < 10; ++i) all.push_back(photo(std::to_string(i), 1));
  all[7].size = 3'000'000;
  all[2].size = 5'000'000;
  all[9].size = 3'000'000;
  auto groups = build_similarity_groups({{4000, {7, 2, 9}}, {1, {4, 3}}}, all);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(paths(groups[0].photos), (std::vector<std::string>{"2", "7", "9"}));
  EXPECT_EQ(groups[0].reclaimable_bytes, 4000u);
  EXPECT_EQ(groups[0].algo, "dhash");
  EXPECT_FALSE(groups[0].auto_marked);
  EXPECT_FALSE(groups[0].burst);
  EXPECT_FALSE(groups[0].geo_place || groups[0].best_details || groups[0].cluster_id);
  // Both sizes are 1, so the seed order 4, 3 stays; sorting by index would give 3, 4.
  EXPECT_EQ(paths(groups[1].photos), (std::vector<std::string>{"4", "3"}));
}

// A gap of exactly 5 seconds still counts as a burst, while 6 seconds breaks it.
TEST(BuildSimilarityGroups, BurstFromCaptureTimes) {
  std::vector<model::PhotoFile> all = {photo("a", 1, "2024-05-01T10:00:00"),
                                       photo("b", 1, "2024-05-01T10:00:05"), photo("c", 1),
                                       photo("d", 1, "2024-05-01T10:00:11")};
  auto groups = build_similarity_groups({{0, {0, 1, 2}}, {0, {0, 1, 3}}}, all);
  ASSERT_TRUE(groups[0].burst);
  // Photo c has no capture time, so only a and b count: 2 photos, 5 seconds apart.
  EXPECT_EQ(*groups[0].burst, (model::BurstInfo{2, 5, 5}));
  EXPECT_FALSE(groups[1].burst);  // 6 seconds between b and d
}

// Times may arrive unsorted: 10, 0 and 5 seconds give a span of 10. Missing or unreadable times
// are left out of the count. For 0, 4 and 7 seconds the last value is 3, so it is not the largest
// gap.
TEST(DetectBurst, Table) {
  const struct {
    std::vector<std::optional<std::string>> times;
    std::optional<model::BurstInfo> want;
  } cases[] = {
      {{"2024:05:01 10:00:00", "2024:05:01 10:00:05"}, model::BurstInfo{2, 5, 5}},
      {{"2024:05:01 10:00:00", "2024:05:01 10:00:06"}, std::nullopt},
      {{"2024-05-01T10:00:10", "2024-05-01T10:00:00", "2024-05-01T10:00:05"},
       model::BurstInfo{3, 10, 5}},
      {{"2024-05-01T10:00:00", "2024-05-01T10:00:04", "2024-05-01T10:00:07"},
       model::BurstInfo{3, 7, 3}},
      // Copies of one frame share its moment: no burst.
      {{"2024-05-01T10:00:00", "2024-05-01T10:00:00"}, std::nullopt},
      {{std::nullopt, "2024-05-01T10:00:00", "not a time", "2024-05-01T10:00:03"},
       model::BurstInfo{2, 3, 3}},
      {{"2024-05-01T10:00:00", "2024-05-01T10:00:01+09:00"}, std::nullopt},
      {{"2024-05-01T10:00:00", "2024-05-01T10:00:01-09:00"}, model::BurstInfo{2, 1, 1}},
      {{"2024-05-01T10:00:00"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<model::PhotoFile> ps;
    for (const auto& t : c.times) ps.push_back(photo("x", 1, t));
    EXPECT_EQ(detect_burst(ps, 5), c.want) << ps.size() << " photos";
  }
}

// A repeated index yields a repeated copy, and the index order is kept rather than the photos'
// order.
TEST(ClonePhotosByIndex, IndexOrderWithRepeats) {
  std::vector<model::PhotoFile> all = {photo("a", 1), photo("b", 2), photo("c", 3)};
  EXPECT_EQ(paths(clone_photos_by_index(all, {2, 0, 2})),
            (std::vector<std::string>{"c", "a", "c"}));
  EXPECT_TRUE(clone_photos_by_index(all, {}).empty());
  // The intake's name for the same copy: indices first, then the photos.
  EXPECT_EQ(paths(collect_member_photos({1, 2, 1}, all)),
            (std::vector<std::string>{"b", "c", "b"}));
}

TEST(CollectSimilarPairsParallel, SequentialOrderWhateverTheThreads) {
  // A search whose result count varies per index.
  PairSearch search = [](std::uint64_t i) {
    std::vector<IndexPair> out;
    // Yields 0, 4, 3, 2, 1 pairs for i = 0 to 4, then repeats, so the ranges' lists differ in
    // length. j may pass n, which does no harm because the pairs are only collected.
    for (std::uint64_t j = i + 1; j < i + 1 + (i * 7919) % 5; ++j) out.emplace_back(i, j);
    return out;
  };
  // Covers no photos, fewer photos than ranges (3 against at least 4), and 1000, which 12 or 32
  // ranges cannot share evenly.
  for (std::uint64_t n : {0u, 1u, 3u, 1000u}) {
    std::vector<IndexPair> want;
    for (std::uint64_t i = 0; i < n; ++i) {
      auto f = search(i);
      want.insert(want.end(), f.begin(), f.end());
    }
    // The thread count also changes the split: 1, 3 and 8 threads allow up to 4, 12 and 32 ranges.
    for (int threads : {1, 3, 8}) {
      tbb::task_arena pool(threads);
      EXPECT_EQ(collect_similar_pairs_parallel(pool, n, search), want)
          << n << " photos, " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace zeph_core::compare
