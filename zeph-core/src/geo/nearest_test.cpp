/*
 * Tests the choice of a place with a table of small lists, each loaded into its own index and
 * queried once with a 100 km limit. Most places are set a given number of kilometres north of one
 * spot, so a row can be read directly as distances and populations.
 */
#include "geo/nearest.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/geo_points.h"

namespace zeph_core::geo {
namespace {

using zeph_testing::east_of;
using zeph_testing::north_of;

constexpr LatLon kSpot{10, 20};

CityRecord place(std::string name, LatLon at, std::uint64_t population) {
  return {std::move(name), "", at.lat, at.lon, population};
}

CityRecord north(std::string name, double km, std::uint64_t population) {
  return place(std::move(name), north_of(kSpot, km), population);
}

TEST(NearestCity, PrefersALargePlaceAmongTheNearestWithinReach) {
  std::vector<CityRecord> thirty_villages;
  // The villages at 1 to 30 km fill all 30 candidate slots, so Metropolis at 31 km is never
  // examined, though it is large and within 100 km.
  for (int i = 1; i <= 30; ++i) thirty_villages.push_back(north(fmt::format("v{}", i), i, 900));
  thirty_villages.push_back(north("Metropolis", 31, 2500000));

  const struct {
    const char* what;
    std::vector<CityRecord> cities;
    std::optional<std::string> expected;
    // Rows that leave this out query from kSpot; the last one moves to latitude 60, where a degree
    // of longitude is about half as long as one of latitude. There 55 km north is about 0.49
    // degrees and 33 km east about 0.59, so plane order and globe order disagree.
    LatLon from = kSpot;
  } cases[] = {
      {"a city of 2.5 million at 40 km beats a town of 150000 at 2 km",
       {north("Town", 2, 150000), north("Village", 1, 800), north("City", 40, 2500000)},
       "City"},
      {"without a place of 200000 the nearest wins",
       {north("Village", 5, 800), north("Town", 2, 150000), north("Hamlet", 3, 199999)},
       "Town"},
      {"200000 people count as large",
       {north("Town", 2, 199999), north("City", 30, 200000)},
       "City"},
      {"a large place beyond 100 km is not taken",
       {north("Town", 2, 150000), north("City", 101, 5000000)},
       "Town"},
      {"nothing within 100 km",
       {north("Far", 100.5, 10), north("Farther", 300, 9000000)},
       std::nullopt},
      {"only the 30 nearest entries are examined", thirty_villages, "v1"},
      {"of two equally near places the earlier in the list",
       {north("First", 2, 10), north("Second", 2, 10)},
       "First"},
      {"of two equally near large places the earlier in the list",
       {north("Town", 1, 10), north("First", 2, 300000), north("Second", 2, 300000)},
       "First"},
      // Ranked first by plane distance in degrees, but the one east is nearer on the globe.
      {"great-circle distance decides",
       {place("North", north_of({60, 20}, 55), 10), place("East", east_of({60, 20}, 33), 10)},
       "East",
       {60, 20}},
  };
  for (const auto& c : cases) {
    const GeoIndex index(c.cities);
    const CityRecord* found = nearest_city(index, c.from.lat, c.from.lon, 100);
    // The name is copied while the index is alive, because `found` points into it; nullptr becomes
    // an absent name.
    const std::optional<std::string> name =
        found != nullptr ? std::optional(found->name) : std::nullopt;
    EXPECT_EQ(name, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zeph_core::geo
