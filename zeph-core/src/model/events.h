// The state events pushed to the page: one envelope (sequence number, time stamp, event)
// per event, each event one of ten kinds written as {"kind":...,"payload":...}. Written only:
// json::to_json(CoreEventEnvelope{seq, ts, event}).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "model/op_entry.h"
#include "model/photo.h"

namespace zeph_core::model {

struct Heartbeat {
  std::vector<std::string> running_ops;  // job ids, newest first
};

// Its kind is "scan_stage", the second name in the table, not a form of the type name.
struct ScanProgress {
  std::string stage;  // "walk", "meta", "hash", "cluster", "score", "done"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::uint64_t skipped = 0;
  // Empty when there is no estimate, which keeps that apart from an estimate of 0 seconds.
  std::optional<std::uint64_t> eta_sec;
};

struct ScanManifest {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  // The two dates are signed, unlike the counters, and 0 is a value like others: an absent date is
  // the empty optional.
  std::optional<std::int64_t> date_min;
  std::optional<std::int64_t> date_max;
  std::uint64_t skipped = 0;
};

// Groups found so far during a scan; written as the array of the groups.
struct ScanGroups {
  std::vector<SimilarityGroup> groups;
};

struct ScanDone {
  std::uint64_t file_count = 0;
  std::uint64_t group_count = 0;
  std::uint64_t reclaimable_bytes = 0;
};

// Carries the counts under partial_ names, so a reader cannot mistake them for the totals of
// ScanDone.
struct ScanCancelled {
  std::uint64_t partial_file_count = 0;
  std::uint64_t partial_group_count = 0;
};

struct EngineError {
  std::string code;  // "engine_panic"
  std::string message;
  std::string location;  // "scan_folder" or "delete_to_trash"
  // A time stamp of the error itself, beside the one in the envelope.
  std::uint64_t ts = 0;  // Unix milliseconds
};

struct DeleteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Has the shape of DeleteProgress but is a type of its own, so the variant can tell the two apart;
// the counter is also named differently in the output.
struct TransferProgress {
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

// The registry of long-running operations changed; written as the array of the entries.
struct OpsChanged {
  std::vector<OpEntry> ops;
};

// The ten kinds, in their fixed order.
using CoreEvent =
    std::variant<Heartbeat, ScanProgress, ScanManifest, ScanGroups, ScanDone, ScanCancelled,
                 EngineError, DeleteProgress, TransferProgress, OpsChanged>;

// "heartbeat", "scan_stage", ... "ops_changed".
std::string_view event_kind(const CoreEvent& event) noexcept;

// The order of the members matters to callers that build it as CoreEventEnvelope{seq, ts, event}.
struct CoreEventEnvelope {
  std::uint64_t seq = 0;
  std::uint64_t ts = 0;  // Unix milliseconds
  // Left unset, this is a Heartbeat with no running jobs, the first alternative of the variant.
  CoreEvent event;
};

// Stands in the namespace of its type so that argument-dependent lookup through
// json::Tag<Heartbeat> can find it. In each record here the number equals the count of fields
// listed after it; a new field changes both.
constexpr auto json_record(json::Tag<Heartbeat>) {
  return json::record<Heartbeat>("Heartbeat", 1,
                                 json::required("running_ops", &Heartbeat::running_ops));
}

constexpr auto json_record(json::Tag<ScanProgress>) {
  using P = ScanProgress;
  // The keys are separate strings, so renaming a member leaves the output as it is, while changing
  // a string changes what the page receives.
  return json::record<P>("ScanProgress", 6, json::required("stage", &P::stage),
                         json::required("done", &P::done), json::required("total", &P::total),
                         json::required("reclaimable_bytes", &P::reclaimable_bytes),
                         json::required("skipped", &P::skipped),
                         json::optional("eta_sec", &P::eta_sec));
}

constexpr auto json_record(json::Tag<ScanManifest>) {
  using M = ScanManifest;
  // Just the two dates are optional, matching the std::optional members; the three counters are
  // required.
  return json::record<M>(
      "ScanManifest", 5, json::required("file_count", &M::file_count),
      json::required("total_bytes", &M::total_bytes), json::optional("date_min", &M::date_min),
      json::optional("date_max", &M::date_max), json::required("skipped", &M::skipped));
}

constexpr auto json_record(json::Tag<ScanDone>) {
  using D = ScanDone;
  // reclaimable_bytes has the same key as in ScanProgress, so both events can be read alike.
  return json::record<D>("ScanDone", 3, json::required("file_count", &D::file_count),
                         json::required("group_count", &D::group_count),
                         json::required("reclaimable_bytes", &D::reclaimable_bytes));
}

constexpr auto json_record(json::Tag<ScanCancelled>) {
  using C = ScanCancelled;
  // The keys keep the partial_ prefix of the members.
  return json::record<C>("ScanCancelled", 2,
                         json::required("partial_file_count", &C::partial_file_count),
                         json::required("partial_group_count", &C::partial_group_count));
}

constexpr auto json_record(json::Tag<EngineError>) {
  using E = EngineError;
  // The ts written here lies inside the payload; the envelope has its own key of the same name one
  // level up.
  return json::record<E>("EngineError", 4, json::required("code", &E::code),
                         json::required("message", &E::message),
                         json::required("location", &E::location), json::required("ts", &E::ts));
}

// Its keys are "done" and "total", as in ScanProgress.
constexpr auto json_record(json::Tag<DeleteProgress>) {
  return json::record<DeleteProgress>("DeleteProgress", 2,
                                      json::required("done", &DeleteProgress::done),
                                      json::required("total", &DeleteProgress::total));
}

constexpr auto json_record(json::Tag<TransferProgress>) {
  // The key is "completed" here, not "done", so a reader needs to treat the two progress events
  // separately.
  return json::record<TransferProgress>("TransferProgress", 2,
                                        json::required("completed", &TransferProgress::completed),
                                        json::required("total", &TransferProgress::total));
}

constexpr auto json_record(json::Tag<CoreEventEnvelope>) {
  using E = CoreEventEnvelope;
  // The event member goes through Codec<model::CoreEvent>, which puts kind and payload in an
  // object of their own under "event".
  return json::record<E>("CoreEventEnvelope", 3, json::required("seq", &E::seq),
                         json::required("ts", &E::ts), json::required("event", &E::event));
}

// These two have no json_record, because a record would wrap the list in an object; the payload is
// the array itself.
void json_write(json::Writer& w, const ScanGroups& groups);
void json_write(json::Writer& w, const OpsChanged& ops);

}  // namespace zeph_core::model

namespace zeph_core::json {

// {"kind":"<kind>","payload":<payload>}
template <>
struct Codec<model::CoreEvent> {
  // The codec has no counterpart for reading, so an event can be written but not parsed back
  // through it.
  static void write(Writer& w, const model::CoreEvent& event);
};

}  // namespace zeph_core::json
