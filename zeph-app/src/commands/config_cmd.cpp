#include "commands/config_cmd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cache/clear.h"
#include "cache/stats.h"
#include "commands/shared_ops.h"
#include "config/config.h"
#include "config/settings_file.h"
#include "data_dir/data_dir.h"
#include "decode/analysis_cache.h"
#include "log/facade.h"
#include "ops/registry.h"
#include "telemetry_state/services.h"
#include "telemetry_state/telemetry_state.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::config_cmd";

namespace cache = zeph_core::cache;
using zeph_core::config::Config;

cache::CacheLocations cache_locations() {
  namespace dd = zeph_core::data_dir;
  return cache::CacheLocations{dd::data_dir(), dd::thumbs_dir(), dd::meta_index_path()};
}

// Never fails: a settings file that cannot be read gives the defaults (and is left as it is).
Config load_config_body(SyncCall& call) {
  auto loaded = zeph_core::config::load_config_file(config_file_path(call.app()));
  if (loaded) return std::move(*loaded);
  ZLOG_WARN("failed to load config, using defaults: {}", loaded.error());
  return zeph_core::config::default_config();
}

// The telemetry switch and the "settings_saved" event take effect even when the write fails.
std::expected<void, std::string> save_config_body(SyncCall& call, Config config) {
  ZLOG_INFO("action: save_config");
  const bool telemetry_on = config.telemetry_enabled;
  if (auto telemetry = call.app().state<telemetry_state::TelemetryState>()) {
    telemetry->set_enabled(telemetry_on);
    // Starts the clients once per process; turning the switch off later stops nothing.
    if (telemetry_on) telemetry_state::init_telemetry(*telemetry);
  }
  // The switch is already the new one: recorded when just enabled, dropped when disabled.
  call.app().analytics().capture_event("settings_saved",
                                       {{"telemetry_enabled", telemetry_on ? "true" : "false"}});
  return zeph_core::config::save_config_file(config_file_path(call.app()), config);
}

zeph_core::model::CacheInfo cache_info_body(SyncCall&) {
  return cache::read_cache_info(cache_locations());
}

void cache_stats_body(AsyncCall call) {
  // Read before the hop: the last scan's in-memory state as its pipeline reported it.
  const std::uint64_t state_bytes = call.ops().state_bytes().load(std::memory_order_relaxed);
  call.hop([state_bytes] {
    const auto [entries, bytes] = zeph_core::decode::decoded_cache_usage();
    zeph_core::model::CacheStats stats =
        cache::read_cache_stats(cache_locations(), cache::DecodedCacheUsage{entries, bytes});
    stats.scan_session_bytes = state_bytes;
    return stats;
  });
}

// Exactly "hash", "thumbs" or "all": no trimming, no case folding.
std::optional<cache::CacheClearScope> parse_clear_scope(std::string_view text) {
  if (text == "hash") return cache::CacheClearScope::Hash;
  if (text == "thumbs") return cache::CacheClearScope::Thumbs;
  if (text == "all") return cache::CacheClearScope::All;
  return std::nullopt;
}

void clear_cache_body(AsyncCall call, std::string scope) {
  // Logged before the scope is checked, so a refused scope is in the log too.
  ZLOG_WARN("action: clear_cache(scope={})", scope);
  const auto parsed = parse_clear_scope(scope);
  if (!parsed) {
    call.reject(fmt::format("invalid clear_cache scope: {} (hash|thumbs|all)", scope));
    return;
  }
  // The registry is looked up, not injected: without one no scan can be running.
  call.hop([ops = call.app().state<ops::OpRegistry>(), scope = *parsed] {
    // The clear holds the scan flag on the blocking thread while the files go: deleting the
    // open database files of a running scan would corrupt its cache, and a scan asked for
    // meanwhile is refused as while another scan runs.
    return cache::clear_cache_unless_scanning(scope, ops ? &ops->scan_running() : nullptr);
  });
}

}  // namespace

void register_config_commands(CommandTable& t) {
  t.add_sync("load_config", kInjectApp, args<>(), &load_config_body);
  t.add_sync("save_config", kInjectApp, args<ConfigRecord>("config"), &save_config_body);
  t.add_sync("cache_info", kInjectApp, args<>(), &cache_info_body);
  t.add_async("cache_stats", kInjectApp | kInjectOps, args<>(), &cache_stats_body);
  t.add_async("clear_cache", kInjectApp, args<Text>("scope"), &clear_cache_body);
}

}  // namespace zeph_app::commands
