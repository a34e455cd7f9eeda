#include "geo/label.h"

#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/cluster.h"
#include "geo/nearest.h"
#include "parallel/pool.h"

namespace zeph_core::geo {

namespace {

// Groups per task: a lookup costs a few microseconds, so smaller chunks would cost more in
// scheduling than they gain.
constexpr std::size_t kGroupsPerTask = 256;

void label_in_order(std::span<model::SimilarityGroup> groups, const GeoIndex& index) {
  std::vector<LatLon> points;
  for (auto& group : groups) {
    points.clear();
    for (const auto& photo : group.photos)
      if (photo.gps) points.push_back({photo.gps->lat, photo.gps->lon});
    const auto spot = dominant_gps_cluster(points, kClusterRadiusKm);
    if (!spot) continue;
    const CityRecord* place = nearest_city(index, spot->lat, spot->lon, kMaxPlaceKm);
    if (place != nullptr)
      group.geo_place = place->name;
    else
      group.geo_place.reset();
  }
}

}  // namespace

void label_groups_by_place(std::vector<model::SimilarityGroup>& groups, const GeoIndex& index) {
  if (groups.size() <= kGroupsPerTask) {
    label_in_order(groups, index);
    return;
  }
  // Each group's label depends on that group alone, so chunks of groups run on the data
  // pool with the same outcome as one pass in order.
  parallel::data_pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), kGroupsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        label_in_order(std::span(groups).subspan(r.begin(), r.size()), index);
                      });
  });
}

}  // namespace zeph_core::geo
