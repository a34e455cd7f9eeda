#include "compare/burst.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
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
      {{42, 42, 42}, BurstSpan{3, 0, 0}},
      {{100}, std::nullopt},
      {{}, std::nullopt},
      {{0, 5, 10, 15, 20, 25}, BurstSpan{6, 25, 5}},  // the span may be any length
      {{0, 5, 11}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(burst_of_times(c.times, 5), c.burst);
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
