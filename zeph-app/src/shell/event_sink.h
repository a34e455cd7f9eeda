// What other threads use to send events to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zeph_app::shell {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Queues the shell event `name` with its payload (JSON text) for the page's listeners.
  // Callable from any thread.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  // Queues one "state" event: takes the next sequence number of the run (0, 1, 2, ...) and
  // hands it to `build`, which returns the event's payload (the envelope as JSON text).
  // `build` runs on the calling thread and outside any lock, yet the page receives the events
  // in sequence order, so it never sees a false gap. A `build` that throws loses its event;
  // its number stays used up.
  virtual void emit_state(const std::function<std::string(std::uint64_t seq)>& build) = 0;
};

}  // namespace zeph_app::shell
