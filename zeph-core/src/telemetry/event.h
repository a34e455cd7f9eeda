// Analytics events: a name with text properties, and the fixed context of every event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph_core::telemetry {

// Properties in the caller's order; numbers are written as decimal texts, flags as "true"
// or "false".
using EventProps = std::vector<std::pair<std::string, std::string>>;

struct EventContext {
  std::string distinct_id;  // the anonymous install id
  std::string app_version;
  std::string os_version;  // "linux_x86_64"

  bool operator==(const EventContext&) const = default;
};

// The operating system's name, lower-cased, and the machine's architecture joined by "_".
std::string format_os_version();

// One line of telemetry.jsonl: compact JSON with byte-sorted keys (props too; a key given
// twice keeps its last value), ended by "\n". `ts` is whole seconds since the epoch.
std::string event_log_line(std::string_view name, const EventProps& props,
                           const EventContext& context, std::int64_t ts);

}  // namespace zeph_core::telemetry
