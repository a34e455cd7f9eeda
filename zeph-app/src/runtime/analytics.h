// The analytics seam of the commands: usage events with text properties. The telemetry state
// implements it and is registered as the managed Analytics; until then (and whenever telemetry
// is off) captures go nowhere.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph_app::runtime {

// Text properties of one event, in the order given (numbers as decimal texts, flags as
// "true" or "false").
using EventProps = std::vector<std::pair<std::string, std::string>>;

class Analytics {
 public:
  virtual ~Analytics() = default;
  // An event of the application itself ("keep_changed", "export_report", ...).
  virtual void capture_event(std::string_view name, EventProps props) = 0;
  // An event named by the page (telemetry_capture).
  virtual void capture_ui_event(std::string_view name, EventProps props) = 0;
};

class NoAnalytics final : public Analytics {
 public:
  void capture_event(std::string_view, EventProps) override {}
  void capture_ui_event(std::string_view, EventProps) override {}
};

}  // namespace zeph_app::runtime
