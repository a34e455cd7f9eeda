#include "commands/scan.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "cache/estimate.h"
#include "commands/shared_ops.h"
#include "config/settings_file.h"
#include "json/writer.h"
#include "log/facade.h"
#include "ops/registry.h"
#include "scan_job/scan_job.h"
#include "search/cancel.h"
#include "sessions/store.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::scan";

using zeph_core::config::Config;
using zeph_core::model::ScanOutput;

// The result goes to the page in parts of about a frame while the rest of it is written.
constexpr std::size_t kReplyPieceBytes = 256 << 10;

constexpr std::string_view kScanRunningText =
    "A scan is already running. Please wait for it to finish.";

std::shared_ptr<const ScanSteps> scan_steps(const runtime::AppHandle& app) {
  if (auto steps = app.state<ScanSteps>()) return steps;
  static const auto real = std::make_shared<const ScanSteps>(ScanSteps::real());
  return real;
}

// The page's settings when it sent some (they must read), else the settings file, whose
// faults only cost the scan its settings: it scans with the defaults and leaves the file alone.
std::expected<Config, std::string> choose_settings(const runtime::AppHandle& app,
                                                   const std::optional<std::string>& text) {
  if (text) {
    auto given = zeph_core::config::parse_config_json(*text);
    if (!given) return std::unexpected("invalid config: " + given.error());
    return given;
  }
  auto loaded = zeph_core::config::load_config_file(config_file_path(app));
  if (loaded) return loaded;
  ZLOG_WARN("config load failed ({}) — scanning with defaults, file left untouched",
            loaded.error());
  return zeph_core::config::default_config();
}

// Stores the result as the folder's session and answers it. The JSON text is made once, with
// the session id, for the store and the reply. The id is the text's last member, and the one
// the store decides: everything before it goes to the page while the text is written and the
// session stored, then the id, or the empty id of a failed store (the text the result without
// an id has).
void answer_scan(AsyncCall call, const ScanSteps& steps, const std::string& folder,
                 ScanOutput output) {
  output.session_id = zeph_core::sessions::folder_key(folder);
  const std::string id_end = output.session_id + "\"}";
  // An id written as it is, as the record's last member, ends the text as id_end.
  std::string quoted_id;
  zeph_core::json::append_quoted(quoted_id, output.session_id);
  const bool id_last =
      !output.session_id.empty() && quoted_id.size() == output.session_id.size() + 2;
  std::string text;
  std::size_t sent = 0;
  if (id_last) {
    // The text before the id goes on as it grows.
    zeph_core::model::append_scan_output_stepwise(text, output, kReplyPieceBytes,
                                                  [&](std::string_view added) {
                                                    call.answer_part(std::string(added));
                                                    sent += added.size();
                                                  });
    call.answer_part(text.substr(sent, text.size() - id_end.size() - sent));
  } else {
    zeph_core::model::append_scan_output(text, output);
  }
  if (auto saved = steps.save_session(folder, output, text); !saved) {
    ZLOG_WARN("session save failed (results still usable): {}", saved.error());
    output.session_id.clear();
    call.answer(
        JsonText{id_last ? std::string("\"}") : zeph_core::model::serialize_scan_output(output)});
    return;
  }
  call.answer(JsonText{id_last ? id_end : text});
}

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

ScanSteps ScanSteps::real() {
  ScanSteps steps;
  steps.run_job = [](runtime::AppHandle& app, const std::string& folder,
                     const zeph_core::config::Config& config) {
    return scan_job::run_scan_job(app, folder, config);
  };
  steps.save_session = [](std::string_view folder, const ScanOutput& output,
                          std::string_view payload) -> std::expected<void, std::string> {
    auto saved = zeph_core::sessions::save_scan_session_payload(folder, output, payload);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
  };
  return steps;
}

void run_shared_scan(AsyncCall call, std::string folder, std::optional<std::string> config_json) {
  // Settings first: a bad settings text is answered as such even while another scan runs.
  auto config = choose_settings(call.app(), config_json);
  if (!config) {
    call.reject(std::move(config.error()));
    return;
  }
  auto ops = call.app().state<ops::OpRegistry>();
  if (!ops) {
    call.reject(state_not_managed_text("ops", call.name()));
    return;
  }
  // The flag stays with the scan that holds it; a refused request leaves it set.
  auto hold = ops::take_scan_flag(*ops);
  if (!hold) {
    call.reject(std::string(kScanRunningText), ErrorKind::Busy);
    return;
  }
  runtime::AppHandle& app = call.app();
  auto steps = scan_steps(app);
  // The result is written and stored on the thread that built it: its memory, freed scan after
  // scan, is at hand there, where a runtime thread would map the text's megabytes afresh. The
  // continuation answers only a task that ended without its answer.
  auto pending = std::make_shared<std::optional<AsyncCall>>(std::move(call));
  runtime::spawn_blocking(
      app.blocking(), app.runtime(),
      [&app, steps, folder, config = std::move(*config), pending, hold] {
        auto result = steps->run_job(app, folder, config);
        // Free for the next scan before this one's session is stored.
        hold->release();
        AsyncCall call = *std::exchange(*pending, std::nullopt);
        if (!result) {
          const bool cancelled =
              std::holds_alternative<zeph_core::pipeline::Cancelled>(result.error());
          call.reject(zeph_core::pipeline::error_text(result.error()),
                      cancelled ? ErrorKind::Cancelled : ErrorKind::None);
          return;
        }
        answer_scan(std::move(call), *steps, folder, std::move(*result));
      },
      [pending, hold](std::expected<std::monostate, runtime::JoinError> outcome) {
        if (outcome) return;
        // The work did not get as far as freeing the flag and answering, or panicked after;
        // in that case a new scan may hold the flag by now, which stays its own.
        hold->release();
        if (pending->has_value())
          std::exchange(*pending, std::nullopt)
              ->reject("scan task failed: " + outcome.error().description());
      });
}

void register_scan_commands(CommandTable& t) {
  t.add_async("scan_folder", kInjectApp, args<Path, Optional<Text>>("folder", "configJson"),
              &scan_folder_body);
  t.add_sync("cancel_scan", kNoInject, args<>(), &cancel_scan_body);
  t.add_async("estimate_scan_cost", kNoInject, args<Path>("folder"), &estimate_scan_cost_body);
}

}  // namespace zeph_app::commands
