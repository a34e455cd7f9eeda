// Hash-cache figures: the preload at the start of a scan, session hits from many threads, a
// checkpoint, and dirty inserts into a map that holds no clean entries.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cache/db.h"
#include "cache/session.h"
#include "cache/session_map.h"

#include "timing.h"

namespace fs = std::filesystem;
using namespace zeph_core;
using zeph_bench::Clock;

namespace {

using zeph_bench::ms_since;
using zeph_bench::report;

std::vector<fs::path> photo_paths(const fs::path& dir, const char* stem, int n) {
  std::vector<fs::path> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(dir / (std::string(stem) + std::to_string(i) + ".jpg"));
  return out;
}

void fill_tables(int rows) {
  auto conn = cache::open_cache_db();
  if (!conn) {
    std::fprintf(stderr, "cannot open the cache database\n");
    std::exit(1);
  }
  const std::string n = std::to_string(rows);
  const std::string cte =
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " + n + ") ";
  auto r = conn->exec(
      "BEGIN;" + cte + "INSERT INTO hashes SELECT printf('%016x', i), i FROM c;" + cte +
      "INSERT INTO phashes SELECT printf('%016x', i), i FROM c;" + cte +
      "INSERT INTO scores SELECT printf('%016x', i), 'SharpnessCombined', i * 0.5 FROM c;" + cte +
      "INSERT INTO blakes SELECT printf('%016x', i), printf('%064x', i) FROM c;" + cte +
      "INSERT INTO avg_colors SELECT printf('%016x', i), i % 256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
      "11, 12, 13, 14 FROM c;"
      "COMMIT;");
  if (!r) {
    std::fprintf(stderr, "fill failed: %s\n", r.error().c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zeph-bench-cache-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  const fs::path photos = root / "photos";  // never created: keys come from the path alone

  // 1. Preload of 200,000 rows in each of the five tables.
  cache::set_cache_dir(root / "preload");
  fill_tables(200000);
  cache::end_cache_session();  // closes every connection, as between two scans
  auto t0 = Clock::now();
  cache::begin_cache_session();
  report("preload, 200,000 rows per table (5 tables)", ms_since(t0), 1000);
  auto counts = cache::cache_session_counts();
  if (!counts || counts->entries[0] != 200000) std::fprintf(stderr, "preload incomplete\n");
  cache::end_cache_session();

  // 2. 100,000 session hits on 8 threads.
  cache::set_cache_dir(root / "session");
  cache::begin_cache_session();
  const auto hit_paths = photo_paths(photos, "h", 100000);
  for (std::size_t i = 0; i < hit_paths.size(); ++i)
    cache::cache_put(cache::CacheKind::DHash, hit_paths[i], std::nullopt, std::int64_t(i));
  std::atomic<int> misses{0};
  t0 = Clock::now();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < hit_paths.size(); i += 8)
          if (!cache::cache_get(cache::CacheKind::DHash, hit_paths[i])) ++misses;
      });
    }
    for (auto& th : threads) th.join();
  }
  report("100,000 session hits on 8 threads", ms_since(t0), 300);
  if (misses > 0) std::fprintf(stderr, "%d unexpected misses\n", misses.load());

  // 3. A checkpoint of 10,000 dirty rows, 2,000 in each table.
  const auto dirty_paths = photo_paths(photos, "d", 2000);
  for (const auto& p : dirty_paths) {
    cache::cache_put(cache::CacheKind::DHash, p, std::nullopt, std::int64_t{1});
    cache::cache_put(cache::CacheKind::PHash, p, std::nullopt, std::int64_t{2});
    cache::cache_put(cache::CacheKind::Score, p, "SharpnessCombined", 3.0);
    cache::cache_put(cache::CacheKind::Blake3, p, std::nullopt, std::string(64, 'a'));
    cache::cache_put(cache::CacheKind::AvgColors, p, std::nullopt, cache::AvgColors{});
  }
  t0 = Clock::now();
  cache::checkpoint_cache_session();
  report("checkpoint of 10,000 dirty rows", ms_since(t0), 150);
  cache::end_cache_session();

  // 4. 1,000,000 dirty inserts into one map without clean entries. With no database every
  // write-back fails, so nothing ever turns clean and every insert past the cap asks the map
  // to cut back.
  cache::set_cache_dir(std::nullopt);
  cache::begin_cache_session();
  const auto many = photo_paths(photos, "m", 1000000);
  t0 = Clock::now();
  for (std::size_t i = 0; i < many.size(); ++i)
    cache::cache_put(cache::CacheKind::Blake3, many[i], std::nullopt, std::string(64, 'b'));
  report("1,000,000 dirty inserts via cache_put, no clean entries", ms_since(t0), 2000);
  counts = cache::cache_session_counts();
  if (!counts || counts->entries[4] != 1000000) std::fprintf(stderr, "entries were lost\n");
  cache::begin_cache_session();  // drops them

  cache::SessionMap<std::string, std::string> map;
  std::vector<std::string> keys;
  keys.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) keys.push_back(std::to_string(1000000000000000LL + i));
  t0 = Clock::now();
  for (auto& k : keys) {
    map.put_dirty(std::move(k), std::string(64, 'c'));
    cache::evict_clean_entries(map);
  }
  std::printf("%-58s %9.1f ms   (the map alone, keys made beforehand)\n",
              "  of which: 1,000,000 inserts + cut-back checks", ms_since(t0));

  // What this machine needs for the bare allocations of a million small map entries: the
  // preload and the inserts above cannot go below it.
  {
    std::unordered_map<std::string, std::int64_t> plain;
    t0 = Clock::now();
    for (int i = 0; i < 1000000; ++i) plain.try_emplace(std::to_string(1000000000000000LL + i), i);
    std::printf("%-58s %9.1f ms   (for comparison)\n",
                "baseline: 1,000,000 inserts into a plain unordered_map", ms_since(t0));
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
