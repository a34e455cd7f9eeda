#include "telemetry/event.h"

#include <sys/utsname.h>

#include "json/value.h"

namespace zeph_core::telemetry {

std::string format_os_version() {
  std::string os = "linux";
  std::string machine = "unknown";
  utsname names{};
  if (::uname(&names) == 0) {
    os = names.sysname;
    machine = names.machine;
  }
  for (char& c : os)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return os + "_" + machine;
}

std::string event_log_line(std::string_view name, const EventProps& props,
                           const EventContext& context, std::int64_t ts) {
  json::Value props_object = json::Value::object();
  for (const auto& [key, value] : props) props_object.set(key, value);
  json::Value line = json::Value::object();
  line.set("app_version", context.app_version)
      .set("distinct_id", context.distinct_id)
      .set("event", name)
      .set("os_version", context.os_version)
      .set("props", std::move(props_object))
      .set("ts", ts);
  std::string text = json::to_json_text(line, json::Form::Compact, /*sort_keys=*/true);
  text += '\n';
  return text;
}

}  // namespace zeph_core::telemetry
