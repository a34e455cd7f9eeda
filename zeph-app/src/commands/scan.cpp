#include "commands/scan.h"

#include "cache/estimate.h"
#include "log/facade.h"
#include "search/cancel.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::scan";

void scan_folder_body(AsyncCall call, std::string folder, std::optional<std::string> config_json) {
  run_shared_scan(std::move(call), std::move(folder), std::move(config_json));
}

// Raises the process-wide cancel flag whether or not a scan runs; the next scan clears it
// at its start.
Null cancel_scan_body(SyncCall&) {
  ZLOG_INFO("action: cancel_scan");
  zeph_core::search::request_cancel();
  return Null{};
}

// Never an error: a failed blocking task answers the empty estimate.
void estimate_scan_cost_body(AsyncCall call, std::string folder) {
  call.hop([folder = std::move(folder)] { return zeph_core::cache::estimate_cache_warmth(folder); },
           JoinRule::answer(zeph_core::model::ScanCostEstimate{0, 0, ""}));
}

}  // namespace

void run_shared_scan(AsyncCall call, [[maybe_unused]] std::string folder,
                     [[maybe_unused]] std::optional<std::string> config_json) {
  not_built(std::move(call));
}

void register_scan_commands(CommandTable& t) {
  t.add_async("scan_folder", kInjectApp, args<Text, Optional<Text>>("folder", "configJson"),
              &scan_folder_body);
  t.add_sync("cancel_scan", kNoInject, args<>(), &cancel_scan_body);
  t.add_async("estimate_scan_cost", kNoInject, args<Text>("folder"), &estimate_scan_cost_body);
}

}  // namespace zeph_app::commands
