/*
 * Checks that a path in two groups takes the later group's algo, and that no groups give an empty
 * index.
 */
#include "model/group_index.h"

#include <vector>

#include <gtest/gtest.h>

namespace zeph_core::model {
namespace {

TEST(GroupIndex, AlgoByPathLastGroupWins) {
  PhotoFile a, b;
  a.path = "/a";
  b.path = "/b";
  SimilarityGroup exact, similar;
  exact.algo = "blake3";
  similar.algo = "dhash";
  exact.photos = {a, b};
  similar.photos = {a};
  // Kept in a named vector because the index holds views into its strings.
  const std::vector<SimilarityGroup> groups = {exact, similar};
  const auto index = index_group_algo_by_path(groups);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("/a"), "dhash");
  EXPECT_EQ(index.at("/b"), "blake3");
  EXPECT_TRUE(index_group_algo_by_path({}).empty());
}

}  // namespace
}  // namespace zeph_core::model
