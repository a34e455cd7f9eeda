/*
 * Checks the float conversion with one input for each outcome: negative, below one, truncated, too
 * large and NaN.
 */
#include "decode/samples.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zeph_core::decode {
namespace {

TEST(Samples, FloatToU16Saturates) {
  const std::vector<float> in = {-1.5f, 0.9f, 1.9f, 70000.0f, std::nanf("")};
  EXPECT_EQ(convert_f32_samples_to_u16(in), (std::vector<std::uint16_t>{0, 0, 1, 65535, 0}));
}

}  // namespace
}  // namespace zeph_core::decode
