// The full place list that scripts/fetch_geonames writes (scripts/test writes it before the
// tests run): it must load, and known spots must get their names.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geo/cities_tsv.h"
#include "geo/label.h"

namespace zeph_core::geo {
namespace {

std::filesystem::path place_list_path() {
  if (const char* env = std::getenv("ZEPH_GEONAMES_TSV"); env != nullptr && *env != '\0')
    return env;
  return ZEPH_GEONAMES_TSV_DEFAULT;
}

TEST(FullPlaceList, LoadsAndNamesKnownSpots) {
  const auto path = place_list_path();
  if (!std::filesystem::exists(path)) {
    // The test command fetches the list and names it; there, a missing list is a failure.
    const char* ci = std::getenv("CI");
    if (std::getenv("ZEPH_GEONAMES_TSV") != nullptr || (ci != nullptr && std::string(ci) == "true"))
      FAIL() << "place list missing: " << path
             << " (scripts/test writes it with scripts/fetch_geonames)";
    GTEST_SKIP() << "no place list at " << path << "; run scripts/fetch_geonames --out " << path;
  }
  const auto index = load_cities_tsv(path);
  ASSERT_TRUE(index) << index.error();
  EXPECT_GT(index->size(), 100000u);

  const struct {
    double lat, lon;
    std::optional<std::string> place;
  } spots[] = {
      {48.8566, 2.3522, "Paris"},
      {35.6762, 139.6503, "Tokyo"},
      {-33.8688, 151.2093, "Sydney"},
      {0.0, -140.0, std::nullopt},  // the open Pacific
  };
  std::vector<model::SimilarityGroup> groups;
  for (const auto& s : spots) {
    model::SimilarityGroup g;
    model::PhotoFile p;
    p.path = "/photos/a.jpg";
    p.gps = model::make_geo_point(s.lat, s.lon);
    g.photos = {p, p};
    groups.push_back(g);
  }
  label_groups_by_place(groups, *index);
  for (std::size_t i = 0; i < groups.size(); ++i)
    EXPECT_EQ(groups[i].geo_place, spots[i].place) << spots[i].lat << ", " << spots[i].lon;
}

}  // namespace
}  // namespace zeph_core::geo
