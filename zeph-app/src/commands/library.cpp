/*
 * Carries out the UI's library commands: each body takes its decoded arguments and either answers
 * at once or hands the work to a task whose result becomes the reply. The delete has the longest
 * path: it opens an entry in the operations registry, moves the files in a blocking task that
 * reports after each path, and settles the entry before it answers. Deletes, restores and the
 * start-up completion get their trash from the same lookup, and the restores share one ledger of
 * moves. The overrides and the stored scores open the results database afresh for each call.
 */
#include "commands/library.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action/csv_report.h"
#include "action/delete.h"
#include "action/history.h"
#include "action/report.h"
#include "action/restore.h"
#include "commands/report_thumbs.h"
#include "commands/shared_ops.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "log/facade.h"
#include "ops/registry.h"
#include "pipeline/db.h"
#include "pipeline/pref.h"
#include "platform/freedesktop_trash.h"
#include "quality/engines.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::library";

namespace action = zeph_core::action;
using zeph_core::model::DeleteResult;

// Asks the app on each call, so a registered trash takes precedence from the moment it is managed.
// The static fallback is built once, on the first call that needs it, and shared from then on.
std::shared_ptr<action::Trash> trash_of(const runtime::AppHandle& app) {
  if (auto trash = app.state<action::Trash>()) return trash;
  static const auto real = std::make_shared<platform::FreedesktopTrash>();
  return real;
}

// Sends the whole list of operations, not just the one that changed, so the registry has to be
// updated before this is called.
void publish_ops(runtime::AppHandle& app, const ops::OpRegistry& registry) {
  core_stream::emit_core_event(app, zeph_core::model::OpsChanged{ops::ops_snapshot(registry)});
}

// What the delete's blocking work hands back: the move's own answer, or the panic it caught.
using MoveOutcome = std::expected<std::expected<DeleteResult, std::string>, zeph::CaughtPanic>;

// The progress of a move, after each path moved or failed: the delete operation's counts, then
// a delete_progress event.
void report_delete_progress(const ops::OpRegistry& registry, const std::string& op_id,
                            runtime::AppHandle& app, std::uint64_t done, std::uint64_t total) {
  // The registry is updated before the event goes out, so a listener that asks for the operations
  // on receiving it finds these counts. No ops_changed is sent here: a delete publishes the list
  // at its start and at its end.
  ops::op_update(registry, op_id, "moving", done, total, 0);
  core_stream::emit_core_event(app, zeph_core::model::DeleteProgress{done, total});
}

// The move's outcome as the command's result. A caught panic has passed the panic hook (its
// log line and crash record) already; here it becomes an engine error.
std::expected<DeleteResult, std::string> delete_result(
    runtime::AppHandle& app, std::expected<MoveOutcome, runtime::JoinError> outcome) {
  // Three layers are peeled from the outside in: the task could not be joined, the move panicked,
  // or the move gave its own answer. Each layer may be read only once the one around it is known
  // to hold a value.
  if (!outcome) return std::unexpected("delete task failed: " + outcome.error().description());
  if (!*outcome) {
    const std::string message = panic_message(outcome->error());
    ZLOG_ERROR("delete engine panic (caught by M-066 guard): {}", message);
    report_engine_error(app, "engine_panic", message, "delete_to_trash");
    return std::unexpected("engine panic during delete: " + message);
  }
  // A refusal by the move itself, such as "delete refused: not confirmed", leaves here unchanged,
  // with no prefix and no engine error report.
  return std::move(**outcome);
}

// Join failure: "delete task failed: {}".
void delete_to_trash_body(AsyncCall call, std::vector<std::string> paths, bool confirm,
                          std::optional<std::vector<std::string>> given_roots) {
  // An absent and a null list both become the empty list, which the check below refuses as soon as
  // there are paths.
  std::vector<std::string> roots = std::move(given_roots).value_or(std::vector<std::string>{});
  ZLOG_WARN("action: delete_to_trash ({} files, confirm={}, {} scan root(s))", paths.size(),
            confirm, roots.size());
  // Empty paths pass even without roots, as there is nothing to hold against them; the request
  // then runs as an ordinary operation and settles with "0 files → trash".
  if (!paths.empty() && roots.empty()) {
    ZLOG_ERROR("delete refused: UI supplied no scan roots for {} path(s)", paths.size());
    call.reject("delete refused: missing scan roots (scope check)");
    return;
  }
  runtime::AppHandle& app = call.app();
  // Counts the files asked for, not those moved: a request that the move refuses later is captured
  // too, while one without roots is not.
  app.analytics().capture_event("photos_deleted", {{"files", std::to_string(paths.size())}});
  auto registry = app.state<ops::OpRegistry>();
  if (!registry) {
    call.reject(state_not_managed_text("ops", call.name()));
    return;
  }
  const std::string op_id = ops::new_op_id("delete");
  // The guard has to outlive this function, which returns while the move may still be running, so
  // it is handed to the completion callback below.
  ops::OpGuard guard = ops::op_begin(*registry, op_id, "delete", "moving");
  publish_ops(app, *registry);

  // The first callback does the move on a blocking thread, the second takes its outcome. Each
  // holds its own copy of the registry, and the copies share their entries: the counts written
  // during the move are still there when the second callback settles the operation.
  runtime::spawn_blocking(
      app.blocking(), app.runtime(),
      [&app, registry = *registry, op_id, trash = trash_of(app), paths = std::move(paths), confirm,
       roots = std::move(roots)]() -> MoveOutcome {
        const auto progress = [&](std::uint64_t done, std::uint64_t total) {
          report_delete_progress(registry, op_id, app, done, total);
        };
        // Turns a panic into a value, so that the completion callback takes its normal path and
        // settles the operation as failed.
        return zeph::catch_panic([&] {
          return action::delete_to_recycle_bin(*trash, zeph_core::data_dir::data_dir(), paths,
                                               confirm, roots, progress, op_id);
        });
      },
      [call = std::move(call), registry = *registry, op_id,
       guard = std::move(guard)](std::expected<MoveOutcome, runtime::JoinError> outcome) mutable {
        runtime::AppHandle& app = call.app();
        auto result = delete_result(app, std::move(outcome));
        // Paths that could not be moved do not make the operation fail: with three paths and one
        // failure it settles as done with "2 files → trash".
        if (result) {
          ops::op_settle(registry, op_id, "done",
                         std::to_string(result->deleted) + " files \u2192 trash");
        } else {
          ops::op_settle(registry, op_id, "failed", result.error());
        }
        // Comes after settling and before answering, so that the last ops_changed carries the
        // final status and goes out ahead of the reply.
        publish_ops(app, registry);
        call.answer(std::move(result));
      });
}

// The restores' ledger of recorded moves, kept by the app from the first restore on: an Undo
// of many files, one restore each, reads the history once rather than once a file.
std::shared_ptr<action::MoveLedger> ledger_of(runtime::AppHandle& app) {
  if (auto ledger = app.state<action::MoveLedger>()) return ledger;
  app.manage(std::make_shared<action::MoveLedger>());  // the first registration wins
  // Read back rather than returning the object made above: two first restores may get here
  // together, and both must use the ledger that was registered.
  return app.state<action::MoveLedger>();
}

// The restore notes itself beside the manifests, so the history shows the photo as restored.
void trash_restore_body(AsyncCall call, std::string original_path) {
  ZLOG_INFO("action: trash_restore\uff08{}\uff09", original_path);
  // The trash and the ledger are looked up here and held as shared pointers, so the work itself
  // needs neither the call nor the app.
  call.hop([trash = trash_of(call.app()), ledger = ledger_of(call.app()),
            path = std::move(original_path)] {
    return action::restore_from_recycle_bin(*trash, *ledger, zeph_core::data_dir::data_dir(), path);
  });
}

// Newest first; never an error.
void list_action_history_body(AsyncCall call) {
  call.hop(
      [] { return zeph_core::action::list_delete_manifests(zeph_core::data_dir::data_dir()); });
}

// The export logs its own line.
void export_action_history_csv_body(AsyncCall call) {
  call.hop([] { return action::export_action_history_csv(zeph_core::data_dir::data_dir()); });
}

// An absent or null include_gps means true. The event is captured before the export,
// whatever its outcome.
void export_csv_body(AsyncCall call, Groups::Type groups, IndexLists::Type keep_sets,
                     std::optional<bool> include_gps) {
  const bool gps = include_gps.value_or(true);
  ZLOG_INFO("action: export_csv ({} groups, include_gps={})", groups.size(), gps);
  call.app().analytics().capture_event("export_csv", {{"groups", std::to_string(groups.size())}});
  call.hop([groups = std::move(groups), keep_sets = std::move(keep_sets), gps] {
    return action::export_csv_report(groups, keep_sets, action::downloads_dir(), gps);
  });
}

// The event follows a successful export only.
void export_scan_report_body(AsyncCall call, std::string folder, Groups::Type groups,
                             IndexLists::Type keep_sets) {
  ZLOG_INFO("action: export_scan_report ({} groups, folder={})", groups.size(), folder);
  // Kept aside because the groups are moved into the work, while the event that reports their
  // number is sent after it.
  const std::size_t count = groups.size();
  call.hop(
      [folder = std::move(folder), groups = std::move(groups), keep_sets = std::move(keep_sets)] {
        PreviewCacheThumbs thumbs(zeph_core::data_dir::thumbs_dir());
        return action::export_html_report(folder, groups, keep_sets, action::downloads_dir(),
                                          thumbs);
      },
      [count](AsyncCall call, std::expected<std::string, std::string> path) {
        // With a second callback the reply is left to that callback, so it has to answer on
        // success and on failure; only the event is skipped on an error.
        if (path)
          call.app().analytics().capture_event("export_report",
                                               {{"groups", std::to_string(count)}});
        call.answer(std::move(path));
      });
}

// An unknown id is answered before anything is logged or run.
void try_diff_engine_body(AsyncCall call, std::vector<std::string> photos, std::string engine_id) {
  const zeph_core::config::EngineInfo* engine = zeph_core::quality::find_engine_info(engine_id);
  if (engine == nullptr) {
    call.reject("unknown engine: " + engine_id);
    return;
  }
  ZLOG_INFO("engine: try_diff_engine id={} ({} photos)", engine_id, photos.size());
  call.hop(
      [photos = std::move(photos), engine = *engine] { return score_with_engine(photos, engine); });
}

void set_user_overrides_body(AsyncCall call, PathKeeps::Type overrides) {
  ZLOG_INFO("engine: set_user_overrides n={}", overrides.size());
  call.hop([overrides = std::move(overrides)] { return apply_user_overrides(overrides); });
}

std::vector<zeph_core::model::BestEngine> list_best_engines_body(SyncCall&) {
  return zeph_core::model::best_engine_catalogue();
}

// Telemetry off: the line is still logged, the event goes nowhere.
Null track_keep_changed_body(SyncCall& call) {
  ZLOG_INFO("action: keep_changed");
  call.app().analytics().capture_event("keep_changed", {});
  return Null{};
}

}  // namespace

zeph_core::action::ReconcileSummary complete_interrupted_deletes(const runtime::AppHandle& app) {
  return action::reconcile_delete_journals(*trash_of(app), zeph_core::data_dir::data_dir());
}

std::expected<void, std::string> apply_user_overrides(
    const std::vector<std::pair<std::string, bool>>& overrides) {
  auto conn = zeph_core::pipeline::open_pipeline_db(zeph_core::data_dir::results_db_path());
  if (!conn) return std::unexpected(std::move(conn.error()));
  return zeph_core::pipeline::write_user_overrides(*conn, overrides);
}

std::expected<std::vector<zeph_core::model::EngineScore>, std::string> score_with_engine(
    const std::vector<std::string>& paths, const zeph_core::config::EngineInfo& engine) {
  std::vector<zeph_core::quality::EngineScore> scored;
  // Only this strategy opens the database, and it ranks from stored rows, so photos that are not
  // on disk can still be scored. The other strategies are given the paths alone and cannot return
  // an error from here.
  if (engine.strategy == zeph_core::config::PickStrategy::QualityAI) {
    auto conn = zeph_core::pipeline::open_pipeline_db(zeph_core::data_dir::results_db_path());
    if (!conn) return std::unexpected(std::move(conn.error()));
    scored = zeph_core::quality::flag_best_photos(*conn, paths);
  } else {
    scored = zeph_core::quality::rank_with_strategy(paths, engine.strategy);
  }
  std::vector<zeph_core::model::EngineScore> out;
  out.reserve(scored.size());
  // Carries the scores over to the reply type in the same order. The strings are moved out, so
  // scored must not be read afterwards.
  for (auto& s : scored)
    out.push_back({std::move(s.path), s.score, s.recommended, std::move(s.reason)});
  return out;
}

// Each entry ties a command name to its argument decoders, their JSON keys and its body. The
// decoders have to stand in the order of the body's parameters after the call. Arguments that do
// not decode are refused before the body runs. Synchronous bodies return their reply; asynchronous
// ones receive the call and have to see that it is answered or rejected.
void register_library_commands(CommandTable& t) {
  t.add_async("delete_to_trash", kInjectApp,
              args<PathList, Bool, Optional<PathList>>("paths", "confirm", "roots"),
              &delete_to_trash_body);
  t.add_async("trash_restore", kNoInject, args<Path>("originalPath"), &trash_restore_body);
  t.add_async("list_action_history", kNoInject, args<>(), &list_action_history_body);
  t.add_async("export_action_history_csv", kNoInject, args<>(), &export_action_history_csv_body);
  t.add_async("export_csv", kInjectApp,
              args<Groups, IndexLists, Optional<Bool>>("groups", "keepSets", "includeGps"),
              &export_csv_body);
  t.add_async("export_scan_report", kInjectApp,
              args<Path, Groups, IndexLists>("folder", "groups", "keepSets"),
              &export_scan_report_body);
  t.add_async("try_diff_engine", kNoInject, args<PathList, Text>("photos", "engineId"),
              &try_diff_engine_body);
  t.add_async("set_user_overrides", kNoInject, args<PathKeeps>("overrides"),
              &set_user_overrides_body);
  t.add_sync("list_best_engines", kNoInject, args<>(), &list_best_engines_body);
  t.add_sync("track_keep_changed", kInjectApp, args<>(), &track_keep_changed_body);
}

}  // namespace zeph_app::commands
