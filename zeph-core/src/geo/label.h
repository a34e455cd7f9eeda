// Place names for groups of similar photos.
#pragma once

#include <vector>

#include "geo/index.h"
#include "model/photo.h"

namespace zeph_core::geo {

// Photos within this distance of a cluster's first photo count as taken at one spot.
inline constexpr double kClusterRadiusKm = 0.05;
// No place farther than this from a group's spot names it.
inline constexpr double kMaxPlaceKm = 100;

// For each group whose photos carry GPS points: `geo_place` becomes the name of the place
// nearest to the spot where most of them were taken (see nearest_city), or absent when no
// place lies within kMaxPlaceKm. Groups without any GPS point keep their `geo_place`.
void label_groups_by_place(std::vector<model::SimilarityGroup>& groups, const GeoIndex& index);

}  // namespace zeph_core::geo
