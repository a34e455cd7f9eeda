// The managed place index: loaded once at start-up, read by every scan without a lock.
#pragma once

#include <filesystem>
#include <optional>

#include "geo/index.h"

namespace zeph_app::geo_state {

struct GeoState {
  // Absent without a place list, or when the list failed to load.
  std::optional<zeph_core::geo::GeoIndex> index;
};

// Loads cities.tsv from the data directory's `geo` folder. Never fails: a missing list is
// logged at INFO, a bad one at WARN with the loader's error, and the state then holds
// nothing.
GeoState load_geo_index(const std::optional<std::filesystem::path>& geo_dir);

}  // namespace zeph_app::geo_state
