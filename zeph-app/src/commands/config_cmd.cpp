#include "commands/config_cmd.h"

#include <cstdint>
#include <string>

#include "cache/stats.h"
#include "config/config.h"
#include "data_dir/data_dir.h"

namespace zeph_app::commands {
namespace {

// Never fails: a settings file that cannot be read gives the defaults.
std::expected<zeph_core::config::Config, std::string> load_config_body(SyncCall& call) {
  return not_built<zeph_core::config::Config>(call);
}

// `config`: every member the page left out takes its default.
std::expected<void, std::string> save_config_body(
    SyncCall& call, [[maybe_unused]] zeph_core::config::Config config) {
  return not_built(call);
}

zeph_core::model::CacheInfo cache_info_body(SyncCall&) {
  namespace dd = zeph_core::data_dir;
  return zeph_core::cache::read_cache_info(
      zeph_core::cache::CacheLocations{dd::data_dir(), dd::thumbs_dir(), dd::meta_index_path()});
}

// call.ops().state_bytes() gives the last scan's in-memory state.
void cache_stats_body(AsyncCall call) {
  not_built(std::move(call));
}

void clear_cache_body(AsyncCall call, [[maybe_unused]] std::string scope) {
  not_built(std::move(call));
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
