// The state event stream: every event for the page goes out as the shell event "state"
// carrying a CoreEventEnvelope {seq, ts, event}. `seq` counts from 0 in each run and rises by
// one per event, a failed emission included (the page then sees the gap); `ts` is the time of
// stamping in Unix milliseconds. Nothing is buffered, merged or repeated.
//
//   emit_core_event(app, model::ScanDone{files, groups, bytes});   // any thread
//   publish_groups(app, live_groups);                              // scan_groups, list kept
//
// The envelope is serialized on the emitting thread; the sink takes the number and queues the
// text under one lock (runtime/event_sink.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/events.h"
#include "runtime/app.h"
#include "runtime/clock.h"

namespace zeph_app::core_stream {

using zeph_core::model::CoreEvent;

// The shell event that carries every envelope.
inline constexpr std::string_view kStateEvent = "state";

// The managed event state: only the sequence counter.
struct CoreEventState {
  std::atomic<std::uint64_t> seq{0};
};

// Publishes through the managed CoreEventState; when none is managed, logs one WARN line and
// drops the event.
void emit_core_event(runtime::AppHandle& app, const CoreEvent& event);

// Stamps the event with the counter's next number and `clock`'s time and hands it to the
// app's sink. Never fails; with no sink the number is used up all the same.
void emit_state_event(CoreEventState& state, runtime::AppHandle& app, const CoreEvent& event,
                      const runtime::MillisClock& clock = {});

// scan_groups with (a copy of) the groups in the given order; the caller keeps its list.
void publish_groups(runtime::AppHandle& app,
                    std::span<const zeph_core::model::SimilarityGroup> groups);

// The envelope after its number: `,"ts":<ts>,"event":<event>}`.
std::string envelope_tail(std::uint64_t ts, const CoreEvent& event);

}  // namespace zeph_app::core_stream
