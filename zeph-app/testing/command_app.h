// An application for command tests (header only): a fresh data directory and configuration
// home in a temporary folder, an event sink and the event state, and calls through the
// dispatcher that wait for their answer.
//
//   zeph_testing::CommandApp a;
//   const auto answer = a.call("read_logs", R"({"limit":5})");
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "core_stream/stream.h"
#include "data_dir/data_dir.h"
#include "testing/app_fakes.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

class CommandApp {
 public:
  CommandApp() {
    zeph_core::data_dir::set_data_dir_override(dir.path() / "data");
    // The settings file lives under the configuration home.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    app.set_event_sink(sink);
    app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
  }
  ~CommandApp() { zeph_core::data_dir::set_data_dir_override(std::nullopt); }

  // One call, sync or async, and its answer.
  zeph_app::commands::Answer call(std::string_view name, std::string args = "{}") {
    ReplyProbe probe;
    EXPECT_TRUE(zeph_app::commands::dispatch_command(
        app, name, zeph_app::commands::Payload::text(std::move(args)), "main", probe.handle()))
        << name;
    return probe.wait();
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

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path logs_dir() const { return data_dir() / "logs"; }
  std::filesystem::path config_file() const {
    return dir.path() / "config" / "Varnel.tidewright.cleaner" / "config.json";
  }

  TempDir dir;
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
};

}  // namespace zeph_testing
