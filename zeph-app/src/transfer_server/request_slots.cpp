/*
 * Hands out a limited number of request slots and, when they run out, decides which holder loses
 * its own. A newcomer queues in take, and the one at the front asks make_room for a free slot or a
 * holder to cut. The Slot it gets reports bytes and waiting, from which later calls judge the
 * holder's pace, and frees the place when destroyed. One mutex guards the queue, the holder list
 * and the changing fields of each holder.
 */
#include "transfer_server/request_slots.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zeph_app::transfer_server {

// Shared by the holder list and the Slot, so a cut holder stays valid until its request drops the
// Slot.
struct RequestSlots::Holder {
  std::uint32_t address = 0;
  Cut cut;
  Clock::time_point since;
  std::uint64_t bytes = 0;
  std::uint64_t seq = 0;
  bool reading = false;  // waiting on its client
  bool cut_off = false;  // its slot passed to a newcomer
};

RequestSlots::Slot::Slot(RequestSlots* slots, std::shared_ptr<Holder> holder) noexcept
    : slots_(slots), holder_(std::move(holder)) {}

// The moved-from Slot loses its pointer, so its destructor does nothing and the slot is given back
// just once.
RequestSlots::Slot::Slot(Slot&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), holder_(std::move(other.holder_)) {}

RequestSlots::Slot::~Slot() {
  // Uses the RequestSlots object, which must therefore outlive its slots.
  if (slots_ != nullptr) slots_->give_back(*holder_);
}

void RequestSlots::Slot::count(std::size_t bytes) {
  if (slots_ == nullptr) return;
  const std::lock_guard lock(slots_->mu_);
  holder_->bytes += bytes;
}

void RequestSlots::Slot::reading(bool waiting_on_client) {
  if (slots_ == nullptr) return;
  const std::lock_guard lock(slots_->mu_);
  holder_->reading = waiting_on_client;
}

RequestSlots::RequestSlots(Rules rules) : rules_(std::move(rules)) {}

RequestSlots::RequestSlots(unsigned total, unsigned per_address)
    : RequestSlots(Rules{.total = total, .per_address = per_address}) {}

// True means another holder was cut, false that a slot was free anyway.
std::expected<bool, RequestSlots::Refusal> RequestSlots::make_room(std::uint32_t address,
                                                                   Clock::time_point now) {
  const auto slots_of = [&](std::uint32_t a) {
    return static_cast<std::size_t>(std::ranges::count_if(
        holders_, [&](const auto& h) { return !h->cut_off && h->address == a; }));
  };
  const std::size_t mine = slots_of(address);
  // Comes before the total, so an address at its share is refused even while slots are free.
  if (mine >= rules_.per_address) return std::unexpected(Refusal::AddressFull);
  const std::size_t in_use = static_cast<std::size_t>(
      std::ranges::count_if(holders_, [](const auto& h) { return !h->cut_off; }));
  if (in_use < rules_.total) return false;

  struct Candidate {
    Holder* holder;
    bool slow;
    std::size_t slots;
    std::chrono::nanoseconds age;
  };
  // a before b: slow first, then the most crowded address, then the lower pace, then older.
  const auto yields_first = [](const Candidate& a, const Candidate& b) {
    if (a.slow != b.slow) return a.slow;
    if (a.slots != b.slots) return a.slots > b.slots;
    // bytes / age compared without dividing.
    const auto pa = static_cast<long double>(a.holder->bytes) * b.age.count();
    const auto pb = static_cast<long double>(b.holder->bytes) * a.age.count();
    if (pa != pb) return pa < pb;
    return a.holder->seq < b.holder->seq;
  };
  std::optional<Candidate> victim;
  for (const auto& h : holders_) {
    if (h->cut_off) continue;
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - h->since);
    // At a kept rate of 1000, a holder with 5,000 bytes after 10 seconds is slow: 5e12 is less
    // than 1e13.
    const bool slow =
        rules_.kept_rate > 0 && h->reading && age >= rules_.fair_time &&
        static_cast<long double>(h->bytes) * 1e9L <
            static_cast<long double>(rules_.kept_rate) * static_cast<long double>(age.count());
    const std::size_t slots = slots_of(h->address);
    // Counts the slot the newcomer is about to get: an address with two yields to one with none,
    // but not to one with one. Otherwise two addresses could keep taking the same slot from each
    // other.
    const bool crowded = slots > mine + 1;
    if (!crowded && !(slow && mine == 0)) continue;
    const Candidate c{h.get(), slow, slots, age};
    if (!victim || yields_first(c, *victim)) victim = c;
  }
  if (!victim) return std::unexpected(Refusal::Full);
  // From here the holder no longer counts, so its slot is the newcomer's even before the cut
  // request has ended.
  victim->holder->cut_off = true;
  // Runs with mu_ held, so the callback must not call into this object or its slots: the mutex is
  // not recursive.
  if (victim->holder->cut) victim->holder->cut();
  return true;
}

std::expected<RequestSlots::Taken, RequestSlots::Refusal> RequestSlots::take(
    std::uint32_t address, Cut cut, Clock::time_point now) {
  // Paces and fair times move on while one waits: look again this often.
  constexpr auto kLookAgain = std::chrono::milliseconds(20);
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  const auto leave_queue = [&] {
    // Every way out passes here; a ticket left at the front would block all later newcomers.
    std::erase(waiting_, ticket);
    changed_.notify_all();
  };
  // Measured on the real clock, whatever `now` the caller passed.
  const auto give_up = Clock::now() + rules_.wait;
  std::expected<bool, Refusal> room = std::unexpected(Refusal::Full);
  Clock::time_point at = now;
  for (bool first = true;; first = false) {
    // Only the front of the queue looks for room, which keeps the order of arrival. Others keep
    // the initial Full.
    if (waiting_.front() == ticket) {
      at = first ? now : Clock::now();
      room = make_room(address, at);
      // A full address ends the wait at once instead of holding up those behind it.
      if (room || room.error() == Refusal::AddressFull) break;
    }
    // Tested after the try, so a wait of zero still gets one attempt.
    if (Clock::now() >= give_up) break;
    changed_.wait_until(lock, std::min(give_up, Clock::now() + kLookAgain));
  }
  leave_queue();
  if (!room) return std::unexpected(room.error());
  auto holder = std::make_shared<Holder>();
  holder->address = address;
  holder->cut = std::move(cut);
  holder->since = at;
  holder->seq = next_seq_++;
  holders_.push_back(holder);
  return Taken{Slot(this, std::move(holder)), *room};
}

std::size_t RequestSlots::waiting() const {
  const std::lock_guard lock(mu_);
  return waiting_.size();
}

void RequestSlots::give_back(Holder& holder) {
  const std::lock_guard lock(mu_);
  // Found by identity, since one address may have several holders; the caller's Slot keeps the
  // object alive past the erase.
  std::erase_if(holders_, [&](const auto& h) { return h.get() == &holder; });
  changed_.notify_all();
}

}  // namespace zeph_app::transfer_server
