// Reads the place list cities.tsv: UTF-8 text, one place a line, fields split at tabs:
// name, latitude, longitude, country or region, population.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "geo/index.h"

namespace zeph_core::geo {

// The list's places in an index. Errors (the first bad line ends the load; nothing of the
// file is used):
//   "failed to read geo data {path}: {reason}"
//   "geo TSV 第 {line} 行欄位唔夠: {trimmed line}"          fewer than 5 fields
//   "geo TSV 第 {line} 行緯度唔係數字: {field as written}"   latitude not a finite number
//   "geo TSV 第 {line} 行經度唔係數字: {field as written}"   longitude not a finite number
//   "geo data {path} contains no cities"
// Lines count from 1, blank lines included. A population that does not parse counts as 0.
std::expected<GeoIndex, std::string> load_cities_tsv(const std::filesystem::path& path);

}  // namespace zeph_core::geo
