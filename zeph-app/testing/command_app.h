// An application for command tests (header only): its own data folder and configuration home
// in a temporary folder, the operation registry and the event state managed, a recording
// event sink and analytics, and calls that wait for their answer.
//
//   zeph_testing::CommandApp a;
//   auto answer = a.call("delete_to_trash", R"({"paths": [], "confirm": true})");
//   auto kinds = a.event_kinds();   // "ops_changed", "ops_changed"
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "json/value.h"
#include "ops/registry.h"
#include "testing/app_fakes.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

class CommandApp {
 public:
  TempDir dir;
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{2, {}}};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // Managed first, so they are the ones the commands see.
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<zeph_app::ops::OpRegistry> ops = std::make_shared<zeph_app::ops::OpRegistry>();

  // `events_only` leaves the registry and analytics unmanaged, for tests that bring their
  // own (the first registration of a state wins) or check what happens without them.
  enum Managed { all, events_only };

  explicit CommandApp(Managed managed = all) {
    zeph_core::data_dir::set_data_dir_override(dir / "data");
    // The settings file lives under the configuration home.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    app.set_event_sink(sink);
    app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
    if (managed == all) {
      app.manage<zeph_app::runtime::Analytics>(analytics);
      app.manage(ops);
    }
  }
  ~CommandApp() { zeph_core::data_dir::set_data_dir_override(std::nullopt); }
  CommandApp(const CommandApp&) = delete;
  CommandApp& operator=(const CommandApp&) = delete;

  // Calls the command of the default table and waits for its answer.
  zeph_app::commands::Answer call(std::string_view name, std::string args = "{}") {
    ReplyProbe probe;
    start(name, std::move(args), probe);
    return probe.wait();
  }
  // Starts the call; its answer comes to the probe.
  void start(std::string_view name, std::string args, ReplyProbe& probe) {
    if (!zeph_app::commands::dispatch_command(
            app, name, zeph_app::commands::Payload::text(std::move(args)), "main", probe.handle()))
      throw std::runtime_error("unknown command " + std::string(name));
  }
  // The answer's JSON text, expecting success.
  std::string ok(std::string_view name, std::string args = "{}") {
    const zeph_app::commands::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  // The error text, expecting a rejection.
  std::string error(std::string_view name, std::string args = "{}") {
    const zeph_app::commands::Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }

  // The "event" member of every envelope sent so far, in order.
  std::vector<zeph_core::json::Value> events() const {
    std::vector<zeph_core::json::Value> out;
    for (const auto& e : sink->events()) {
      auto envelope = zeph_core::json::parse_value(e.payload);
      if (!envelope) throw std::runtime_error("not an envelope: " + e.payload);
      if (const auto* event = envelope->find("event")) out.push_back(*event);
    }
    return out;
  }
  std::vector<std::string> event_kinds() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.emplace_back(*e.find("kind")->as_string());
    return out;
  }

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path logs_dir() const { return data_dir() / "logs"; }
  std::filesystem::path config_file() const {
    return dir.path() / "config" / "Varnel.tidewright.cleaner" / "config.json";
  }
};

}  // namespace zeph_testing
