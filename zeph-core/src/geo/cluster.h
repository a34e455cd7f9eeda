// The point where most of a group's photos were taken.
#pragma once

#include <optional>
#include <span>

#include "geo/distance.h"

namespace zeph_core::geo {

// Greedy clustering in input order: each point not yet taken seeds a cluster of itself and
// every point not yet taken within `radius_km` of it (of the seed, not of the other
// members). Returns the mean latitude and longitude of the largest cluster (the earliest
// of equally large ones); nothing for no points.
std::optional<LatLon> dominant_gps_cluster(std::span<const LatLon> points, double radius_km);

}  // namespace zeph_core::geo
