#include "startup/setup.h"

#include <filesystem>
#include <memory>
#include <string>

#include "cache/db.h"
#include "commands/library.h"
#include "commands/transfer.h"
#include "config/settings_file.h"
#include "core_stream/heartbeat.h"
#include "data_dir/data_dir.h"
#include "data_dir/xdg.h"
#include "files/owner_only.h"
#include "geo_state/geo_state.h"
#include "log/crash.h"
#include "log/facade.h"
#include "log/panic.h"
#include "log/setup.h"
#include "parallel/pool.h"
#include "runtime/analytics.h"
#include "runtime/crash_reports.h"
#include "telemetry_state/services.h"
#include "telemetry_state/telemetry_state.h"
#include "thumb_protocol/self_check.h"
#include "transfer_server/server.h"
#include "version.h"

namespace zeph_app::startup {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::startup";

namespace data_dir = zeph_core::data_dir;
using telemetry_state::TelemetryState;

// The settings file; an empty path (the defaults) when no configuration folder resolves:
// set-up never falls back to a file in the working directory.
std::filesystem::path setup_settings_path() {
  if (!data_dir::xdg_config_home()) return {};
  return zeph_core::config::settings_file_path();
}

}  // namespace

SetupSteps::SetupSteps()
    : init_telemetry(telemetry_state::init_telemetry),
      size_data_pool([](std::uint64_t threads) {
        // A pool that cannot be built keeps its default size.
        try {
          zeph_core::parallel::configure_data_pool(threads);
        } catch (...) {
        }
      }),
      thumb_self_check(thumb_protocol::run_startup_thumb_self_check) {}

void setup_app(runtime::AppHandle& app, const SetupSteps& steps) {
  data_dir::init_data_dir_override();
  zeph_core::log::init_logging(data_dir::logs_dir());
  const std::string version(zeph_core::version());
  zeph_core::log::set_crash_version(version);
  // Made by an older version, or by hand: the user's paths are no one else's to read. The
  // previews are written private one by one, and there may be very many of them.
  if (const auto t =
          zeph_core::files::restrict_to_owner(data_dir::data_dir(), data_dir::thumbs_dir());
      t.folders + t.files > 0)
    ZLOG_INFO("data folder: access of other users removed from {} folder(s) and {} file(s)",
              t.folders, t.files);
  // Before any command is served: the history then lists every file a cut-short delete moved.
  (void)commands::complete_interrupted_deletes(app);

  std::shared_ptr<TelemetryState> telemetry = telemetry_state::new_telemetry_state();

  const zeph_core::config::Config config =
      zeph_core::config::load_config_file(setup_settings_path())
          .value_or(zeph_core::config::default_config());
  if (config.max_workers && *config.max_workers != 0) steps.size_data_pool(*config.max_workers);
  zeph_core::cache::set_cache_dir(data_dir::hashes_dir());

  telemetry->set_enabled(config.telemetry_enabled);
  if (config.telemetry_enabled) steps.init_telemetry(*telemetry);
  telemetry->capture_event("app_started", {{"version", version}});

  // Also the commands' analytics and crash-report seams.
  telemetry_state::manage_telemetry_state(app, telemetry);
  app.manage(std::make_shared<geo_state::GeoState>(geo_state::load_geo_index(data_dir::geo_dir())));
  auto transfer = std::make_shared<transfer_server::TransferState>();
  app.manage(transfer);
  app.manage<runtime::TransferService>(
      std::make_shared<commands::TransferStateService>(std::move(transfer)));
  if (!core_stream::setup_ops_and_events(app)) zeph::panic("failed to start the heartbeat thread");

  steps.thumb_self_check();
}

}  // namespace zeph_app::startup
