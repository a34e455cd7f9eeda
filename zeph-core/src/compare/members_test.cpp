/*
 * Checks the size order of member lists, with ties as the main concern. Fixed cases pin down the
 * full sort and the single insertion step, and random lists then check that repeated insertion
 * ends in the same order as the sort.
 */
#include "compare/members.h"

#include <random>

#include <gtest/gtest.h>

namespace zeph_core::compare {
namespace {

std::vector<model::PhotoFile> photos_of_sizes(const std::vector<std::uint64_t>& sizes) {
  std::vector<model::PhotoFile> photos(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) photos[i].size = sizes[i];
  return photos;
}

TEST(GroupMembers, BySizeIsStable) {
  const auto photos = photos_of_sizes({5, 9, 5, 9});
  std::vector<std::uint64_t> m = {0, 1, 2, 3};
  sort_members_by_size(m, photos);
  EXPECT_EQ(m, (std::vector<std::uint64_t>{1, 3, 0, 2}));
}

TEST(GroupMembers, InsertBySizeStopsAtFirstNotSmaller) {
  struct Case {
    std::vector<std::uint64_t> sizes;  // member i has photo i
    std::vector<std::uint64_t> want;
  };
  // In the first case the last member, of size 7, passes both 5s and stops behind the 9, giving 0,
  // 3, 1, 2.
  const Case cases[] = {
      {{9, 5, 5, 7}, {0, 3, 1, 2}},
      {{5, 7, 7}, {0, 1, 2}},  // an equal neighbour stops it, the smaller 5 is not reached
      {{1, 2, 3}, {2, 0, 1}},
      {{4}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const auto photos = photos_of_sizes(c.sizes);
    std::vector<std::uint64_t> m(c.sizes.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = i;
    insert_member_by_size(m, photos);
    EXPECT_EQ(m, c.want) << c.sizes.size() << " members";
  }
}

TEST(GroupMembers, InsertingOneByOneGivesTheSortedOrder) {
  const unsigned seed = 20240501;
  std::mt19937 rng(seed);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint64_t> sizes(1 + rng() % 12);
    // Only four sizes occur, so a list of five or more members must hold a tie.
    for (auto& v : sizes) v = rng() % 4;
    const auto photos = photos_of_sizes(sizes);
    std::vector<std::uint64_t> sorted(sizes.size()), inserted;
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    sort_members_by_size(sorted, photos);
    // Indices arrive in ascending order, so equal sizes must end up ascending in both lists.
    for (std::uint64_t i = 0; i < sizes.size(); ++i) {
      inserted.push_back(i);
      insert_member_by_size(inserted, photos);
    }
    ASSERT_EQ(inserted, sorted) << "seed " << seed << " round " << round;
  }
}

}  // namespace
}  // namespace zeph_core::compare
