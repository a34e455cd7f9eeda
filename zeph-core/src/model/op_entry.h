// One long-running operation as the page sees it (ops_changed events, the ops_status reply).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace zeph_core::model {

struct OpEntry {
  std::string job_id;
  std::string op;      // "scan" or "delete"
  std::string status;  // "running", "done", "failed" or "cancelled"
  std::string stage;   // the current stage; once settled, the same text as status
  std::uint64_t ts_ms = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::string detail;  // empty while running; the summary or error once settled

  friend bool operator==(const OpEntry&, const OpEntry&) = default;
};

constexpr auto json_record(json::Tag<OpEntry>) {
  using O = OpEntry;
  return json::record<O>("OpEntry", 9, json::required("job_id", &O::job_id),
                         json::required("op", &O::op), json::required("status", &O::status),
                         json::required("stage", &O::stage), json::required("ts_ms", &O::ts_ms),
                         json::required("done", &O::done), json::required("total", &O::total),
                         json::required("reclaimable_bytes", &O::reclaimable_bytes),
                         json::required("detail", &O::detail));
}

// "{kind}-{ms}-{seq}" with seq in lower-case hexadecimal, at least four digits:
// format_job_id("scan", 1734567890123, 10) is "scan-1734567890123-000a".
std::string format_job_id(std::string_view kind, std::uint64_t start_ms, std::uint64_t seq);

}  // namespace zeph_core::model
