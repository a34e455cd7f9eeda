// Great-circle distances between points given in decimal degrees.
#pragma once

namespace zeph_core::geo {

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kEarthDiameterKm = 12742.0176;

struct LatLon {
  double lat = 0;
  double lon = 0;

  friend bool operator==(const LatLon&, const LatLon&) = default;
};

// Haversine distance in km. Finite for finite input: the root is clamped to 1 before the
// arc sine, where rounding could otherwise push it past 1 and make the distance NaN.
double haversine_km(LatLon a, LatLon b) noexcept;

// A point prepared for many distance computations: its latitude in radians and that
// latitude's cosine, computed once. haversine_km of two prepared points is bit for bit
// haversine_km of the points they were made from.
struct PreparedPoint {
  double lat_rad = 0;
  double lon_rad = 0;
  double cos_lat = 1;
};

PreparedPoint prepare(LatLon p) noexcept;
double haversine_km(const PreparedPoint& a, const PreparedPoint& b) noexcept;

}  // namespace zeph_core::geo
