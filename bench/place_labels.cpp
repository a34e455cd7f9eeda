// Timed harness for the place labels: loading the full place list (read, parse, bulk-load
// of the R-tree) and labelling 20,000 groups against it, each beside a reference measured in
// the same run (a plain parse of the same file; a brute-force nearest search on a sample,
// which also checks that both give the same labels).
// Goals: load under 1 s, labelling under 150 ms.
//   place_labels [cities.tsv] [groups] [runs]
// The list comes from scripts/fetch_geonames --out build/geo/cities.tsv (the default path,
// also taken from $ZEPH_GEONAMES_TSV).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "geo/cities_tsv.h"
#include "geo/cluster.h"
#include "geo/distance.h"
#include "geo/label.h"
#include "geo/nearest.h"
#include "parallel/pool.h"
#include "testing/geo_points.h"
#include "timing.h"

namespace geo = zeph_core::geo;
namespace model = zeph_core::model;
using zeph_bench::Clock;
using zeph_bench::ms_since;

namespace {

template <typename Fn>
double best_ms(int runs, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, ms_since(start));
  }
  return best;
}

// The reference for the load: the same file read and split into names and coordinates with
// no trimming, no checks and no index.
struct PlainPlace {
  std::string name;
  double lat;
  double lon;
};

std::vector<PlainPlace> plain_parse(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<PlainPlace> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t1 != std::string_view::npos && t2 != std::string_view::npos)
      out.push_back({std::string(line.substr(0, t1)), std::strtod(line.data() + t1 + 1, nullptr),
                     std::strtod(line.data() + t2 + 1, nullptr)});
    pos = end + 1;
  }
  return out;
}

// Groups as a photo library gives them: most taken near a place (within 20 km), photos of a
// group a few metres apart with now and then one far off, some at sea, some without GPS.
std::vector<model::SimilarityGroup> make_groups(const geo::GeoIndex& index, std::size_t count) {
  std::mt19937_64 rng(20260101);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto& cities = index.cities();
  std::vector<model::SimilarityGroup> groups(count);
  for (auto& group : groups) {
    const double kind = unit(rng);
    const std::size_t photos = 2 + rng() % 5;
    geo::LatLon spot;
    if (kind < 0.85) {
      const auto& c = cities[rng() % cities.size()];
      spot = zeph_testing::east_of(zeph_testing::north_of({c.lat, c.lon}, (unit(rng) - 0.5) * 40),
                                   (unit(rng) - 0.5) * 40);
    } else {
      spot = {unit(rng) * 160 - 80, unit(rng) * 360 - 180};
    }
    for (std::size_t i = 0; i < photos; ++i) {
      model::PhotoFile p;
      p.path = "/home/user/Pictures/IMG.jpg";
      if (kind < 0.95) {
        const double offset_km = rng() % 5 == 0 ? 1.0 : unit(rng) * 0.02;
        const auto at = zeph_testing::east_of(spot, offset_km);
        p.gps = model::make_geo_point(at.lat, at.lon);
      }
      group.photos.push_back(std::move(p));
    }
  }
  return groups;
}

// The literal lookup: every place ranked by plane distance (ties in list order), the first
// 30 taken, then the same rules as nearest_city.
const geo::CityRecord* brute_force_nearest_city(const geo::GeoIndex& index, geo::LatLon at,
                                                double max_km) {
  const auto& cities = index.cities();
  std::vector<std::pair<double, std::size_t>> ranked(cities.size());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const double dx = cities[i].lat - at.lat;
    const double dy = cities[i].lon - at.lon;
    ranked[i] = {dx * dx + dy * dy, i};
  }
  const std::size_t k = std::min(geo::kNearestCandidates, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end());
  const geo::CityRecord* nearest = nullptr;
  const geo::CityRecord* large = nullptr;
  double nearest_km = 0;
  double large_km = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const auto& c = cities[ranked[i].second];
    const double km = geo::haversine_km(at, {c.lat, c.lon});
    if (!(km <= max_km)) continue;
    if (!nearest || km < nearest_km) {
      nearest = &c;
      nearest_km = km;
    }
    if (c.population >= geo::kLargePlacePopulation && (!large || km < large_km)) {
      large = &c;
      large_km = km;
    }
  }
  return large ? large : nearest;
}

std::optional<std::string> brute_force_label(const model::SimilarityGroup& group,
                                             const geo::GeoIndex& index) {
  std::vector<geo::LatLon> points;
  for (const auto& p : group.photos)
    if (p.gps) points.push_back({p.gps->lat, p.gps->lon});
  const auto spot = geo::dominant_gps_cluster(points, geo::kClusterRadiusKm);
  if (!spot) return group.geo_place;
  const auto* c = brute_force_nearest_city(index, *spot, geo::kMaxPlaceKm);
  return c ? std::optional(c->name) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("ZEPH_GEONAMES_TSV");
  const std::filesystem::path path =
      argc > 1 ? argv[1] : (env && *env ? env : "build/geo/cities.tsv");
  const std::size_t group_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20'000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (!std::filesystem::exists(path)) {
    std::fprintf(stderr, "no place list at %s: run scripts/fetch_geonames --out %s\n", path.c_str(),
                 path.c_str());
    return 1;
  }

  // Load.
  std::optional<geo::GeoIndex> index;
  const double load = best_ms(runs, [&] {
    auto loaded = geo::load_cities_tsv(path);
    if (!loaded) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
      std::exit(1);
    }
    index = std::move(*loaded);
  });
  std::size_t plain_count = 0;
  const double plain = best_ms(runs, [&] { plain_count = plain_parse(path).size(); });
  const double build = best_ms(runs, [&] { geo::GeoIndex copy(index->cities()); });
  std::printf("%zu places (plain parse: %zu), %zu groups, best of %d runs\n", index->size(),
              plain_count, group_count, runs);
  zeph_bench::report("load_cities_tsv (read, parse, R-tree)", load, 1000);
  std::printf("%-58s %9.1f ms\n", "  reference: plain parse of the same file, no index", plain);
  std::printf("%-58s %9.1f ms\n", "  of which the R-tree bulk load (from a copy)", build);

  // Labelling.
  const auto groups = make_groups(*index, group_count);
  std::vector<model::SimilarityGroup> labelled;
  double label = 1e300;
  for (int i = 0; i < runs; ++i) {
    labelled = groups;
    const auto start = Clock::now();
    geo::label_groups_by_place(labelled, *index);
    label = std::min(label, ms_since(start));
  }
  // What a machine with one core sees.
  zeph_core::parallel::configure_data_pool(1);
  double one_thread = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto copy = groups;
    const auto start = Clock::now();
    geo::label_groups_by_place(copy, *index);
    one_thread = std::min(one_thread, ms_since(start));
  }
  std::size_t named = 0;
  for (const auto& g : labelled) named += g.geo_place.has_value();

  const std::size_t sample = std::min<std::size_t>(200, groups.size());
  std::size_t agree = 0;
  const auto brute_start = Clock::now();
  for (std::size_t i = 0; i < sample; ++i)
    agree += brute_force_label(groups[i], *index) == labelled[i].geo_place;
  const double brute = ms_since(brute_start);

  zeph_bench::report("label_groups_by_place", label, 150);
  std::printf("%-58s %9.1f ms\n", "  the same on a data pool of one thread", one_thread);
  std::printf("  %zu of %zu groups named\n", named, labelled.size());
  std::printf(
      "%-58s %9.1f ms\n",
      fmt::format("  reference: brute force, {} groups, scaled to {}", sample, group_count).c_str(),
      sample ? brute * static_cast<double>(group_count) / static_cast<double>(sample) : 0);
  std::printf("  brute force agrees on %zu of %zu sampled groups\n", agree, sample);
  return agree == sample ? 0 : 1;
}
