// The event sink of the analytics: cleans each event, and on its own sender thread sends it
// to the analytics service and then appends its line to telemetry.jsonl, in capture order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "telemetry/event.h"
#include "telemetry/send_queue.h"

namespace zeph_core::telemetry {

inline constexpr std::size_t kEventQueueCapacity = 256;

// Whole seconds since the epoch; 0 for a clock set before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point moment);

// Appends the line to the file, creating the file and its folders; every error is ignored.
void append_event_line(const std::filesystem::path& log_path, std::string_view line);

class EventRecorder {
 public:
  // Hands one cleaned event to the analytics service.
  using Send = std::function<void(std::string_view name, const EventProps&, const EventContext&)>;

  // `enabled` is checked again just before the send, so an event still waiting when
  // telemetry is switched off is neither sent nor written.
  EventRecorder(std::filesystem::path log_path, EventContext context, std::function<bool()> enabled,
                Send send);

  // Cleans the properties (scrub_event_props) and queues the event; it is dropped when
  // the queue is full. Never waits for the network.
  void record(std::string_view name, EventProps props);

  // Waits until every recorded event has been sent and written, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout) { return queue_.flush(timeout); }

  const std::filesystem::path& log_path() const noexcept { return log_path_; }
  const EventContext& context() const noexcept { return context_; }

 private:
  void deliver(const std::string& name, const EventProps& props);

  const std::filesystem::path log_path_;
  const EventContext context_;
  std::function<bool()> enabled_;
  Send send_;
  SendQueue queue_{kEventQueueCapacity, "zeph-analytics"};
};

// The ways of the two capture entry points to the sink: an event whose name the page chose
// (telemetry_capture) and one of the application's own events. Both are recorded alike.
void record_ui_event(EventRecorder& sink, std::string_view name, EventProps props);
void record_app_event(EventRecorder& sink, std::string_view name, EventProps props);

}  // namespace zeph_core::telemetry
