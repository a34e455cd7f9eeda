// The whole scan job (operation, events, cache session, walk, pipeline, completion work)
// beside the bare engine run of the scan benchmark (testing/scan_run.h: cache session, walk,
// streaming pipeline) over the same folder in the same run, cold and warm.
//
//   scan_job [FOLDER] [--count N] [--runs R]
//
// Without FOLDER it scans the scan benchmark's generated folder (N = 2000 by default).
// Cold: a fresh data directory (hash cache, metadata index, results and sessions), one run
// each. Warm: the same scan again on that directory, the best of R runs each (5 by default),
// bare and job runs alternating. The job's events go to a sink that serializes and
// counts them, as the page bridge would; its thumbnail warm-up is left out (it runs on its
// own thread after the job has returned). An untimed first pass brings the files into the
// page cache for every timed run.
// Goal: the job adds at most 5% (and never less than 100 ms of allowance) to the bare run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "ops/registry.h"
#include "parallel/pool.h"
#include "runtime/app.h"
#include "runtime/event_sink.h"
#include "scan_folder.h"
#include "scan_job/hooks.h"
#include "scan_job/mod.h"
#include "testing/scan_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Takes every event's number and keeps only the count and the bytes.
class CountingSink : public zeph_app::runtime::EventSink {
 public:
  void emit(std::string_view, std::string payload) noexcept override {
    events.fetch_add(1);
    bytes.fetch_add(payload.size());
  }
  void emit_numbered(std::string_view, std::atomic<std::uint64_t>& counter,
                     std::string tail) noexcept override {
    (void)zeph_app::runtime::take_number(counter);
    events.fetch_add(1);
    bytes.fetch_add(tail.size());
  }
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> bytes{0};
};

struct QuietReporter : zeph_core::pipeline::ProgressReporter {
  void stage(std::string_view) override {}
  void progress(const zeph_core::model::ScanProgress&) override {}
  void partial_groups(const std::vector<zeph_core::model::SimilarityGroup>&) override {}
  void preview_groups(const std::vector<zeph_core::model::SimilarityGroup>&) override {}
  void state_bytes(std::uint64_t) override {}
};

fs::path fresh_state_dir() {
  std::string tmpl = (zeph_bench::temp_root() / "zeph-scan-job-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

struct Figure {
  double wall = 0;
  std::size_t photos = 0;
  std::size_t groups = 0;
  std::uint64_t events = 0;
  std::uint64_t event_bytes = 0;
};

Figure bare_run(const fs::path& state, const fs::path& folder,
                const zeph_core::config::Config& config) {
  zeph_core::data_dir::set_data_dir_override(state);
  QuietReporter reporter;
  const auto t = Clock::now();
  auto run = zeph_testing::run_scan(folder, config, reporter);
  Figure f{secs_since(t), run.photos.size(), run.groups().size(), 0, 0};
  if (!run.walk_error.empty() || !run.result || !*run.result) {
    std::fprintf(stderr, "bare run failed: %s\n", run.walk_error.c_str());
    std::exit(1);
  }
  return f;
}

Figure job_run(const fs::path& state, const fs::path& folder,
               const zeph_core::config::Config& config) {
  zeph_core::data_dir::set_data_dir_override(state);
  // The settings file of the completion work goes below the state folder too.
  ::setenv("XDG_CONFIG_HOME", (state / "config").c_str(), 1);
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  auto sink = std::make_shared<CountingSink>();
  app.set_event_sink(sink);
  app.manage(std::make_shared<zeph_app::ops::OpRegistry>());
  app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
  auto hooks = zeph_app::scan_job::real_engine_hooks();
  hooks.warm = [](const std::vector<fs::path>&, const fs::path&, std::uint32_t,
                  const std::atomic<bool>&) -> std::size_t { return 0; };
  const auto t = Clock::now();
  auto out = zeph_app::scan_job::run_scan_job(app, folder.string(), config, hooks);
  const double wall = secs_since(t);
  if (!out) {
    std::fprintf(stderr, "scan job failed: %s\n", out.error().c_str());
    std::exit(1);
  }
  return Figure{wall, out->files.size(), out->groups.size(), sink->events.load(),
                sink->bytes.load()};
}

void print(const char* label, const Figure& bare, const Figure& job) {
  const double allowance = std::max(0.05 * bare.wall, 0.1);
  const double extra = job.wall - bare.wall;
  std::printf(
      "%-6s bare engine %7.2f s | scan job %7.2f s (%+.3f s, %+.1f%%; %llu events, "
      "%.1f MB)  photos %zu/%zu groups %zu/%zu  goal +%.3f s: %s\n",
      label, bare.wall, job.wall, extra, 100.0 * extra / bare.wall,
      static_cast<unsigned long long>(job.events), static_cast<double>(job.event_bytes) / 1e6,
      bare.photos, job.photos, bare.groups, job.groups, allowance,
      extra <= allowance ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder_arg;
  std::uint32_t count = 2000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      count = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (!arg.starts_with("--") && !folder_arg) {
      folder_arg = fs::absolute(arg);
    } else {
      std::fprintf(stderr, "usage: scan_job [FOLDER] [--count N] [--runs R]\n");
      return 2;
    }
  }
  if (count == 0 || runs < 1) return 2;
  std::size_t expected_groups = 0;
  const fs::path folder =
      folder_arg ? *folder_arg : zeph_bench::scan_bench_folder(count, expected_groups);
  const auto config = zeph_core::config::default_config();
  zeph_core::parallel::configure_data_pool(config.max_workers);
  std::printf("folder %s; cores %zu\n", folder.c_str(), zeph_core::parallel::cpu_count());

  const fs::path first_state = fresh_state_dir(), bare_state = fresh_state_dir(),
                 job_state = fresh_state_dir();
  // One untimed pass brings the files into the page cache for both cold runs.
  bare_run(first_state, folder, config);
  const Figure bare_cold = bare_run(bare_state, folder, config);
  const Figure job_cold = job_run(job_state, folder, config);
  Figure bare_warm, job_warm;
  for (int i = 0; i < runs; ++i) {
    const Figure b = bare_run(bare_state, folder, config);
    const Figure j = job_run(job_state, folder, config);
    if (i == 0 || b.wall < bare_warm.wall) bare_warm = b;
    if (i == 0 || j.wall < job_warm.wall) job_warm = j;
  }
  print("cold", bare_cold, job_cold);
  print("warm", bare_warm, job_warm);

  std::error_code ec;
  fs::remove_all(first_state, ec);
  fs::remove_all(bare_state, ec);
  fs::remove_all(job_state, ec);
  return 0;
}
