// An application for command tests (header only): its own data folder, the operation
// registry and the event state managed, a recording event sink and analytics, and calls that
// wait for their answer.
//
//   zeph_testing::CommandApp a;
//   auto answer = a.call("delete_to_trash", R"({"paths": [], "confirm": true})");
//   auto kinds = a.event_kinds();   // "ops_changed", "ops_changed"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<zeph_app::ops::OpRegistry> ops = std::make_shared<zeph_app::ops::OpRegistry>();

  CommandApp() {
    zeph_core::data_dir::set_data_dir_override(dir / "data");
    app.set_event_sink(sink);
    app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
    app.manage<zeph_app::runtime::Analytics>(analytics);
    app.manage(ops);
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
};

}  // namespace zeph_testing
