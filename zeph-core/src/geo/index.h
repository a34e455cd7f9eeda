// The place index: every entry of one place list in an R-tree keyed by (latitude,
// longitude) taken as plane coordinates in degrees, bulk-loaded once and read-only after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "geo/distance.h"

namespace zeph_core::geo {

struct CityRecord {
  std::string name;
  std::string region;  // the list's fourth column (country or region), kept but not used
  double lat = 0;
  double lon = 0;
  std::uint64_t population = 0;

  friend bool operator==(const CityRecord&, const CityRecord&) = default;
};

class GeoIndex {
 public:
  // Bulk-loads the entries (packed in one pass). Coordinates must be finite.
  explicit GeoIndex(std::vector<CityRecord> cities);
  ~GeoIndex();
  GeoIndex(GeoIndex&&) noexcept;
  GeoIndex& operator=(GeoIndex&&) noexcept;

  std::size_t size() const noexcept { return cities_.size(); }
  // The entries in list order; an entry's id is its position.
  const std::vector<CityRecord>& cities() const noexcept { return cities_; }
  // An entry's point prepared for distances (see distance.h).
  const PreparedPoint& prepared(std::uint32_t id) const noexcept { return prepared_[id]; }

  // The ids of the up to out.size() entries nearest to the point by plane distance in
  // degrees, nearest first, written to `out`; returns their number. Equally distant entries
  // come in list order, also where the last place is shared. None for a non-finite point.
  std::size_t nearest(double lat, double lon, std::span<std::uint32_t> out) const;
  // The same as entries.
  std::vector<const CityRecord*> nearest(double lat, double lon, std::size_t k) const;

 private:
  struct Tree;
  std::vector<CityRecord> cities_;
  std::vector<PreparedPoint> prepared_;
  std::unique_ptr<Tree> tree_;
};

}  // namespace zeph_core::geo
