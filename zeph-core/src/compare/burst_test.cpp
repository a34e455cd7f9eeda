#include "compare/burst.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zeph_core::compare {
namespace {

TEST(Burst, TimesTable) {
  struct Case {
    std::vector<std::int64_t> times;
    std::optional<BurstSpan> burst;
  };
  const Case cases[] = {
      {{0, 5}, BurstSpan{2, 5, 5}},
      {{0, 6}, std::nullopt},
      {{10, 0, 5}, BurstSpan{3, 10, 5}},  // order does not matter
      {{0, 3, 7}, BurstSpan{3, 7, 3}},
      // Copies of one frame (an edit, a format conversion) share its capture time: no burst.
      {{42, 42, 42}, std::nullopt},
      {{42, 42}, std::nullopt},
      // Two frames, one of them with a copy: the gap is the frames' gap.
      {{0, 0, 4}, BurstSpan{3, 4, 4}},
      {{0, 2, 2, 4}, BurstSpan{4, 4, 2}},
      {{100}, std::nullopt},
      {{}, std::nullopt},
      {{0, 5, 10, 15, 20, 25}, BurstSpan{6, 25, 5}},  // the span may be any length
      {{0, 5, 11}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(burst_of_times(c.times, 5), c.burst);
}

TEST(Burst, PhotosOfOneCaptureTimeAreNoBurst) {
  auto shot = [](std::string path, std::optional<std::string> when) {
    model::PhotoFile p;
    p.path = std::move(path);
    p.captured_at = std::move(when);
    return p;
  };
  // The shot, its edit and its conversion to another format, all with the camera's time.
  const std::vector<model::PhotoFile> copies{
      shot("/p/IMG_1.JPG", "2024-05-01T10:00:00"), shot("/p/IMG_1_edit.jpg", "2024-05-01T10:00:00"),
      shot("/p/IMG_1.png", "2024:05:01 10:00:00"), shot("/p/untimed.jpg", std::nullopt)};
  EXPECT_EQ(detect_burst(copies, 5), std::nullopt);
  auto frames = copies;
  frames.push_back(shot("/p/IMG_2.JPG", "2024-05-01T10:00:02"));
  EXPECT_EQ(detect_burst(frames, 5), (model::BurstInfo{4, 2, 2}));
}

TEST(Burst, ExtremeTimesDoNotOverflow) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(burst_of_times({min, max}, 5), std::nullopt);
  EXPECT_EQ(burst_of_times({min, max}, std::numeric_limits<std::uint64_t>::max()),
            (BurstSpan{2, std::numeric_limits<std::uint64_t>::max(),
                       std::numeric_limits<std::uint64_t>::max()}));
}

}  // namespace
}  // namespace zeph_core::compare
