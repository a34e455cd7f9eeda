/*
 * Picks a label in two stages: the index supplies candidates by plane distance, then great-circle
 * distance filters and ranks them, tracking the best large place separately from the best of any
 * size.
 */
#include "geo/nearest.h"

#include <array>

#include "geo/distance.h"

namespace zeph_core::geo {

const CityRecord* nearest_city(const GeoIndex& index, double lat, double lon, double max_km) {
  std::array<std::uint32_t, kNearestCandidates> ids;
  const std::size_t n = index.nearest(lat, lon, ids);
  const PreparedPoint from = prepare({lat, lon});
  const CityRecord* nearest = nullptr;
  const CityRecord* nearest_large = nullptr;
  double nearest_km = 0;
  double nearest_large_km = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CityRecord& city = index.cities()[ids[i]];
    const double km = haversine_km(from, index.prepared(ids[i]));
    // Written as a negation so that a NaN distance is skipped too.
    if (!(km <= max_km)) continue;
    // Strict comparison keeps the earlier candidate on a tie.
    if (nearest == nullptr || km < nearest_km) {
      nearest = &city;
      nearest_km = km;
    }
    if (city.population >= kLargePlacePopulation &&
        (nearest_large == nullptr || km < nearest_large_km)) {
      nearest_large = &city;
      nearest_large_km = km;
    }
  }
  return nearest_large != nullptr ? nearest_large : nearest;
}

}  // namespace zeph_core::geo
