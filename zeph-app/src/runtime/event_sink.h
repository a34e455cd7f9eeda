// Where shell events go: the shell's bridge to the page implements it (tests use a recording
// fake). Callable from any thread.
//
// Numbered events ("state") carry a sequence number that the page checks for gaps. The number
// is taken under the same lock that queues the event for delivery, so delivery order is number
// order and the page never sees a false gap. The event itself is serialized beforehand on the
// emitting thread: the sink gets the envelope's text after its number (`tail`) and puts
// "{\"seq\":N" in front of it when it delivers (numbered_payload below).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_app::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // One event whose payload is final JSON text.
  virtual void emit(std::string_view name, std::string payload_json) noexcept = 0;

  // One numbered event. Takes exactly one number from `counter` (take_number) whatever
  // happens, a failed delivery included, under the lock that orders the delivery queue.
  virtual void emit_numbered(std::string_view name, std::atomic<std::uint64_t>& counter,
                             std::string tail) noexcept = 0;
};

// The next number of a counter: its value before the increment.
inline std::uint64_t take_number(std::atomic<std::uint64_t>& counter) noexcept {
  return counter.fetch_add(1, std::memory_order_seq_cst);
}

// The payload text of a numbered event: "{\"seq\":" + seq + tail.
std::string numbered_payload(std::uint64_t seq, std::string_view tail);
// Appends the same text to a buffer (a delivery batch).
void append_numbered_payload(std::string& out, std::uint64_t seq, std::string_view tail);

}  // namespace zeph_app::runtime
