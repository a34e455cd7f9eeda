/*
 * Compares haversine_km with fractions of the sphere's circumference and with one city pair given
 * as a number, each within its own tolerance.
 */
#include "geo/distance.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace zeph_core::geo {
namespace {

TEST(HaversineKm, MatchesKnownDistancesAndStaysFiniteAtTheAntipodes) {
  // The circumference is the diameter times pi, so a quarter is about 10007.56 km. One degree, the
  // step across the antimeridian below, is a ninetieth of that, about 111.2 km.
  const double quarter = kEarthDiameterKm * std::numbers::pi / 4;
  const struct {
    const char* what;
    LatLon a, b;
    double km;
    double tolerance;
  } cases[] = {
      {"same point", {48.8566, 2.3522}, {48.8566, 2.3522}, 0, 0},
      {"equator to pole", {0, 0}, {90, 0}, quarter, 1e-9},
      {"a quarter of the equator", {0, 10}, {0, 100}, quarter, 1e-9},
      {"across the antimeridian", {0, 179.5}, {0, -179.5}, quarter / 90, 1e-9},
      {"Paris to London", {48.85341, 2.3488}, {51.50853, -0.12574}, 343.7714, 1e-4},
      // The arc sine at its end of range: half the globe, and finite.
      {"antipodes", {0, 0}, {0, 180}, 2 * quarter, 1e-9},
      {"antipodes off the equator", {10.123, 20.456}, {-10.123, -159.544}, 2 * quarter, 1e-6},
  };
  for (const auto& c : cases) {
    const double km = haversine_km(c.a, c.b);
    ASSERT_TRUE(std::isfinite(km)) << c.what;
    EXPECT_NEAR(km, c.km, c.tolerance) << c.what;
    // Exact equality holds because swapping the points only flips signs that squaring removes.
    EXPECT_EQ(km, haversine_km(c.b, c.a)) << c.what << " (symmetric)";
  }
}

}  // namespace
}  // namespace zeph_core::geo
