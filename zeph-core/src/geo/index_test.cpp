/*
 * Checks nearest-entry queries against a full sort of the same list, on random points, on
 * coincident points and on bad input. The reference order is built from the index's own entries,
 * so results can be compared as pointers: two places with equal contents but different positions
 * still count as different.
 */
#include "geo/index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zeph_core::geo {
namespace {

// The literal order: every entry ranked by squared plane distance, ties in list order.
std::vector<const CityRecord*> brute_force_order(const GeoIndex& index, double lat, double lon) {
  const auto& cities = index.cities();
  std::vector<double> dist(cities.size());
  std::vector<std::size_t> ids(cities.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const double dx = cities[i].lat - lat;
    const double dy = cities[i].lon - lon;
    dist[i] = dx * dx + dy * dy;
    ids[i] = i;
  }
  // The ids start in ascending order and the sort is stable, so equal distances stay in list
  // order; an unstable sort would give no fixed reference for ties.
  std::stable_sort(ids.begin(), ids.end(),
                   [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
  std::vector<const CityRecord*> out;
  for (const std::size_t i : ids) out.push_back(&cities[i]);
  return out;
}

// Places on a coarse grid share many distances exactly, so the k-th place is often shared;
// the order must still be the literal one.
TEST(GeoIndexNearest, EqualsTheLiteralOrderEvenWhereDistancesTie) {
  for (const std::uint32_t seed : {1u, 42u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grid(-20, 20);
    std::uniform_real_distribution<double> fine(-25.0, 25.0);
    std::vector<CityRecord> cities;
    for (int i = 0; i < 3000; ++i) {
      // Two of three entries fall on a half-degree grid of 41 by 41 = 1681 points. That makes 2000
      // entries, so some must share a point. Multiples of 0.5 are exact in a double, which makes
      // the ties exact too.
      const bool on_grid = i % 3 != 0;
      cities.push_back({fmt::format("p{}", i), "", on_grid ? grid(rng) * 0.5 : fine(rng),
                        on_grid ? grid(rng) * 0.5 : fine(rng), 0});
    }
    const GeoIndex index(cities);
    for (int q = 0; q < 100; ++q) {
      // Odd queries sit on the grid as well, where symmetric neighbours are equally far.
      const double lat = q % 2 ? grid(rng) * 0.5 : fine(rng);
      const double lon = q % 2 ? grid(rng) * 0.5 : fine(rng);
      const auto order = brute_force_order(index, lat, lon);
      for (const std::size_t k : {1u, 5u, 30u}) {
        const std::vector<const CityRecord*> expected(order.begin(), order.begin() + k);
        ASSERT_EQ(index.nearest(lat, lon, k), expected)
            << "query (" << lat << ", " << lon << ") k " << k;
      }
    }
  }
}

TEST(GeoIndexNearest, ManyPlacesAtOnePointComeInListOrder) {
  std::vector<CityRecord> cities;
  cities.push_back({"far", "", 5, 5, 0});
  for (int i = 0; i < 40; ++i) cities.push_back({fmt::format("same{}", i), "", 1, 1, 0});
  const GeoIndex index(cities);
  // Forty entries tie at distance 0 and ten of them are cut off, so same0 to same29 must be the
  // ones kept, although "far" holds id 0.
  const auto found = index.nearest(1, 1, 30);
  ASSERT_EQ(found.size(), 30u);
  for (std::size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i]->name, fmt::format("same{}", i));
}

TEST(GeoIndexNearest, SmallIndexesAndBadQueries) {
  const GeoIndex index({{"a", "", 0, 0, 0}, {"b", "", 0, 2, 0}, {"c", "", 0, 1, 0}});
  const auto names = [](const std::vector<const CityRecord*>& found) {
    std::vector<std::string> out;
    for (const auto* c : found) out.push_back(c->name);
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // From longitude 0.9 the distances are 0.1 for c, 0.9 for a and 1.1 for b; asking for 30 returns
  // just these three.
  EXPECT_EQ(names(index.nearest(0, 0.9, 30)), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(names(index.nearest(0, 0.9, 0)), std::vector<std::string>{});
  EXPECT_EQ(names(index.nearest(nan, 0, 30)), std::vector<std::string>{});
  EXPECT_EQ(names(index.nearest(0, inf, 30)), std::vector<std::string>{});
}

}  // namespace
}  // namespace zeph_core::geo
