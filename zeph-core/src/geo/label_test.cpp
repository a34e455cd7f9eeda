/*
 * Tests labelling from groups of photos to place names, with small hand-made cases first and then
 * a long generated list. The cases fit in one in-order pass, while the long list is big enough to
 * be split into tasks, and its result is compared with labelling each group by itself. Both tests
 * keep the unlabelled groups, since labelling changes its argument in place.
 */
#include "geo/label.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/geo_points.h"

namespace zeph_core::geo {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;
using zeph_testing::east_of;
using zeph_testing::north_of;

constexpr LatLon kAlpha{10, 20};
const LatLon kBeta = north_of(kAlpha, 222);  // too far for Alpha's photos to be called Beta

// Without a point `gps` stays unset. Photos can share one path because labelling looks at their
// points alone.
PhotoFile photo(std::optional<LatLon> at) {
  PhotoFile p;
  p.path = "/photos/p.jpg";
  if (at) p.gps = model::make_geo_point(at->lat, at->lon);
  return p;
}

SimilarityGroup group(std::vector<std::optional<LatLon>> points,
                      std::optional<std::string> place = std::nullopt) {
  SimilarityGroup g;
  for (const auto& at : points) g.photos.push_back(photo(at));
  g.geo_place = std::move(place);
  return g;
}

TEST(LabelGroupsByPlace, NamesEachGroupFromItsPhotosSpot) {
  const GeoIndex index(
      {{"Alpha", "AA", kAlpha.lat, kAlpha.lon, 5000}, {"Beta", "BB", kBeta.lat, kBeta.lon, 5000}});
  // Beta's surroundings hold two photos 4 m apart, well inside the 50 m cluster radius, so in the
  // pair case they outvote the single photo near Alpha that comes first.
  const LatLon near_beta = east_of(kBeta, 1);
  const LatLon nowhere{-40, -100};
  const struct {
    const char* what;
    SimilarityGroup group;
    std::optional<std::string> place;
  } cases[] = {
      {"no GPS point keeps the earlier place", group({std::nullopt, std::nullopt}, "Earlier"),
       "Earlier"},
      {"no photos keep the earlier place", group({}, "Earlier"), "Earlier"},
      {"one photo near a place", group({north_of(kAlpha, 3)}), "Alpha"},
      {"photos without a point are left out", group({std::nullopt, north_of(kBeta, 2)}), "Beta"},
      {"the pair's spot, not the far photo met first",
       group({north_of(kAlpha, 1), near_beta, east_of(near_beta, 0.004)}), "Beta"},
      {"all photos apart: the first photo with a point decides",
       group({std::nullopt, near_beta, north_of(kAlpha, 1)}), "Beta"},
      {"no place within 100 km removes the earlier place", group({nowhere}, "Earlier"),
       std::nullopt},
      {"replaces an earlier place", group({north_of(kAlpha, 3)}, "Earlier"), "Alpha"},
  };

  std::vector<SimilarityGroup> groups;
  // Groups are copied in, so the table still holds each input for the comparison below.
  for (const auto& c : cases) groups.push_back(c.group);
  label_groups_by_place(groups, index);
  ASSERT_EQ(groups.size(), std::size(cases));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].geo_place, cases[i].place) << cases[i].what;
    // Only the place changes.
    SimilarityGroup expected = cases[i].group;
    // Taking over the resulting label leaves the other fields to be compared with the input.
    expected.geo_place = groups[i].geo_place;
    EXPECT_EQ(groups[i], expected) << cases[i].what;
  }
}

// Long lists are labelled in chunks on the data pool: every group must still get the label it
// gets on its own.
TEST(LabelGroupsByPlace, ALongListGetsTheLabelsEachGroupGetsAlone) {
  std::vector<CityRecord> cities;
  // The grid has 33 by 30 = 990 places, and each longitude divisible by 5 is a column of large
  // ones, so the preference for large places takes part in the labels.
  for (int lat = -32; lat <= 0; ++lat)
    for (int lon = 8; lon <= 37; ++lon)
      cities.push_back({std::to_string(lat) + "," + std::to_string(lon), "", lat + 0.25 * (lon % 3),
                        lon + 0.0, lon % 5 == 0 ? 300000u : 1000u});
  const GeoIndex index(cities);
  std::vector<SimilarityGroup> groups;
  // With 3000 groups the list exceeds the 256 handled in one pass. Latitudes run from -31 to -2.2
  // and longitudes from 9 to 35.4, inside the grid of places.
  for (int i = 0; i < 3000; ++i) {
    const double lat = -31.0 + (i % 97) * 0.3;
    const double lon = 9.0 + (i % 89) * 0.3;
    groups.push_back(i % 7 == 0 ? group({std::nullopt}, "Kept")
                                : group({LatLon{lat, lon}, east_of({lat, lon}, 0.01)}, "Old"));
  }
  auto labelled = groups;
  label_groups_by_place(labelled, index);
  std::size_t named = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // A list of one takes the in-order branch, which gives the reference label.
    std::vector<SimilarityGroup> alone{groups[i]};
    label_groups_by_place(alone, index);
    ASSERT_EQ(labelled[i], alone[0]) << "group " << i;
    named += labelled[i].geo_place.has_value() && labelled[i].geo_place != "Kept";
  }
  // 429 groups have no point, leaving 2571 that can be named; the bound keeps the test from
  // passing on labels that are all absent.
  EXPECT_GT(named, 1000u);
}

}  // namespace
}  // namespace zeph_core::geo
