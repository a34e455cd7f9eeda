// The whole scan job (operation, events, cache session, walk, pipeline, completion work) and
// the rest of the scan command's road (the reply's text, the saved session, the reply's frames
// for the page) beside the bare engine run of the scan benchmark (testing/scan_run.h: cache
// session, walk, streaming pipeline) over the same folder in the same run, cold and warm.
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
// Goal: the job adds at most 5% (and never less than 100 ms of allowance) to the bare run. The
// command's road after the job is printed beside it (the window's whole warm rescan may add at
// most 30 % to the engine's at 20,000 photos: this is its native share).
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
#include "model/scan_output.h"
#include "ops/registry.h"
#include "parallel/pool.h"
#include "runtime/app.h"
#include "runtime/event_sink.h"
#include "scan_folder.h"
#include "scan_job/hooks.h"
#include "scan_job/scan_job.h"
#include "sessions/store.h"
#include "shell/delivery_queue.h"
#include "testing/quiet_reporter.h"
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

using zeph_testing::QuietReporter;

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
  // The command's road after the job, as the scan command and the page bridge take it.
  double reply_text = 0, session_save = 0, frames = 0;
  std::size_t reply_bytes = 0;
  // The page's save of its review state (every group's keep set), then the same state again
  // (as before the next scan once the state was saved).
  double state_save = 0, same_state_save = 0;
};

// The scan command's answer: the reply's text with the session id, the session saved with it,
// then the reply queued for the page and taken in the frames the bridge sends.
void answer_like_the_command(const std::string& folder, zeph_core::model::ScanOutput out,
                             Figure& f) {
  auto t = Clock::now();
  out.session_id = zeph_core::sessions::folder_key(folder);
  const std::string text = zeph_core::model::serialize_scan_output(out);
  f.reply_text = secs_since(t);
  f.reply_bytes = text.size();
  t = Clock::now();
  if (auto saved = zeph_core::sessions::save_scan_session_payload(folder, out, text); !saved) {
    std::fprintf(stderr, "session save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  f.session_save = secs_since(t);
  t = Clock::now();
  zeph_app::shell::DeliveryQueue queue([] {}, 256 * 1024);
  queue.reply(1, 1, true, text);
  while (queue.take_frame(1)) {
  }
  f.frames = secs_since(t);
  const std::vector<std::vector<std::uint64_t>> keeps(out.groups.size(), {0});
  t = Clock::now();
  if (auto saved = zeph_core::sessions::update_session_state(out.session_id, keeps, {}); !saved) {
    std::fprintf(stderr, "state save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  f.state_save = secs_since(t);
  t = Clock::now();
  if (auto saved = zeph_core::sessions::update_session_state(out.session_id, keeps, {}); !saved) {
    std::fprintf(stderr, "state save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  f.same_state_save = secs_since(t);
}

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
    std::fprintf(stderr, "scan job failed: %s\n",
                 zeph_core::pipeline::error_text(out.error()).c_str());
    std::exit(1);
  }
  Figure f{wall, out->files.size(), out->groups.size(), sink->events.load(), sink->bytes.load()};
  answer_like_the_command(folder.string(), std::move(*out), f);
  return f;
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
  const double road = job.reply_text + job.session_save + job.frames;
  std::printf(
      "%-6s then the command: reply text %.3f s (%.1f MB) + session save %.3f s + frames %.3f s "
      "= %.3f s; job and command %+.1f%% on the bare engine\n"
      "%-6s the page's review state saved %.3f s, the same state again %.3f s\n",
      "", job.reply_text, static_cast<double>(job.reply_bytes) / 1e6, job.session_save, job.frames,
      road, 100.0 * (job.wall + road - bare.wall) / bare.wall, "", job.state_save,
      job.same_state_save);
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
    const auto whole = [](const Figure& f) {
      return f.wall + f.reply_text + f.session_save + f.frames;
    };
    if (i == 0 || whole(j) < whole(job_warm)) job_warm = j;
  }
  print("cold", bare_cold, job_cold);
  print("warm", bare_warm, job_warm);

  std::error_code ec;
  fs::remove_all(first_state, ec);
  fs::remove_all(bare_state, ec);
  fs::remove_all(job_state, ec);
  return 0;
}
