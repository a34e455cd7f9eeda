/*
 * Computes great-circle distances on a sphere with the haversine formula. The LatLon overload
 * prepares both points and hands them to the prepared one, so the formula stands in one place.
 */
#include "geo/distance.h"

#include <algorithm>
#include <cmath>

namespace zeph_core::geo {

PreparedPoint prepare(LatLon p) noexcept {
  const double lat_rad = p.lat * kDegreesToRadians;
  return {lat_rad, p.lon * kDegreesToRadians, std::cos(lat_rad)};
}

double haversine_km(const PreparedPoint& a, const PreparedPoint& b) noexcept {
  const double half_dlat = std::sin((b.lat_rad - a.lat_rad) / 2);
  const double half_dlon = std::sin((b.lon_rad - a.lon_rad) / 2);
  const double h = half_dlat * half_dlat + a.cos_lat * b.cos_lat * (half_dlon * half_dlon);
  // The formula's factor 2 is already in the diameter.
  return kEarthDiameterKm * std::asin(std::min(1.0, std::sqrt(h)));
}

double haversine_km(LatLon a, LatLon b) noexcept {
  return haversine_km(prepare(a), prepare(b));
}

}  // namespace zeph_core::geo
