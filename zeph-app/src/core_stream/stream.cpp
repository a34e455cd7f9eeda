#include "core_stream/stream.h"

#include <fmt/format.h>

#include "json/codec.h"
#include "log/facade.h"

namespace zeph_app::core_stream {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::core_stream";

void begin_tail(std::string& out, std::uint64_t ts) {
  fmt::format_to(std::back_inserter(out), ",\"ts\":{},\"event\":", ts);
}

// Hands a ready tail to the sink, or uses up its number when there is none (or the tail could
// not be made).
void deliver(CoreEventState& state, runtime::AppHandle& app, std::string* tail) noexcept {
  std::shared_ptr<runtime::EventSink> sink;
  try {
    sink = app.event_sink();
  } catch (...) {
  }
  if (sink && tail) {
    sink->emit_numbered(kStateEvent, state.seq, std::move(*tail));
  } else {
    (void)runtime::take_number(state.seq);
  }
}

// The managed state, or null after the WARN line.
std::shared_ptr<CoreEventState> managed_state(runtime::AppHandle& app) {
  auto state = app.state<CoreEventState>();
  if (!state) ZLOG_WARN("CoreEventState (Arc) not managed — skipping event emit");
  return state;
}

}  // namespace

std::string envelope_tail(std::uint64_t ts, const CoreEvent& event) {
  std::string out;
  begin_tail(out, ts);
  zeph_core::json::append_json(out, event);
  out += '}';
  return out;
}

void emit_state_event(CoreEventState& state, runtime::AppHandle& app, const CoreEvent& event,
                      const runtime::MillisClock& clock) {
  std::string tail;
  bool made = false;
  try {
    tail = envelope_tail(runtime::read_clock(clock), event);
    made = true;
  } catch (...) {
    // Out of memory while writing: the event is lost, its number still used.
  }
  deliver(state, app, made ? &tail : nullptr);
}

void emit_core_event(runtime::AppHandle& app, const CoreEvent& event) {
  if (auto state = managed_state(app)) emit_state_event(*state, app, event);
}

void publish_groups(runtime::AppHandle& app,
                    std::span<const zeph_core::model::SimilarityGroup> groups) {
  auto state = managed_state(app);
  if (!state) return;
  // Written straight from the caller's list: the same text as a ScanGroups event of a copy,
  // without making the copy.
  std::string tail;
  bool made = false;
  try {
    begin_tail(tail, runtime::unix_millis_now());
    zeph_core::json::Writer w(tail);
    w.begin_object();
    w.plain_key("kind");
    w.string("scan_groups");
    w.plain_key("payload");
    w.begin_array();
    for (const auto& g : groups) zeph_core::json::write(w, g);
    w.end_array();
    w.end_object();
    tail += '}';
    made = true;
  } catch (...) {
  }
  deliver(*state, app, made ? &tail : nullptr);
}

}  // namespace zeph_app::core_stream
