// The place a point is labelled with.
#pragma once

#include "geo/index.h"

namespace zeph_core::geo {

// Entries examined per lookup, nearest first by plane distance.
inline constexpr std::size_t kNearestCandidates = 30;
// A place of at least this many people is preferred to a nearer, smaller one.
inline constexpr std::uint64_t kLargePlacePopulation = 200000;

// Among the kNearestCandidates entries nearest to the point, those at most `max_km` away
// (great-circle distance): the nearest with a population of at least kLargePlacePopulation,
// else the nearest; the earlier of equally distant entries. nullptr when none qualifies.
const CityRecord* nearest_city(const GeoIndex& index, double lat, double lon, double max_km);

}  // namespace zeph_core::geo
