// Results-store figures: the stage-5 write of a large scan (fresh, goal 1.0 s, and a rescan of
// the unchanged folder, goal 0.5 s, beside rescans where some or every group changed), a warm
// HTML report and a scan-cost estimate of a 5000-file folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "action/report.h"
#include "cache/db.h"
#include "cache/estimate.h"
#include "cache/session.h"
#include "pipeline/db.h"

#include "timing.h"

namespace fs = std::filesystem;
using namespace zeph_core;
using zeph_bench::Clock;

namespace {

using zeph_bench::ms_since;
using zeph_bench::report;

// A preview cache where every thumbnail is already made (~6 KB each, like a 320 px WebP).
class WarmThumbs : public action::ThumbnailSource {
 public:
  std::optional<std::string> cached(const std::string&) override { return bytes_; }
  std::expected<std::string, std::string> generate(const std::string&) override { return bytes_; }

 private:
  std::string bytes_ = std::string(6000, '\x5a');
};

std::vector<model::SimilarityGroup> make_scan(int photos, int groups,
                                              std::vector<model::PhotoFile>& all) {
  all.clear();
  all.reserve(photos);
  for (int i = 0; i < photos; ++i) {
    model::PhotoFile p;
    p.path = fmt::format("/home/user/Pictures/2024/{:03}/IMG_{:06}.jpg", i / 500, i);
    p.size = 3'000'000 + i;
    p.captured_at = "2024-05-01T10:00:00";
    p.iso = 100;
    p.shutter_secs = 0.004;
    p.fnumber = 1.8;
    p.width = 4032;
    p.height = 3024;
    p.blake3 = std::string(64, 'a');
    p.tech_score = 40.5f;
    p.aesthetic_score = 0.5f;
    p.composite_score = 55.0f;
    all.push_back(std::move(p));
  }
  std::vector<model::SimilarityGroup> out(groups);
  const int per = photos / groups;
  for (int g = 0; g < groups; ++g) {
    out[g].algo = g % 2 ? "dhash" : "blake3";
    for (int k = 0; k < per; ++k) out[g].photos.push_back(all[g * per + k]);
  }
  return out;
}

double thread_cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Samples {
  std::vector<double> wall, cpu;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median wall time against the goal (none for a reference), then its range and the median
// CPU time.
void report_samples(const char* what, const Samples& s, double goal_ms) {
  if (goal_ms > 0)
    report(what, median(s.wall), goal_ms);
  else
    std::printf("%-58s %9.1f ms   (reference)\n", what, median(s.wall));
  std::printf("    range %.1f .. %.1f ms over %zu rounds, thread CPU median %.1f ms\n",
              *std::min_element(s.wall.begin(), s.wall.end()),
              *std::max_element(s.wall.begin(), s.wall.end()), s.wall.size(), median(s.cpu));
}

// The groups with every `every`-th one under another algo: a changed group, which gets a new
// cluster and rewrites its photos' rows.
std::vector<model::SimilarityGroup> changed(std::vector<model::SimilarityGroup> groups, int every) {
  for (std::size_t g = 0; g < groups.size(); g += every)
    groups[g].algo = groups[g].algo == "dhash" ? "blake3" : "dhash";
  return groups;
}

}  // namespace

// bash scripts/bench results [rounds of the stage-5 write, default 3]
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/zeph-bench-results-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;

  std::vector<model::PhotoFile> photos;
  const auto groups = make_scan(100'000, 20'000, photos);
  const auto some_changed = changed(groups, 100);
  const auto all_changed = changed(groups, 1);
  const fs::path db = root / "cache" / "zeph.db";
  // Each round writes a fresh database, rescans the unchanged folder, then writes scans where
  // 1 % and then every group changed (the last rewrites every row and cluster, as each rescan
  // did while cluster ids changed on every scan). Other builds on the machine stretch the
  // wall-clock figures, so the range and this thread's CPU time are shown too.
  Samples fresh, rescan, some, all;
  const std::pair<Samples*, const std::vector<model::SimilarityGroup>*> writes[] = {
      {&fresh, &groups}, {&rescan, &groups}, {&some, &some_changed}, {&all, &all_changed}};
  for (int round = 0; round < rounds; ++round) {
    std::error_code ec;
    fs::remove_all(db.parent_path(), ec);
    for (const auto& [s, scan] : writes) {
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      if (auto r = pipeline::write_pipeline_results(db, photos, *scan); !r) {
        std::fprintf(stderr, "write failed: %s\n", r.error().c_str());
        return 1;
      }
      s->cpu.push_back(thread_cpu_ms() - c0);
      s->wall.push_back(ms_since(t0));
    }
  }
  report_samples("stage-5 write, 100000 photos / 20000 groups (fresh)", fresh, 1000);
  report_samples("stage-5 write, 100000 photos / 20000 groups (rescan)", rescan, 500);
  report_samples("  rescan with 1 % of the groups changed", some, 0);
  report_samples("  rescan with every group changed", all, 0);

  WarmThumbs thumbs;
  action::KeepSets keeps(groups.size(), std::vector<std::uint64_t>{0});
  auto t0 = Clock::now();
  const std::string page =
      action::render_html_report("/home/user/Pictures", groups, keeps, {}, &thumbs);
  report(fmt::format("warm HTML report ({} KB)", page.size() / 1024).c_str(), ms_since(t0), 300);

  const fs::path folder = root / "photos";
  for (int i = 0; i < 5000; ++i) {
    const fs::path p = folder / fmt::format("d{:02}", i / 250) / fmt::format("p{:05}.jpg", i);
    if (i % 250 == 0) fs::create_directories(p.parent_path());
    std::ofstream(p) << i;
  }
  cache::set_cache_dir(root / "cache" / "hashes");
  cache::begin_cache_session();
  for (int i = 0; i < 5000; i += 2) {
    const fs::path p = folder / fmt::format("d{:02}", i / 250) / fmt::format("p{:05}.jpg", i);
    cache::cache_put(cache::CacheKind::DHash, p, std::nullopt, cache::CacheValue(std::int64_t{i}));
  }
  cache::end_cache_session();  // the estimate then reads the database, as before a scan
  t0 = Clock::now();
  const auto est = cache::estimate_cache_warmth(folder.native());
  report(fmt::format("estimate, 5000 files ({} cached, {})", est.cached_files, est.mode).c_str(),
         ms_since(t0), 150);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
