#include "compare/helpers.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zeph_core::compare {
namespace {

TEST(GroupingHelpers, MembersBySizeIsStable) {
  std::vector<model::PhotoFile> photos(4);
  const std::uint64_t sizes[] = {5, 9, 5, 9};
  for (int i = 0; i < 4; ++i) photos[i].size = sizes[i];
  std::vector<std::uint64_t> m = {0, 1, 2, 3};
  sort_members_by_size(m, photos);
  EXPECT_EQ(m, (std::vector<std::uint64_t>{1, 3, 0, 2}));
}

TEST(GroupingHelpers, FloatSamplesSaturate) {
  const std::vector<float> in = {-1.5f, 0.9f, 1.9f, 70000.0f, std::nanf("")};
  EXPECT_EQ(convert_f32_samples_to_u16(in), (std::vector<std::uint16_t>{0, 0, 1, 65535, 0}));
}

TEST(GroupingHelpers, CaptureSecondsAndAlgoIndex) {
  std::vector<model::PhotoFile> photos(3);
  photos[0].captured_at = "1970:01:01 00:00:10";
  photos[1].captured_at = "not a time";
  photos[2].captured_at = "1970-01-01T00:01:00";
  EXPECT_EQ(collect_capture_seconds(photos), (std::vector<std::int64_t>{10, 60}));

  model::SimilarityGroup exact, similar;
  exact.algo = "blake3";
  similar.algo = "dhash";
  exact.photos = {photos[0]};
  exact.photos[0].path = "/a";
  similar.photos = exact.photos;
  const std::vector<model::SimilarityGroup> groups = {exact, similar};
  EXPECT_EQ(index_group_algo_by_path(groups).at("/a"), "dhash");
}

}  // namespace
}  // namespace zeph_core::compare
