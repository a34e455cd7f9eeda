#include "commands/diagnostics.h"

#include <cstdint>
#include <optional>
#include <string>

#include "log/crash.h"

namespace zeph_app::commands {
namespace {

std::expected<std::string, std::string> get_data_dir_body(SyncCall& call) {
  return not_built<std::string>(call);
}

std::expected<void, std::string> open_external_body(SyncCall& call,
                                                    [[maybe_unused]] std::string url) {
  return not_built(call);
}

std::expected<void, std::string> open_mailto_body(SyncCall& call, [[maybe_unused]] std::string to,
                                                  [[maybe_unused]] std::string subject,
                                                  [[maybe_unused]] std::string body) {
  return not_built(call);
}

// The record, or null when there is none.
std::expected<std::optional<zeph_core::log::CrashInfo>, std::string> get_last_crash_body(
    SyncCall& call) {
  return not_built<std::optional<zeph_core::log::CrashInfo>>(call);
}

std::expected<void, std::string> clear_last_crash_body(SyncCall& call) {
  return not_built(call);
}

std::expected<void, std::string> telemetry_error_body(
    SyncCall& call, [[maybe_unused]] std::string error_code,
    [[maybe_unused]] std::optional<std::string> context) {
  return not_built(call);
}

// The page's event through call.app().analytics().capture_ui_event.
std::expected<void, std::string> telemetry_capture_body(
    SyncCall& call, [[maybe_unused]] std::string event,
    [[maybe_unused]] std::optional<TextMap> props) {
  return not_built(call);
}

// Absent or null: level "trace", keyword "", limit 300.
void read_logs_body(AsyncCall call, [[maybe_unused]] std::optional<std::string> level,
                    [[maybe_unused]] std::optional<std::string> keyword,
                    [[maybe_unused]] std::optional<std::uint64_t> limit) {
  not_built(std::move(call));
}

void clear_logs_body(AsyncCall call) {
  not_built(std::move(call));
}

void export_diagnostics_body(AsyncCall call) {
  not_built(std::move(call));
}

// Join failure: "feedback task failed: {}".
void submit_crash_feedback_body(AsyncCall call, [[maybe_unused]] std::string event_id,
                                [[maybe_unused]] std::optional<std::string> name,
                                [[maybe_unused]] std::optional<std::string> email,
                                [[maybe_unused]] std::string comment) {
  not_built(std::move(call));
}

}  // namespace

void register_diagnostics_commands(CommandTable& t) {
  t.add_sync("get_data_dir", kNoInject, args<>(), &get_data_dir_body);
  t.add_sync("open_external", kNoInject, args<Text>("url"), &open_external_body);
  t.add_sync("open_mailto", kInjectApp, args<Text, Text, Text>("to", "subject", "body"),
             &open_mailto_body);
  t.add_sync("get_last_crash", kInjectApp, args<>(), &get_last_crash_body);
  t.add_sync("clear_last_crash", kInjectApp, args<>(), &clear_last_crash_body);
  t.add_sync("telemetry_error", kInjectApp, args<Text, Optional<Text>>("errorCode", "context"),
             &telemetry_error_body);
  t.add_sync("telemetry_capture", kInjectApp, args<Text, Optional<TextObject>>("event", "props"),
             &telemetry_capture_body);
  t.add_async("read_logs", kInjectApp,
              args<Optional<Text>, Optional<Text>, Optional<U64>>("level", "keyword", "limit"),
              &read_logs_body);
  t.add_async("clear_logs", kInjectApp, args<>(), &clear_logs_body);
  t.add_async("export_diagnostics", kInjectApp, args<>(), &export_diagnostics_body);
  t.add_async(
      "submit_crash_feedback", kInjectApp,
      args<Text, Optional<Text>, Optional<Text>, Text>("eventId", "name", "email", "comment"),
      &submit_crash_feedback_body);
}

}  // namespace zeph_app::commands
