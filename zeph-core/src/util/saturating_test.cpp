/*
 * Checks the cast from float and double with fractions, NaN, infinity and values beyond either end
 * of the integer range.
 */
#include "util/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zeph_core::util {
namespace {

TEST(SaturatingCast, ClampsTruncatesAndMapsNanToZero) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_cast<std::uint64_t>(2.9f), 2u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-3.5f), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(std::numeric_limits<float>::quiet_NaN()), 0u);
  // 2^32 is exact as a double and one above the largest uint32_t, so it has to clamp rather than
  // wrap to 0.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(-7.9), -7);
}

}  // namespace
}  // namespace zeph_core::util
