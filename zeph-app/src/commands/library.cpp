#include "commands/library.h"

#include <optional>
#include <string>
#include <vector>

#include "action/history.h"
#include "data_dir/data_dir.h"
#include "log/facade.h"
#include "model/replies.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::library";

// Join failure: "delete task failed: {}".
void delete_to_trash_body(AsyncCall call, [[maybe_unused]] std::vector<std::string> paths,
                          [[maybe_unused]] bool confirm,
                          [[maybe_unused]] std::optional<std::vector<std::string>> roots) {
  not_built(std::move(call));
}

void trash_restore_body(AsyncCall call, [[maybe_unused]] std::string original_path) {
  not_built(std::move(call));
}

// Newest first; never an error.
void list_action_history_body(AsyncCall call) {
  call.hop(
      [] { return zeph_core::action::list_delete_manifests(zeph_core::data_dir::data_dir()); });
}

void export_action_history_csv_body(AsyncCall call) {
  not_built(std::move(call));
}

// An absent or null include_gps means true.
void export_csv_body(AsyncCall call, [[maybe_unused]] Groups::Type groups,
                     [[maybe_unused]] IndexLists::Type keep_sets,
                     [[maybe_unused]] std::optional<bool> include_gps) {
  not_built(std::move(call));
}

void export_scan_report_body(AsyncCall call, [[maybe_unused]] std::string folder,
                             [[maybe_unused]] Groups::Type groups,
                             [[maybe_unused]] IndexLists::Type keep_sets) {
  not_built(std::move(call));
}

void try_diff_engine_body(AsyncCall call, [[maybe_unused]] std::vector<std::string> photos,
                          [[maybe_unused]] std::string engine_id) {
  not_built(std::move(call));
}

void set_user_overrides_body(AsyncCall call, [[maybe_unused]] PathKeeps::Type overrides) {
  not_built(std::move(call));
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

void register_library_commands(CommandTable& t) {
  t.add_async("delete_to_trash", kInjectApp,
              args<TextList, Bool, Optional<TextList>>("paths", "confirm", "roots"),
              &delete_to_trash_body);
  t.add_async("trash_restore", kNoInject, args<Text>("originalPath"), &trash_restore_body);
  t.add_async("list_action_history", kNoInject, args<>(), &list_action_history_body);
  t.add_async("export_action_history_csv", kNoInject, args<>(), &export_action_history_csv_body);
  t.add_async("export_csv", kInjectApp,
              args<Groups, IndexLists, Optional<Bool>>("groups", "keepSets", "includeGps"),
              &export_csv_body);
  t.add_async("export_scan_report", kInjectApp,
              args<Text, Groups, IndexLists>("folder", "groups", "keepSets"),
              &export_scan_report_body);
  t.add_async("try_diff_engine", kNoInject, args<TextList, Text>("photos", "engineId"),
              &try_diff_engine_body);
  t.add_async("set_user_overrides", kNoInject, args<PathKeeps>("overrides"),
              &set_user_overrides_body);
  t.add_sync("list_best_engines", kNoInject, args<>(), &list_best_engines_body);
  t.add_sync("track_keep_changed", kInjectApp, args<>(), &track_keep_changed_body);
}

}  // namespace zeph_app::commands
