#include "geo/index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

// Boost 1.74's geometry headers include a few of Boost's own deprecated headers.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/container/small_vector.hpp>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace zeph_core::geo {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<double, 2, bg::cs::cartesian>;  // (lat, lon) in degrees
using Box = bg::model::box<Point>;
using Entry = std::pair<Point, std::uint32_t>;  // the entry's id
using RTree = bgi::rtree<Entry, bgi::rstar<16>>;

struct Candidate {
  double distance;  // comparable (squared) plane distance, as the tree ranks entries
  std::uint32_t id;
};

bool before(const Candidate& a, const Candidate& b) noexcept {
  return a.distance < b.distance || (a.distance == b.distance && a.id < b.id);
}

// Lookups ask for 30 entries (and one more); they need no heap.
template <typename T>
using Small = boost::container::small_vector<T, 32>;

}  // namespace

struct GeoIndex::Tree {
  RTree tree;
};

GeoIndex::GeoIndex(std::vector<CityRecord> cities) : cities_(std::move(cities)) {
  std::vector<Entry> entries;
  entries.reserve(cities_.size());
  prepared_.reserve(cities_.size());
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    entries.emplace_back(Point(cities_[i].lat, cities_[i].lon), static_cast<std::uint32_t>(i));
    prepared_.push_back(prepare({cities_[i].lat, cities_[i].lon}));
  }
  // The range constructor packs the tree in one pass.
  tree_ = std::make_unique<Tree>(Tree{RTree(entries.begin(), entries.end())});
}

GeoIndex::~GeoIndex() = default;
GeoIndex::GeoIndex(GeoIndex&&) noexcept = default;
GeoIndex& GeoIndex::operator=(GeoIndex&&) noexcept = default;

std::size_t GeoIndex::nearest(double lat, double lon, std::span<std::uint32_t> out) const {
  const std::size_t k = out.size();
  if (k == 0 || !tree_ || !std::isfinite(lat) || !std::isfinite(lon)) return 0;
  const Point query(lat, lon);
  const auto rank = [&](const Entry& e) {
    return Candidate{bg::comparable_distance(query, e.first), e.second};
  };

  // The tree returns the k nearest in no particular order, and which of several entries
  // sharing the k-th distance it keeps is arbitrary. One entry more tells whether the k-th
  // place is shared; only then are all entries at that distance gathered, so the order
  // (and so every label) never depends on the tree's layout.
  Small<Entry> found;
  tree_->tree.query(bgi::nearest(query, static_cast<unsigned>(k + 1)), std::back_inserter(found));
  Small<Candidate> ranked;
  for (const auto& e : found) ranked.push_back(rank(e));
  std::sort(ranked.begin(), ranked.end(), before);

  if (ranked.size() > k && ranked[k].distance == ranked[k - 1].distance) {
    const double limit = ranked[k - 1].distance;
    // A box a little wider than the limit's radius holds every entry at or within it.
    const double reach = std::sqrt(limit) * (1 + 1e-9) + 1e-12;
    found.clear();
    tree_->tree.query(
        bgi::intersects(Box(Point(lat - reach, lon - reach), Point(lat + reach, lon + reach))),
        std::back_inserter(found));
    ranked.clear();
    for (const auto& e : found) {
      const Candidate c = rank(e);
      if (c.distance <= limit) ranked.push_back(c);
    }
    std::sort(ranked.begin(), ranked.end(), before);
  }

  const std::size_t n = std::min(k, ranked.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = ranked[i].id;
  return n;
}

std::vector<const CityRecord*> GeoIndex::nearest(double lat, double lon, std::size_t k) const {
  std::vector<std::uint32_t> ids(k);
  ids.resize(nearest(lat, lon, ids));
  std::vector<const CityRecord*> out;
  out.reserve(ids.size());
  for (const auto id : ids) out.push_back(&cities_[id]);
  return out;
}

}  // namespace zeph_core::geo
