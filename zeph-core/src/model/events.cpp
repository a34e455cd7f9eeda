/*
 * Writes an event as its kind name and its payload, taking the name by the event's position in the
 * variant.
 */
#include "model/events.h"

#include <array>

namespace zeph_core::model {

namespace {

// The order must match the alternatives of CoreEvent: ScanGroups has index 3 and so reads
// "scan_groups". A missing name would still compile and leave an empty one at the end.
constexpr std::array<std::string_view, std::variant_size_v<CoreEvent>> kKinds = {
    "heartbeat",      "scan_stage",   "scan_manifest",   "scan_groups",       "scan_done",
    "scan_cancelled", "engine_error", "delete_progress", "transfer_progress", "ops_changed"};

}  // namespace

std::string_view event_kind(const CoreEvent& event) noexcept {
  return kKinds[event.index()];
}

void json_write(json::Writer& w, const ScanGroups& groups) {
  json::write(w, groups.groups);
}

void json_write(json::Writer& w, const OpsChanged& ops) {
  json::write(w, ops.ops);
}

}  // namespace zeph_core::model

namespace zeph_core::json {

void Codec<model::CoreEvent>::write(Writer& w, const model::CoreEvent& event) {
  w.begin_object();
  w.key("kind");
  w.string(model::event_kind(event));
  w.key("payload");
  // The payload's type selects how it is written: a json_record description, or json_write for the
  // two that are bare arrays.
  std::visit([&](const auto& payload) { json::write(w, payload); }, event);
  w.end_object();
}

}  // namespace zeph_core::json
