#include "hash/dct_order.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_core::hash {
namespace {

TEST(DctOrder, StableAndNanTolerant) {
  // -0.0 and 0.0 are equal to `<`: their order must survive.
  std::vector<double> v = {1.5, 0.0, -2.0, -0.0, 0.0, -0.0};
  sort_dct_coefficients(v);
  EXPECT_EQ(v, (std::vector<double>{-2.0, 0.0, 0.0, 0.0, 0.0, 1.5}));
  const bool neg[] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::signbit(v[1 + i]), neg[i]) << i;

  // A NaN is equal to everything: no neighbour pair is out of order and nothing is lost.
  const double nan = std::nan("");
  std::vector<double> w = {3.0, nan, 1.0, 2.0, nan, -1.0, 0.5};
  sort_dct_coefficients(w);
  ASSERT_EQ(w.size(), 7u);
  for (std::size_t i = 1; i < w.size(); ++i) EXPECT_FALSE(w[i] < w[i - 1]) << i;
  EXPECT_EQ(std::count_if(w.begin(), w.end(), [](double x) { return std::isnan(x); }), 2);
  std::vector<double> finite;
  for (double x : w)
    if (!std::isnan(x)) finite.push_back(x);
  std::sort(finite.begin(), finite.end());
  EXPECT_EQ(finite, (std::vector<double>{-1.0, 0.5, 1.0, 2.0, 3.0}));
}

}  // namespace
}  // namespace zeph_core::hash
