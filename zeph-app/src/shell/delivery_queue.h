// The one queue of replies and events on their way to the page, filled from any thread and
// drained in frames on the main loop (each frame is one call into the page).
//
// A frame is a piece of a batch: the JSON array text of whole items, `[item,item,...]`, cut
// into pieces of about `frame_budget` bytes only when one item is larger than that (`more` is
// then set on every piece but the last). Items keep their queue order; a numbered event whose
// item is still being written holds back everything queued after it.
//
// It is the application's event sink: a numbered event takes its number from the caller's
// counter and its place in the queue in one step, under the queue's lock, and is written into
// its place afterwards, outside the lock, so big payloads never hold the queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/event_sink.h"

namespace zeph_app::shell {

class DeliveryQueue final : public runtime::EventSink {
 public:
  struct Frame {
    std::string text;
    bool more = false;  // the batch continues in the next frame
  };

  // `wake` is called, from the thread that queued, when items wait and no drain is due; the
  // owner then calls take_frame on its own thread until it answers none.
  explicit DeliveryQueue(std::function<void()> wake, std::size_t frame_budget = 1 << 20);

  // The answer to call `id` of page load `page`: the value's JSON text when ok, else the
  // error text (delivered as a plain string) with the name of its kind beside it when there
  // is one ("kind", docs/bridge.md). After parts of the value (reply_part) an ok answer is the
  // value's last part, and an error ends the value unreadable (the page drops that batch) and
  // then answers the error.
  void reply(std::uint64_t page, std::uint64_t id, bool ok, std::string_view text,
             std::string_view kind = {});
  // A part of call `id`'s value, sent on in frames while the rest is still to come; whatever
  // is queued after it waits for the rest.
  void reply_part(std::uint64_t page, std::uint64_t id, std::string_view part);

  void emit(std::string_view name, std::string payload_json) noexcept override;
  // The payload is {"seq":N followed by `tail` (runtime/event_sink.h).
  void emit_numbered(std::string_view name, std::atomic<std::uint64_t>& counter,
                     std::string tail) noexcept override;
  // The same with a payload made by `build` from the number, on the calling thread and outside
  // the lock. A `build` that throws loses its event; its number stays used up.
  void emit_numbered_with(std::string_view name, std::atomic<std::uint64_t>& counter,
                          const std::function<std::string(std::uint64_t seq)>& build) noexcept;

  // The next frame, or none when nothing is ready (a later item wakes again). Replies for
  // another page load than `page` are dropped. Main thread only.
  std::optional<Frame> take_frame(std::uint64_t page);

 private:
  struct Item {
    std::string text;        // one whole item of the batch
    std::uint64_t page = 0;  // replies: the page load that called; 0 for events
    bool ready = false;
    // A reply whose value comes in parts: its call, whether more is to come, whether some of
    // it went out, and how much of `text` did (what went out is let go as the text grows).
    std::uint64_t id = 0;
    bool open = false;
    bool begun = false;
    std::size_t sent = 0;
  };

  void push(Item item);
  // The reply of (page, id) whose value is still coming in parts, if any. Under the lock.
  Item* open_reply(std::uint64_t page, std::uint64_t id);
  // The next frame of a reply in parts at the front of the queue, if one can go. Under the lock.
  std::optional<Frame> take_open_front(std::uint64_t page);
  // Takes the counter's next number and a place for its item; the place is none when it could
  // not be made (the number is used up all the same).
  std::pair<std::uint64_t, std::optional<std::uint64_t>> reserve(
      std::atomic<std::uint64_t>& counter) noexcept;
  void fill(std::uint64_t position, std::string text) noexcept;
  void wake_if_idle(std::unique_lock<std::mutex>& lock);
  Frame next_piece();

  std::function<void()> wake_;
  const std::size_t budget_;

  std::mutex mu_;
  std::deque<Item> items_;
  std::uint64_t front_position_ = 0;  // queue position of items_.front()
  bool wake_pending_ = false;

  // Main thread: the item being sent in pieces, how far it went, and whether its batch began
  // before (a reply in parts whose start went out while it grew).
  std::string partial_;
  std::size_t partial_offset_ = 0;
  bool partial_begun_ = false;
};

}  // namespace zeph_app::shell
