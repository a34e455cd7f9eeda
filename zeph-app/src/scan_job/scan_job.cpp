/*
 * Runs one folder scan from the start of its operation to the settled result. run_scan_job begins
 * the operation and hands over to guarded_engine_work, which runs engine_work inside a panic
 * boundary, so success, failure, cancel and panic all come back as one ScanJobResult. settle then
 * turns that result into the operation's final status and its events. The engine steps come in as
 * hooks, which lets a caller replace single ones. The cache session lives inside the boundary and
 * is closed before the settle on every path.
 */
#include "scan_job/scan_job.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cache/db.h"
#include "cache/session.h"
#include "commands/shared_ops.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "dates/dates.h"
#include "geo/label.h"
#include "geo_state/geo_state.h"
#include "log/facade.h"
#include "log/panic.h"
#include "ops/registry.h"
#include "pipeline/records.h"
#include "scan_job/completion.h"
#include "scan_job/pipeline.h"
#include "scan_job/reporter.h"
#include "search/cancel.h"
#include "search/skip_reason.h"
#include "util/duration_text.h"

namespace zeph_app::scan_job {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::scan_job";

namespace model = zeph_core::model;
namespace pl = zeph_core::pipeline;
using Clock = std::chrono::steady_clock;

// The hash-cache session of one scan, ended exactly once: by end() after the engine work,
// or by the destructor on an early return or while a panic unwinds out of the work.
class CacheSession {
 public:
  CacheSession() {
    // The directory is set before the session begins, so the session opens on the current data
    // directory.
    zeph_core::cache::set_cache_dir(zeph_core::data_dir::hashes_dir());
    zeph_core::cache::begin_cache_session();
  }
  ~CacheSession() { end(); }
  CacheSession(const CacheSession&) = delete;
  CacheSession& operator=(const CacheSession&) = delete;

  void end() {
    if (!active_) return;
    // Cleared before the call, so the destructor that runs after an explicit end() does nothing.
    active_ = false;
    zeph_core::cache::end_cache_session();
  }

 private:
  bool active_ = true;
};

void publish_ops(runtime::AppHandle& app, const ops::OpRegistry& ops) {
  core_stream::emit_core_event(app, model::OpsChanged{ops::ops_snapshot(ops)});
}

// Place names from the managed place index; without one the groups stay as they are.
void label_places(runtime::AppHandle& app, std::vector<model::SimilarityGroup>& groups) {
  auto geo = app.state<geo_state::GeoState>();
  // Two cases leave the groups alone: no managed state at all, and a state whose index is not
  // there.
  if (!geo || !geo->index) return;
  const auto start = Clock::now();
  zeph_core::geo::label_groups_by_place(groups, *geo->index);
  ZLOG_INFO("geo: location labels done ({})",
            zeph_core::util::short_duration_text(Clock::now() - start));
}

// The engine work, from the cache session to the assembled result.
ScanJobResult engine_work(runtime::AppHandle& app, const ops::OpRegistry& ops,
                          const std::string& op_id, const std::string& folder,
                          const zeph_core::config::Config& config,
                          std::vector<model::PhaseTiming>& phases, const EngineHooks& hooks) {
  // Declared first so that each early return below, and a panic unwinding through here, closes the
  // session.
  CacheSession session;
  // Tells a warm-up left over from an earlier scan to stop before this scan starts its own work.
  thumbnail_warm_stop()->store(true);
  app.analytics().capture_event("scan_started", {});
  // Forgets a cancel asked for before the scan; a leftover request would end this one at the check
  // after the walk.
  zeph_core::search::reset_cancel();

  ops::op_update(ops, op_id, "walk", 0, 0, 0);
  core_stream::emit_core_event(app, stage_start("walk"));
  const auto walk_start = Clock::now();
  OpWalkProgress walk_progress(app, ops, op_id);
  auto walked = hooks.walk(folder, config, true, &phases, walk_progress);
  // A walk error becomes Failed whatever its text says; a cancel is recognised by the flag below
  // instead.
  if (!walked) return std::unexpected(pl::Failed{std::move(walked.error())});
  const std::uint64_t scan_ms = zeph_core::util::whole_millis(Clock::now() - walk_start);
  // A cancelled walk can still return a value, so the flag is checked here, before a manifest of a
  // partial list could be published.
  if (zeph_core::search::is_cancel_requested()) return std::unexpected(pl::Cancelled{});
  std::vector<model::PhotoFile>& photos = walked->photos;
  core_stream::emit_core_event(app, scan_manifest(photos, walked->skipped));

  auto run = run_scan_pipeline(app, config, photos, pipeline_options(config), op_id, phases, hooks);
  if (!run) return std::unexpected(std::move(run.error()));
  label_places(app, run->groups);

  model::ScanOutput out;
  // Merged after both the walk and the pipeline have had the vector to add their timings to.
  out.profiling = merge_phase_timings(phases);
  // The sizes are read here because photos and groups are moved into the result further down,
  // after which their sizes could not be relied on.
  const ScanCounts counts{walked->skipped, run->skipped,  scan_ms,
                          run->elapsed_ms, photos.size(), run->groups.size()};
  // Runs while the cache session is open and before the moves, so it still sees the full lists.
  finish_scan_job(app, folder, run->groups, photos, counts);
  session.end();

  out.files = std::move(photos);
  out.groups = std::move(run->groups);
  out.file_count = counts.file_count;
  out.group_count = counts.group_count;
  out.skipped = counts.walk_skipped + counts.pipeline_skipped;
  // What the walk left out comes first, then what the pipeline could not use.
  zeph_core::search::SkipList skips = std::move(walked->skips);
  // The reasons may be fewer than the paths. With three paths and two reasons, the third path is
  // added with an empty reason, so no index runs past the end.
  for (std::size_t i = 0; i < run->skipped_paths.size(); ++i)
    skips.add(std::move(run->skipped_paths[i]),
              i < run->skipped_reasons.size() ? std::move(run->skipped_reasons[i]) : std::string());
  out.skipped_paths = std::move(skips.paths);
  out.skipped_reasons = std::move(skips.reasons);
  out.scan_ms = counts.scan_ms;
  out.hash_ms = counts.hash_ms;
  out.config = config;
  out.pipeline_report = std::move(run->report);
  return out;
}

// The engine work inside the panic boundary: a caught panic becomes its ERROR line, an
// engine_error event and the job's error.
ScanJobResult guarded_engine_work(runtime::AppHandle& app, const ops::OpRegistry& ops,
                                  const std::string& op_id, const std::string& folder,
                                  const zeph_core::config::Config& config,
                                  const EngineHooks& hooks) {
  std::vector<model::PhaseTiming> phases;
  auto caught = zeph::catch_panic(
      [&] { return engine_work(app, ops, op_id, folder, config, phases, hooks); });
  // Ordinary failures and cancels also leave here unchanged; the lines below handle a throw alone.
  if (caught) return std::move(*caught);
  const std::string message = panic_message(caught.error().text);
  ZLOG_ERROR("scan engine panic (caught by M-066 guard): {}", message);
  commands::report_engine_error(app, "engine_panic", message, "scan_folder");
  // The report above carries the bare message and the job's error the prefixed one: "walk
  // exploded" becomes "engine panic during scan: walk exploded".
  return std::unexpected(pl::Failed{"engine panic during scan: " + message});
}

// Settles the operation before emitting the outcome event, so a listener that looks at the
// operation on that event finds its final status. A failure has no outcome event here; the page
// sees it in the ops_changed that run_scan_job sends next.
void settle(runtime::AppHandle& app, const ops::OpRegistry& ops, const std::string& op_id,
            const ScanJobResult& result, const EngineHooks& hooks) {
  if (result) {
    ops::op_settle(ops, op_id, "done",
                   fmt::format("{} files · {} groups", result->file_count, result->group_count));
    spawn_thumbnail_warmup(*result, hooks.warm);
    core_stream::emit_core_event(app, model::ScanDone{result->file_count, result->group_count,
                                                      total_reclaimable(result->groups)});
  } else if (std::holds_alternative<pl::Cancelled>(result.error())) {
    ops::op_settle(ops, op_id, "cancelled", "cancelled");
    app.analytics().capture_event("scan_cancelled", {});
    core_stream::emit_core_event(app, model::ScanCancelled{0, 0});
  } else {
    // Relies on Failed being the one alternative left. Another error type would need its own
    // branch, because std::get throws on a mismatch and this runs outside the panic boundary.
    ops::op_settle(ops, op_id, "failed", std::get<pl::Failed>(result.error()).text);
  }
}

}  // namespace

model::ScanManifest scan_manifest(const std::vector<model::PhotoFile>& photos,
                                  std::uint64_t walk_skipped) {
  constexpr auto kMaxBytes = std::numeric_limits<std::uint64_t>::max();
  model::ScanManifest m;
  m.file_count = photos.size();
  m.skipped = walk_skipped;
  for (const auto& p : photos) {
    // Compares against the room left, since the sum itself could wrap. At kMaxBytes - 1 the room
    // is 1, so a photo of 5 bytes sets the total to kMaxBytes, where it stays.
    m.total_bytes = p.size > kMaxBytes - m.total_bytes ? kMaxBytes : m.total_bytes + p.size;
    std::optional<std::int64_t> captured;
    if (p.captured_at) captured = zeph_core::dates::parse_date_secs(*p.captured_at);
    // A capture text that does not parse counts as no capture date, so such a photo still takes
    // part in the range through its modification time.
    const std::int64_t key = captured.value_or(p.modified_secs);
    // The first photo sets both ends; without photos neither is ever set.
    m.date_min = m.date_min ? std::min(*m.date_min, key) : key;
    m.date_max = m.date_max ? std::max(*m.date_max, key) : key;
  }
  return m;
}

std::string panic_message(const std::optional<std::string>& text) {
  return text.value_or("unknown panic payload");
}

ScanJobResult run_scan_job(runtime::AppHandle& app, const std::string& folder,
                           const zeph_core::config::Config& config) {
  return run_scan_job(app, folder, config, real_engine_hooks());
}

ScanJobResult run_scan_job(runtime::AppHandle& app, const std::string& folder,
                           const zeph_core::config::Config& config, const EngineHooks& hooks) {
  // Set-up registers the registry before any command runs; a handle without one still gets
  // a whole job, with an operation nobody lists.
  auto ops = app.state<ops::OpRegistry>();
  // Held by this local pointer for the whole job, because the guard and the engine work use the
  // registry by reference.
  if (!ops) ops = std::make_shared<ops::OpRegistry>();

  const std::string op_id = ops::new_op_id("scan");
  // The guard is named so that it lives until the function returns, which is after the settle.
  const ops::OpGuard guard = ops::op_begin(*ops, op_id, "scan", "walk");
  publish_ops(app, *ops);

  ScanJobResult result = guarded_engine_work(app, *ops, op_id, folder, config, hooks);
  settle(app, *ops, op_id, result, hooks);
  // Sent on every outcome and as the job's last event; its snapshot holds the settled entry.
  publish_ops(app, *ops);
  return result;
}

}  // namespace zeph_app::scan_job
