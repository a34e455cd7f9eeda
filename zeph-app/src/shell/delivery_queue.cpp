#include "shell/delivery_queue.h"

#include <fmt/format.h>

#include "json/utf8.h"
#include "json/writer.h"

namespace zeph_app::shell {
namespace {

// Payloads come from our own JSON writers; a stray invalid byte would still make the frame
// unusable for the page, so it is replaced here, on the queuing thread.
void make_valid_utf8(std::string& text) {
  if (!zeph_core::json::is_valid_utf8(text)) text = zeph_core::json::to_valid_utf8(text);
}

// `text` as valid UTF-8: the text itself when it is (every reply of ours), else a mended copy
// kept in `mended`. Read outside the queue's lock; the caller then copies it once.
std::string_view valid_utf8_view(std::string_view text, std::string& mended) {
  if (zeph_core::json::is_valid_utf8(text)) return text;
  mended = zeph_core::json::to_valid_utf8(text);
  return mended;
}

// `{"event":<name>,"payload":`
std::string event_item_head(std::string_view name) {
  std::string head = R"({"event":)";
  zeph_core::json::append_quoted(head, zeph_core::json::to_valid_utf8(name));
  head += R"(,"payload":)";
  return head;
}

std::string event_item(std::string_view name, std::string payload) {
  make_valid_utf8(payload);
  std::string item = event_item_head(name);
  item.reserve(item.size() + payload.size() + 1);
  item += payload;
  item += '}';
  return item;
}

// Largest cut at or below `at` that does not split a UTF-8 sequence.
std::size_t utf8_cut(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

DeliveryQueue::DeliveryQueue(std::function<void()> wake, std::size_t frame_budget)
    : wake_(std::move(wake)), budget_(frame_budget < 8 ? 8 : frame_budget) {}

// Ends the value of a reply in parts that fails: a control character is no JSON anywhere, so
// the page drops the batch; the error follows as a reply of its own.
constexpr std::string_view kUnreadableEnd = "\x01";

DeliveryQueue::Item* DeliveryQueue::open_reply(std::uint64_t page, std::uint64_t id) {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->open && it->page == page && it->id == id) return &*it;
  return nullptr;
}

void DeliveryQueue::reply_part(std::uint64_t page, std::uint64_t id, std::string_view part) {
  std::string mended;
  const std::string_view value = valid_utf8_view(part, mended);
  std::unique_lock lock(mu_);
  if (Item* open = open_reply(page, id)) {
    // What went out already is dropped before the text would grow: a long reply then keeps a
    // buffer the size of what still waits for the page, reused part after part, rather than
    // one that doubles up to the whole value (each fresh page of it costs a page fault).
    if (open->sent > 0 && open->text.size() + value.size() > open->text.capacity()) {
      open->text.erase(0, open->sent);
      open->sent = 0;
    }
    open->text += value;
    wake_if_idle(lock);
    return;
  }
  // The first part is copied outside the lock: the parts of one call come from one caller, so
  // none of its parts can come in meanwhile.
  lock.unlock();
  Item item;
  item.page = page;
  item.id = id;
  item.open = true;
  item.ready = true;
  item.text = fmt::format(R"({{"id":{},"ok":true,"value":)", id);
  item.text.reserve(item.text.size() + value.size() + 64);
  item.text += value;
  push(std::move(item));
}

void DeliveryQueue::reply(std::uint64_t page, std::uint64_t id, bool ok, std::string_view text,
                          std::string_view kind) {
  std::string mended;
  const std::string_view value = ok ? valid_utf8_view(text, mended) : std::string_view();
  {
    std::unique_lock lock(mu_);
    if (Item* open = open_reply(page, id)) {
      open->open = false;
      if (ok) {
        open->text += value;
        open->text += '}';
        wake_if_idle(lock);
        return;
      }
      open->text += kUnreadableEnd;
      open->text += '}';
    }
  }
  Item item;
  item.page = page;
  item.ready = true;
  if (ok) {
    item.text.reserve(value.size() + 40);
    item.text += fmt::format(R"({{"id":{},"ok":true,"value":)", id);
    item.text += value;
    item.text += '}';
  } else {
    item.text = fmt::format(R"({{"id":{},"ok":false,"error":)", id);
    zeph_core::json::append_quoted(item.text, zeph_core::json::to_valid_utf8(text));
    if (!kind.empty()) {
      item.text += R"(,"kind":)";
      zeph_core::json::append_quoted(item.text, kind);
    }
    item.text += '}';
  }
  push(std::move(item));
}

void DeliveryQueue::emit(std::string_view name, std::string payload_json) noexcept {
  try {
    Item item;
    item.text = event_item(name, std::move(payload_json));
    item.ready = true;
    push(std::move(item));
  } catch (...) {
    // Out of memory: the event is lost.
  }
}

void DeliveryQueue::emit_numbered(std::string_view name, std::atomic<std::uint64_t>& counter,
                                  std::string tail) noexcept {
  const auto [seq, position] = reserve(counter);
  if (!position) return;
  std::string text;
  try {
    make_valid_utf8(tail);
    text = event_item_head(name);
    text.reserve(text.size() + tail.size() + 32);
    runtime::append_numbered_payload(text, seq, tail);
    text += '}';
  } catch (...) {
    text.clear();  // the event is lost; an empty ready item is skipped by the drain
  }
  fill(*position, std::move(text));
}

void DeliveryQueue::emit_numbered_with(
    std::string_view name, std::atomic<std::uint64_t>& counter,
    const std::function<std::string(std::uint64_t seq)>& build) noexcept {
  const auto [seq, position] = reserve(counter);
  if (!position) return;
  std::string text;
  try {
    text = event_item(name, build(seq));
  } catch (...) {
    text.clear();
  }
  fill(*position, std::move(text));
}

std::pair<std::uint64_t, std::optional<std::uint64_t>> DeliveryQueue::reserve(
    std::atomic<std::uint64_t>& counter) noexcept {
  // The number and the place in the queue are taken together: that is what keeps the page's
  // order equal to the sequence.
  std::lock_guard lock(mu_);
  const std::uint64_t seq = runtime::take_number(counter);
  try {
    items_.push_back(Item{});
  } catch (...) {
    return {seq, std::nullopt};
  }
  return {seq, front_position_ + items_.size() - 1};
}

void DeliveryQueue::push(Item item) {
  std::unique_lock lock(mu_);
  items_.push_back(std::move(item));
  wake_if_idle(lock);
}

void DeliveryQueue::fill(std::uint64_t position, std::string text) noexcept {
  std::unique_lock lock(mu_);
  Item& item = items_[position - front_position_];
  item.text = std::move(text);
  item.ready = true;
  wake_if_idle(lock);
}

void DeliveryQueue::wake_if_idle(std::unique_lock<std::mutex>& lock) {
  if (wake_pending_ || items_.empty() || !items_.front().ready) return;
  wake_pending_ = true;
  lock.unlock();
  if (wake_) wake_();
}

DeliveryQueue::Frame DeliveryQueue::next_piece() {
  std::size_t end = utf8_cut(partial_, partial_offset_ + budget_);
  if (end <= partial_offset_) end = partial_offset_ + budget_;  // cannot happen for UTF-8
  if (end > partial_.size()) end = partial_.size();
  Frame frame;
  frame.text.reserve(end - partial_offset_ + 2);
  if (partial_offset_ == 0 && !partial_begun_) frame.text.push_back('[');
  frame.text.append(std::string_view(partial_).substr(partial_offset_, end - partial_offset_));
  partial_offset_ = end;
  if (partial_offset_ == partial_.size()) {
    frame.text += ']';
    partial_.clear();
    partial_offset_ = 0;
    partial_begun_ = false;
  } else {
    frame.more = true;
  }
  return frame;
}

std::optional<DeliveryQueue::Frame> DeliveryQueue::take_open_front(std::uint64_t page) {
  Item& front = items_.front();
  if (front.page != page) {
    // Another page load's reply: its text goes nowhere, and it leaves once complete.
    front.text.clear();
    front.sent = 0;
    if (!front.open) {
      items_.pop_front();
      ++front_position_;
    }
    return std::nullopt;
  }
  if (front.open) {
    // Only whole frames while the value grows.
    if (front.text.size() - front.sent < budget_) return std::nullopt;
    std::size_t end = utf8_cut(front.text, front.sent + budget_);
    if (end <= front.sent) end = front.sent + budget_;
    Frame frame;
    if (!front.begun) frame.text.push_back('[');
    frame.text.append(std::string_view(front.text).substr(front.sent, end - front.sent));
    front.sent = end;
    front.begun = true;
    frame.more = true;
    return frame;
  }
  // Complete: the rest goes as the pieces of a big item.
  partial_ = std::move(front.text);
  partial_offset_ = front.sent;
  partial_begun_ = front.begun;
  items_.pop_front();
  ++front_position_;
  return next_piece();
}

std::optional<DeliveryQueue::Frame> DeliveryQueue::take_frame(std::uint64_t page) {
  if (!partial_.empty()) return next_piece();

  std::vector<std::string> taken;
  std::size_t size = 0;
  {
    std::lock_guard lock(mu_);
    // A reply in parts goes in batches of its own, as its text comes.
    while (!items_.empty() && (items_.front().open || items_.front().begun)) {
      const bool was_open = items_.front().open;
      auto frame = take_open_front(page);
      if (frame) return frame;
      if (was_open) {
        wake_pending_ = false;
        return std::nullopt;
      }
    }
    while (!items_.empty() && items_.front().ready) {
      Item& front = items_.front();
      if (front.open || front.begun) break;
      const bool keep = !front.text.empty() && (front.page == 0 || front.page == page);
      if (keep && !taken.empty() && size + front.text.size() + 1 > budget_) break;
      if (keep) {
        size += front.text.size() + 1;
        taken.push_back(std::move(front.text));
      }
      items_.pop_front();
      ++front_position_;
      if (size > budget_) break;  // one item larger than a frame goes on its own
    }
    if (taken.empty()) {
      wake_pending_ = false;
      return std::nullopt;
    }
  }

  if (taken.size() == 1 && taken.front().size() + 2 > budget_) {
    partial_ = std::move(taken.front());
    partial_offset_ = 0;
    return next_piece();
  }
  Frame frame;
  frame.text.reserve(size + 2);
  frame.text += '[';
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) frame.text += ',';
    frame.text += taken[i];
  }
  frame.text += ']';
  return frame;
}

}  // namespace zeph_app::shell
