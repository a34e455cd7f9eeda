// The request slots of a running server: how many requests are handled at once, how many of
// them one client address may hold, and which holder gives its slot to a newcomer when all are
// taken. A request that has had its fair time, waits on its client and does not keep the pace
// of a phone sending at normal speed (a body that never starts, or trickles) yields to a
// newcomer from an address that holds no slot; an address holding more than the newcomer's will
// yields whatever its pace. An address that holds a slot never pushes out a request that keeps its
// pace, and a newcomer that finds no slot waits its turn a little for one: so a host's reconnects,
// whatever its addresses, push out only each other and cannot keep a phone out for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zeph_app::transfer_server {

class RequestSlots {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends a request's waits at once (its reads see the end); called under the slots' lock while
  // its slot is held.
  using Cut = std::function<void()>;

  struct Rules {
    unsigned total = 4;
    unsigned per_address = 2;
    // A holder is not ended for its pace before it has held its slot this long.
    Clock::duration fair_time = std::chrono::seconds(1);
    // Bytes a second, counted from the slot's taking, that keep a holder from being ended for
    // its pace; 0 ends nobody for it.
    std::uint64_t kept_rate = 128 * 1024;
    // How long a newcomer that finds no slot waits for one (a slot given back, or a holder
    // coming to yield) before it is refused; waiters are served in their order of arrival.
    Clock::duration wait = Clock::duration::zero();
  };

  enum class Refusal {
    Full,         // every slot is taken, and no holder yields
    AddressFull,  // this address holds its share already
  };

  struct Holder;

  // One slot taken; given back when dropped.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    // Bytes of the request arrived (they count for its pace).
    void count(std::size_t bytes);
    // Whether the request waits on its client now: one that is busy on this side (storing,
    // answering) is never ended for its pace.
    void reading(bool waiting_on_client);

   private:
    friend class RequestSlots;
    Slot(RequestSlots* slots, std::shared_ptr<Holder> holder) noexcept;
    RequestSlots* slots_;
    std::shared_ptr<Holder> holder_;
  };

  struct Taken {
    Slot slot;
    bool ended_another = false;
  };

  explicit RequestSlots(Rules rules);
  RequestSlots(unsigned total, unsigned per_address);

  // A slot for a request from `address` (IPv4, any byte order, compared whole), taken `now`.
  // When all are taken, the holder that yields (see the top of this file) is cut and its slot
  // passes to the newcomer: a slow one before a crowded one, then the one whose address holds
  // the most slots, then the slowest, then the older.
  // Waits while others that came first still wait, or while nothing yields, up to the rules'
  // wait; the first try is judged at `now`, later ones at the clock's time.
  std::expected<Taken, Refusal> take(std::uint32_t address, Cut cut, Clock::time_point now);

  // Newcomers waiting for a slot.
  std::size_t waiting() const;

 private:
  // The slot passed or freed for a newcomer from `address` at `now`, or why there is none;
  // under the lock.
  std::expected<bool, Refusal> make_room(std::uint32_t address, Clock::time_point now);
  void give_back(Holder& holder);

  const Rules rules_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;  // tickets of the newcomers that wait, first first
  std::uint64_t next_ticket_ = 0;
  std::vector<std::shared_ptr<Holder>> holders_;  // cut ones stay until given back
  std::uint64_t next_seq_ = 0;
};

}  // namespace zeph_app::transfer_server
