// Set-up in a temporary home: the folders it settles on, the settings it reads (and what it
// does silently when they are missing or broken), the telemetry switch and "app_started", the
// managed states the commands and threads rely on, the heartbeat and the self-check line.
//
// Each test runs in its own process (CTest), so the process-wide pieces (data directory, file
// log) start afresh. Set-up starts a heartbeat thread that never ends: its app is never freed.
#include "startup/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "action/history.h"
#include "action/trash.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "geo_state/geo_state.h"
#include "json/value.h"
#include "ops/registry.h"
#include "runtime/transfer_service.h"
#include "telemetry_state/telemetry_state.h"
#include "testing/app_fakes.h"
#include "testing/fake_trash.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "transfer_server/server.h"

namespace zeph_app::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telemetry_state::TelemetryState;

// Handles that set-up's heartbeat keeps using: alive (and reachable) until the process ends.
std::vector<runtime::AppHandle*> kept_apps;

// A home folder of its own, with the XDG folders inside.
struct Home {
  zeph_testing::TempDir dir;
  Home() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("ZEPH_DATA_DIR");
  }
  fs::path app_data() const { return dir / "data" / "Varnel.tidewright.cleaner"; }
  void write_settings(std::string_view text) const {
    dir.write("config/Varnel.tidewright.cleaner/config.json", text);
  }
};

// Set-up steps that record what they were asked instead of acting.
struct Recorded {
  std::vector<std::uint64_t> pool_sizes;
  int telemetry_inits = 0;
  bool events_before_init = false;
  int self_checks = 0;

  SetupSteps steps(const fs::path& telemetry_log) {
    SetupSteps s;
    s.size_data_pool = [this](std::uint64_t n) { pool_sizes.push_back(n); };
    s.init_telemetry = [this, telemetry_log](TelemetryState& state) {
      ++telemetry_inits;
      EXPECT_TRUE(state.enabled());  // the switch is set first
      // Anything captured so far would now be in the event log.
      state.flush(5s);
      events_before_init = fs::exists(telemetry_log);
    };
    s.thumb_self_check = [this] { ++self_checks; };
    return s;
  }
};

runtime::AppHandle& new_app() {
  kept_apps.push_back(new runtime::AppHandle(runtime::AppOptions{1, {}}));
  return *kept_apps.back();
}

TEST(Setup, FreshHomeGetsItsFoldersTheDefaultsTheStatesAndTheSelfCheckLine) {
  Home home;
  runtime::AppHandle& app = new_app();
  auto sink = std::make_shared<zeph_testing::RecordingEventSink>();
  app.set_event_sink(sink);
  zeph_testing::LogCapture log;
  setup_app(app);  // the real steps

  EXPECT_EQ(zeph_core::data_dir::data_dir(), home.app_data());
  const auto telemetry = app.state<TelemetryState>();
  ASSERT_NE(telemetry, nullptr);
  EXPECT_FALSE(telemetry->enabled());
  EXPECT_EQ(telemetry->context().app_version, "1.1.2");
  EXPECT_FALSE(telemetry->context().distinct_id.empty());
  EXPECT_NE(app.state<geo_state::GeoState>(), nullptr);
  EXPECT_NE(app.state<transfer_server::TransferState>(), nullptr);
  ASSERT_NE(app.state<runtime::TransferService>(), nullptr);
  EXPECT_FALSE(app.state<runtime::TransferService>()->info().running);
  EXPECT_NE(app.state<ops::OpRegistry>(), nullptr);
  EXPECT_NE(app.state<core_stream::CoreEventState>(), nullptr);

  // The self-check line under the application's root target, in the file log too.
  bool self_check = false;
  for (const auto& line : log.lines()) {
    if (line.message.starts_with("thumb protocol self-check OK (")) {
      self_check = true;
      EXPECT_EQ(line.target, "zeph_app");
    }
    EXPECT_EQ(line.message.find("config"), std::string::npos) << line.message;
    EXPECT_NE(line.level, zeph_core::log::Level::Warn) << line.message;
  }
  EXPECT_TRUE(self_check);
  const std::string file_log = zeph_testing::read_file(home.app_data() / "logs" / "zeph.log");
  EXPECT_NE(file_log.find("thumb protocol self-check OK ("), std::string::npos);

  // Telemetry is off: "app_started" and the page's captures are recorded nowhere.
  app.analytics().capture_event("keep_changed", {});
  telemetry->flush(5s);
  EXPECT_FALSE(fs::exists(home.app_data() / "telemetry.jsonl"));

  // The heartbeat runs: the first state event is its own, numbered 0.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (sink->events().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(sink->events().empty());
  EXPECT_EQ(sink->events()[0].name, "state");
  auto first = zeph_core::json::parse_value(sink->events()[0].payload);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->find("seq")->as_u64(), 0u);
  EXPECT_EQ(*first->find("event")->find("kind")->as_string(), "heartbeat");
}

TEST(Setup, SettingsDecideThePoolAndTheSwitchAndBadOnesAreIgnoredSilently) {
  Home home;
  const struct {
    const char* label;
    std::optional<std::string> settings;  // none: no file
    std::vector<std::uint64_t> pool_sizes;
  } cases[] = {
      {"no settings file", std::nullopt, {}},
      {"not JSON", "{ telemetry_enabled: true, max_workers: 3", {}},
      {"max_workers absent", R"({"similarity_threshold": 0.9})", {}},
      {"max_workers 0", R"({"max_workers": 0})", {}},
      {"max_workers 3", R"({"max_workers": 3})", {3}},
      {"max_workers above the processors", R"({"max_workers": 512})", {512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove(home.dir / "config/Varnel.tidewright.cleaner/config.json", ec);
    if (c.settings) home.write_settings(*c.settings);
    Recorded recorded;
    runtime::AppHandle& app = new_app();
    zeph_testing::LogCapture log;
    setup_app(app, recorded.steps(home.app_data() / "telemetry.jsonl"));
    EXPECT_EQ(recorded.pool_sizes, c.pool_sizes);
    EXPECT_EQ(recorded.telemetry_inits, 0);
    EXPECT_EQ(recorded.self_checks, 1);
    EXPECT_FALSE(app.state<TelemetryState>()->enabled());
    for (const auto& line : log.lines())
      EXPECT_EQ(line.message.find("config"), std::string::npos) << line.message;
  }
}

// A data folder left open to other users (an older version, a copy made by hand) is made
// private again, and a delete that a kill cut short is completed before any command runs.
TEST(Setup, MakesTheDataFolderPrivateAndCompletesACutShortDelete) {
  Home home;
  const fs::path data = home.app_data();
  const fs::path moved = home.dir / "photos/gone.jpg";  // moved before the kill, not noted
  home.dir.write("data/Varnel.tidewright.cleaner/sessions.db", "");
  home.dir.write("data/Varnel.tidewright.cleaner/manifests/delete-delete-7.journal",
                 R"({"pending":")" + moved.native() + "\"}\n");
  for (const fs::path& dir : {data, data / "manifests"}) fs::permissions(dir, fs::perms::all);
  fs::permissions(data / "sessions.db", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  auto trash = std::make_shared<zeph_testing::FakeTrash>();
  trash->items.push_back({moved, home.dir / "trash/gone.jpg", {}});
  runtime::AppHandle& app = new_app();
  app.manage<zeph_core::action::Trash>(trash);
  Recorded recorded;
  zeph_testing::LogCapture log;
  setup_app(app, recorded.steps(data / "telemetry.jsonl"));

  for (const fs::path& dir : {data, data / "manifests", data / "logs"})
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
  EXPECT_EQ(fs::status(data / "sessions.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(log.contains("data folder: access of other users removed from "));

  EXPECT_FALSE(fs::exists(data / "manifests/delete-delete-7.journal"));
  const auto history = zeph_core::action::list_delete_manifests(data);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].path, moved.native());
  EXPECT_TRUE(log.contains("interrupted delete delete-7 completed: 1 moved to the trash"));
}

TEST(Setup, TelemetryOnStartsTheClientsBeforeAppStartedWhichCarriesOnlyTheVersion) {
  Home home;
  home.write_settings(R"({"telemetry_enabled": true})");
  Recorded recorded;
  runtime::AppHandle& app = new_app();
  const fs::path events = home.app_data() / "telemetry.jsonl";
  setup_app(app, recorded.steps(events));
  EXPECT_EQ(recorded.telemetry_inits, 1);
  EXPECT_FALSE(recorded.events_before_init);

  const auto telemetry = app.state<TelemetryState>();
  ASSERT_TRUE(telemetry->enabled());
  // The commands' analytics seam is the same telemetry state.
  app.analytics().capture_event("keep_changed", {});
  ASSERT_TRUE(telemetry->flush(5s));
  const std::string text = zeph_testing::read_file(events);
  std::vector<zeph_core::json::Value> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto v = zeph_core::json::parse_value(text.substr(at, end - at));
    ASSERT_TRUE(v) << text;
    lines.push_back(*v);
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(*lines[0].find("event")->as_string(), "app_started");
  EXPECT_EQ(zeph_core::json::to_json_text(*lines[0].find("props")), R"({"version":"1.1.2"})");
  EXPECT_EQ(*lines[1].find("event")->as_string(), "keep_changed");
}

TEST(Setup, AnEarlierDataDirectoryStaysAndAFailingSelfCheckOnlyWarns) {
  Home home;
  // A data directory chosen before set-up, where the self-check cannot make its folder.
  const fs::path chosen = home.dir.write("chosen", "a file, not a folder");
  zeph_core::data_dir::set_data_dir_override(chosen);
  runtime::AppHandle& app = new_app();
  zeph_testing::LogCapture log;
  SetupSteps steps;
  steps.init_telemetry = [](TelemetryState&) { ADD_FAILURE() << "telemetry is off"; };
  setup_app(app, steps);
  EXPECT_EQ(zeph_core::data_dir::data_dir(), chosen);
  int failed_checks = 0;
  for (const auto& w : log.messages(zeph_core::log::Level::Warn))
    if (w.starts_with("thumb protocol self-check FAILED: ")) ++failed_checks;
  EXPECT_EQ(failed_checks, 1);
  EXPECT_NE(app.state<core_stream::CoreEventState>(), nullptr);
}

}  // namespace
}  // namespace zeph_app::startup
