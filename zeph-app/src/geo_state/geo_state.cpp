/*
 * Turns the geo data folder into the place index that GeoState holds: it looks for the list, has
 * it parsed and moves the result in. Each way out logs one line, and each failure returns an empty
 * state, so start-up goes on without location labels.
 */
#include "geo_state/geo_state.h"

#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "geo/cities_tsv.h"
#include "log/facade.h"

namespace zeph_app::geo_state {

namespace {
constexpr std::string_view kLogTarget = "zeph_app::geo_state";

GeoState missing() {
  ZLOG_INFO("geo: data missing (run scripts/fetch_geonames to enable location features)");
  return {};
}
}  // namespace

GeoState load_geo_index(const std::optional<std::filesystem::path>& geo_dir) {
  if (!geo_dir) return missing();
  const auto file = *geo_dir / "cities.tsv";
  // Metadata that cannot be read means, in practice, no list.
  struct stat st {};
  // stat also succeeds on a directory, so a folder named cities.tsv passes here and is reported by
  // the loader as a WARN instead.
  if (::stat(file.c_str(), &st) != 0) return missing();

  auto index = zeph_core::geo::load_cities_tsv(file);
  if (!index) {
    ZLOG_WARN("geo: index load failed (degraded: no location labels): {}", index.error());
    return {};
  }
  ZLOG_INFO("geo: index loaded ({} cities)", index->size());
  return GeoState{std::move(*index)};
}

}  // namespace zeph_app::geo_state
