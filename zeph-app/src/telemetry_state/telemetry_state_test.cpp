/*
 * Drives TelemetryState mostly with a fake sender that collects event names, so sending and
 * writing can be checked without a network. Events are handled on another thread, so the tests
 * flush before they look at names or the log file. The cases cover the switch in both positions,
 * construction from a data directory, and access through the application handle.
 */
#include "telemetry_state/telemetry_state.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using zeph_app::telemetry_state::EventContext;
using zeph_app::telemetry_state::EventProps;
using zeph_app::telemetry_state::new_telemetry_state;
using zeph_app::telemetry_state::TelemetryState;
using zeph_testing::read_file;
using zeph_testing::TempDir;

const EventContext kContext{"anon-1", "1.1.2", "linux_x86_64"};

struct Sent {
  std::mutex mu;
  std::vector<std::string> names;

  // The returned function keeps a pointer to this object, so a Sent must outlive the
  // TelemetryState that uses it; the tests declare it first, as locals are destroyed in reverse
  // order.
  zeph_core::telemetry::EventRecorder::Send sender() {
    return [this](std::string_view name, const EventProps&, const EventContext&) {
      std::lock_guard lock(mu);
      names.emplace_back(name);
    };
  }
};

TEST(TelemetryState, OffMeansNothingWrittenAndNothingSent) {
  TempDir dir;
  Sent sent;
  TelemetryState state(dir / "telemetry.jsonl", kContext, sent.sender());
  EXPECT_FALSE(state.enabled());
  state.capture_event("app_started", {{"version", "1.1.2"}});
  state.capture_ui_event("undo_offered", {});
  ASSERT_TRUE(state.flush(5s));
  EXPECT_TRUE(sent.names.empty());
  // Even the file is missing, so building the state does not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry.jsonl"));
}

TEST(TelemetryState, OnRecordsBothKindsInOrder) {
  TempDir dir;
  Sent sent;
  TelemetryState state(dir / "telemetry.jsonl", kContext, sent.sender());
  state.set_enabled(true);
  state.capture_event("settings_saved", {{"telemetry_enabled", "true"}});
  state.capture_ui_event("export_csv", {{"include_gps", "true"}, {"groups", "2"}});
  ASSERT_TRUE(state.flush(5s));
  EXPECT_EQ(sent.names, (std::vector<std::string>{"settings_saved", "export_csv"}));
  const std::string text = read_file(dir / "telemetry.jsonl");
  // The closing brace right after groups shows that include_gps was dropped from the page's event.
  EXPECT_NE(text.find(R"("event":"export_csv","os_version":"linux_x86_64","props":{"groups":"2"})"),
            std::string::npos)
      << text;

  state.set_enabled(false);  // later events are neither sent nor written
  state.capture_event("keep_changed", {});
  ASSERT_TRUE(state.flush(5s));
  EXPECT_EQ(sent.names.size(), 2u);
  EXPECT_EQ(read_file(dir / "telemetry.jsonl"), text);
}

TEST(TelemetryState, BuiltAtStartUpFromTheDataDirectory) {
  TempDir dir;
  const auto previous = zeph_core::data_dir::set_data_dir_override(dir / "data");
  // The trailing newline is not part of the id: "kept-id\n" is read back as "kept-id".
  dir.write("data/anon_id.txt", "kept-id\n");
  const auto state = new_telemetry_state();
  // The override applies to the whole process, so it is put back as soon as the state has taken
  // its id and log path.
  zeph_core::data_dir::set_data_dir_override(previous);
  // The literal has to follow zeph_core::version() when that changes.
  EXPECT_EQ(state->release(), "1.1.2");
  EXPECT_EQ(state->context().distinct_id, "kept-id");
  EXPECT_EQ(state->context().app_version, "1.1.2");
  EXPECT_TRUE(state->context().os_version.starts_with("linux_"));
  EXPECT_EQ(state->log_path(), dir / "data/telemetry.jsonl");
  EXPECT_FALSE(state->enabled());
}

TEST(TelemetryState, OneRegistrationServesTheAnalyticsAndCrashReportSeams) {
  TempDir dir;
  Sent sent;
  auto state = std::make_shared<TelemetryState>(dir / "telemetry.jsonl", kContext, sent.sender());
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  zeph_app::telemetry_state::manage_telemetry_state(app, state);
  EXPECT_EQ(app.state<TelemetryState>(), state);
  state->set_enabled(true);
  app.analytics().capture_event("keep_changed", {});
  app.analytics().capture_ui_event("undo_offered", {});
  ASSERT_TRUE(state->flush(5s));
  EXPECT_EQ(sent.names, (std::vector<std::string>{"keep_changed", "undo_offered"}));
  // The cast gives the address of the CrashReports base, which may differ from that of the whole
  // object, so equality proves that this very state is served.
  EXPECT_EQ(&app.crash_reports(), static_cast<zeph_app::runtime::CrashReports*>(state.get()));
  // No crash client was started in this process: no event id.
  EXPECT_EQ(app.crash_reports().capture_app_error("engine_panic", "boom", "scan_folder"),
            std::nullopt);
}

}  // namespace
