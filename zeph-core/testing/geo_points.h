// Points at chosen great-circle distances, for the place-index tests and benchmarks.
#pragma once

#include <cmath>

#include "geo/distance.h"

namespace zeph_testing {

// Kilometres per degree of latitude on the sphere the distances use.
inline double km_per_degree() {
  return zeph_core::geo::kEarthDiameterKm / 2 * zeph_core::geo::kDegreesToRadians;
}

// The point `km` north of `from` (along a meridian the distance is the latitude difference).
inline zeph_core::geo::LatLon north_of(zeph_core::geo::LatLon from, double km) {
  return {from.lat + km / km_per_degree(), from.lon};
}

// The point `km` east of `from` along its parallel (close to the great-circle distance for
// short distances).
inline zeph_core::geo::LatLon east_of(zeph_core::geo::LatLon from, double km) {
  return {from.lat, from.lon + km / (km_per_degree() *
                                     std::cos(from.lat * zeph_core::geo::kDegreesToRadians))};
}

}  // namespace zeph_testing
