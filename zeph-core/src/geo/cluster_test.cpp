/*
 * Checks dominant_gps_cluster on points laid out east of one base point at distances in metres.
 * The expected centres are made with the same sums in the same order as the clustering makes them,
 * so rounding should agree.
 */
#include "geo/cluster.h"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "testing/geo_points.h"

namespace zeph_core::geo {
namespace {

using zeph_testing::east_of;

constexpr LatLon kA{47.0, 8.0};

// east_of is given kilometres here: 40 m goes in as 0.04.
LatLon metres_east(double m) {
  return east_of(kA, m / 1000);
}
LatLon mean(LatLon a, LatLon b) {
  return {(a.lat + b.lat) / 2, (a.lon + b.lon) / 2};
}
LatLon mean(LatLon a, LatLon b, LatLon c) {
  return {(a.lat + b.lat + c.lat) / 3, (a.lon + b.lon + c.lon) / 3};
}

TEST(DominantGpsCluster, TakesTheLargestSeedRadiusCluster) {
  // 1.5 degrees from kA in both directions, so far outside the radius of the other points.
  const LatLon far{48.5, 9.5};
  const LatLon b = metres_east(3);
  const LatLon m40 = metres_east(40);
  const LatLon m80 = metres_east(80);
  const struct {
    const char* what;
    std::vector<LatLon> points;
    std::optional<LatLon> centre;
  } cases[] = {
      {"no points", {}, std::nullopt},
      {"one point", {kA}, kA},
      {"a pair a few metres apart beats a far photo met first", {far, kA, b}, mean(kA, b)},
      {"all more than 50 m apart: the first point", {far, m80, kA}, far},
      {"equally large clusters: the earliest", {far, metres_east(120), kA, b, far}, mean(far, far)},
      // 40 m from the seed joins; 80 m from the seed does not, though 40 m from a member.
      {"members are not transitive", {kA, m40, m80}, mean(kA, m40)},
      {"the seed's radius reaches both sides", {m40, kA, m80}, mean(m40, kA, m80)},
  };
  for (const auto& c : cases) {
    // 0.05 km is the 50 m of the labels. In the "not transitive" row kA takes m40, and m80 is left
    // to seed a cluster of one, so sizes 2 and 1 compete.
    const auto centre = dominant_gps_cluster(c.points, 0.05);
    ASSERT_EQ(centre.has_value(), c.centre.has_value()) << c.what;
    // With no points both sides are empty and there is no centre to read.
    if (!centre) continue;
    EXPECT_DOUBLE_EQ(centre->lat, c.centre->lat) << c.what;
    EXPECT_DOUBLE_EQ(centre->lon, c.centre->lon) << c.what;
  }
}

TEST(DominantGpsCluster, ASeedJoinsItsOwnClusterWhateverTheRadius) {
  // A radius that no distance meets leaves clusters of one, never an empty one (NaN centre).
  const std::vector<LatLon> points{kA, metres_east(3)};
  // No distance is <= -1 or <= NaN, so each point stays alone; both clusters have size 1 and the
  // earlier one, kA, wins.
  for (const double radius : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    const auto centre = dominant_gps_cluster(points, radius);
    ASSERT_TRUE(centre) << radius;
    EXPECT_EQ(*centre, kA) << radius;
  }
}

}  // namespace
}  // namespace zeph_core::geo
