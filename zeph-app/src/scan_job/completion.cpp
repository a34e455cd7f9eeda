/*
 * Settles a finished scan in two independent steps. finish_scan_job turns the counts, groups and
 * photos into one analytics event and then stores the folder in the settings;
 * spawn_thumbnail_warmup hands the grouped photos to a detached thread. Failing to store the
 * folder or to start the thread is logged as a warning, and the scan's result stands. The warm-up
 * threads are steered through one process-wide stop flag.
 */
#include "scan_job/completion.h"

#include <exception>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "commands/shared_ops.h"
#include "config/settings_file.h"
#include "data_dir/data_dir.h"
#include "decode/analysis_cache.h"
#include "log/facade.h"
#include "log/panic.h"
#include "quality/raw_pairs.h"
#include "sessions/store.h"

namespace zeph_app::scan_job {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::scan_job::completion";
// The size the review grid asks for.
constexpr std::uint32_t kWarmSize = 320;

std::string decimal(std::uint64_t n) {
  return std::to_string(n);
}

}  // namespace

std::uint64_t total_reclaimable(const std::vector<zeph_core::model::SimilarityGroup>& groups) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t sum = 0;
  // kMax - sum cannot wrap, so the test is exact: with sum at kMax - 1 and a group of 5, 5 is more
  // than the 1 left and the sum becomes kMax. After that no room is left and it stays there.
  for (const auto& g : groups)
    sum = g.reclaimable_bytes > kMax - sum ? kMax : sum + g.reclaimable_bytes;
  return sum;
}

runtime::EventProps scan_completed_props(
    const std::vector<zeph_core::model::SimilarityGroup>& groups,
    const std::vector<zeph_core::model::PhotoFile>& photos, const ScanCounts& c) {
  const auto decodes = zeph_core::decode::decode_stats();
  const std::size_t pairs = zeph_core::quality::pair_raw_jpeg(photos).size();
  if (pairs > 0) ZLOG_INFO("scan: {} RAW+JPG side-by-side pairs detected", pairs);
  return {
      {"file_count", decimal(c.file_count)},
      {"group_count", decimal(c.group_count)},
      {"scan_ms", decimal(c.scan_ms)},
      {"hash_ms", decimal(c.hash_ms)},
      {"reclaimable_bytes", decimal(total_reclaimable(groups))},
      {"skipped", decimal(c.walk_skipped + c.pipeline_skipped)},
      {"decode_thumb_hit", decimal(decodes.thumb_hit)},
      {"decode_full", decimal(decodes.full_decode)},
      {"raw_jpg_pairs", decimal(pairs)},
  };
}

void finish_scan_job(runtime::AppHandle& app, const std::string& folder,
                     const std::vector<zeph_core::model::SimilarityGroup>& groups,
                     const std::vector<zeph_core::model::PhotoFile>& photos,
                     const ScanCounts& counts) {
  // The nine properties come first and "rescan" is appended behind them, so their positions do not
  // shift.
  auto props = scan_completed_props(groups, photos, counts);
  // The session of this scan is stored after the job returns, so this tells whether an
  // earlier scan of the folder is.
  props.emplace_back("rescan", zeph_core::sessions::session_exists(folder) ? "true" : "false");
  app.analytics().capture_event("scan_completed", std::move(props));

  if (auto remembered =
          zeph_core::config::remember_last_folder(commands::config_file_path(app), folder);
      !remembered)
    ZLOG_WARN("failed to remember last folder (config left untouched): {}", remembered.error());
}

std::vector<zeph_core::model::PhaseTiming> merge_phase_timings(
    const std::vector<zeph_core::model::PhaseTiming>& phases) {
  return zeph_core::model::merge_profiling(phases);
}

std::shared_ptr<std::atomic<bool>> thumbnail_warm_stop() {
  // The threads are detached and can outlast the call that started them, so each holds its own
  // share of the flag.
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

std::vector<std::filesystem::path> grouped_photo_paths(const zeph_core::model::ScanOutput& output) {
  std::vector<std::filesystem::path> paths;
  for (const auto& g : output.groups)
    for (const auto& p : g.photos) paths.emplace_back(p.path);
  return paths;
}

bool spawn_thumbnail_warmup(const zeph_core::model::ScanOutput& output) {
  return spawn_thumbnail_warmup(output, real_engine_hooks().warm);
}

bool spawn_thumbnail_warmup(const zeph_core::model::ScanOutput& output,
                            const decltype(EngineHooks::warm)& warm) {
  auto stop = thumbnail_warm_stop();
  stop->store(true);
  auto paths = grouped_photo_paths(output);
  // Returning here leaves the flag raised, so a warm-up from an earlier scan goes on being told to
  // stop.
  if (paths.empty()) return false;

  // The new thread reads this same flag, so it must be lowered before the thread starts, or the
  // warm-up could stop at its first check.
  stop->store(false);
  try {
    // What the thread needs is moved or copied in, because the caller's output and warm may be
    // gone before it finishes. The folder is looked up here, on the calling thread.
    std::thread([paths = std::move(paths), folder = zeph_core::data_dir::thumbs_dir(),
                 stop = std::move(stop), warm] {
      // An exception leaving a thread's function would end the process, so the work runs inside
      // the guard.
      zeph::run_guarded([&] {
        const std::size_t made = warm(paths, folder, kWarmSize, *stop);
        ZLOG_INFO("scan complete — thumbnail warm done: {} generated", made);
      });
    }).detach();
  } catch (const std::exception& e) {
    // The scan is settled and its result complete; only the head start of the thumbnails
    // is lost.
    ZLOG_WARN("thumbnail warm-up not started: {}", e.what());
    return false;
  }
  return true;
}

}  // namespace zeph_app::scan_job
