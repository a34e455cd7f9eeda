// Scoring time of two-photo groups with each keep strategy: the group orders and the scoring
// stage, once with every score computed where the ordering asks for it (sequential) and once
// with the scores prefetched in parallel first. Every run starts from an empty hash cache.
//
//   bash scripts/bench scoring [groups]     (default 20000 groups, 40000 small PGM files)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache/db.h"
#include "cache/session.h"
#include "config/pick_strategy.h"
#include "model/photo.h"
#include "quality/scoring.h"
#include "quality/select.h"

namespace {

using namespace zeph_core;

// A gray PGM of random texture; each file differs.
void write_pgm(const std::filesystem::path& p, std::mt19937& rng) {
  constexpr int w = 64, h = 48;
  std::string bytes = "P5\n64 48\n255\n";
  const unsigned amp = 1 + rng() % 200;
  for (int i = 0; i < w * h; ++i) bytes.push_back(static_cast<char>(28 + rng() % amp));
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

double run(const std::vector<model::PhotoFile>& photos, config::PickStrategy s, bool prefetch,
           const std::filesystem::path& cache_dir) {
  cache::set_cache_dir(cache_dir);
  cache::begin_cache_session();
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n_groups = photos.size() / 2;
  if (prefetch) {
    std::vector<std::size_t> all(photos.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    quality::prefetch_strategy_inputs(photos, all, s);
  }
  std::vector<model::SimilarityGroup> groups(n_groups);
  for (std::size_t g = 0; g < n_groups; ++g) {
    std::vector<std::size_t> members = {2 * g, 2 * g + 1};
    quality::order_group(photos, members, s);
    for (std::size_t m : members) groups[g].photos.push_back(photos[m]);
  }
  quality::ScoringOptions options;
  options.pick_mode = s;
  quality::score_groups(groups, options, nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n_groups = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "photos");
  std::mt19937 rng(42);
  std::vector<model::PhotoFile> photos(2 * n_groups);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto p = root / "photos" / fmt::format("p{}.pgm", i);
    write_pgm(p, rng);
    photos[i].path = p.string();
    photos[i].size = std::filesystem::file_size(p) + rng() % 1000;
  }
  std::printf("%zu groups of 2 photos (64x48 PGM), cold hash cache per run\n", n_groups);
  std::printf("%-22s %12s %12s %8s\n", "strategy", "sequential", "prefetch", "ratio");
  int run_no = 0;
  for (config::PickStrategy s : config::kAllPickStrategies) {
    const double seq = run(photos, s, false, root / ("cache" + std::to_string(run_no++)));
    const double pre = run(photos, s, true, root / ("cache" + std::to_string(run_no++)));
    std::printf("%-22s %10.3f s %10.3f s %7.2fx\n",
                std::string(config::strategy_variant_name(s)).c_str(), seq, pre, seq / pre);
    std::fflush(stdout);
  }
  cache::end_cache_session();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
