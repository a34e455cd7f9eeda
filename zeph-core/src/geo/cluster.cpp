#include "geo/cluster.h"

#include <cstddef>
#include <vector>

namespace zeph_core::geo {

std::optional<LatLon> dominant_gps_cluster(std::span<const LatLon> points, double radius_km) {
  std::vector<PreparedPoint> prepared;
  prepared.reserve(points.size());
  for (const auto& p : points) prepared.push_back(prepare(p));
  std::vector<bool> taken(points.size(), false);

  std::optional<LatLon> best;
  std::size_t best_size = 0;
  for (std::size_t seed = 0; seed < points.size(); ++seed) {
    if (taken[seed]) continue;
    // Every point before the seed is taken already, so the scan starts at the seed, which
    // always belongs to its own cluster.
    double lat_sum = 0;
    double lon_sum = 0;
    std::size_t size = 0;
    for (std::size_t j = seed; j < points.size(); ++j) {
      if (taken[j]) continue;
      if (j != seed && !(haversine_km(prepared[seed], prepared[j]) <= radius_km)) continue;
      taken[j] = true;
      lat_sum += points[j].lat;
      lon_sum += points[j].lon;
      ++size;
    }
    if (size > best_size) {
      best_size = size;
      best = LatLon{lat_sum / static_cast<double>(size), lon_sum / static_cast<double>(size)};
    }
  }
  return best;
}

}  // namespace zeph_core::geo
