/*
 * Each connection has an entry that admit() creates in `Head` and that progress(), head_done() and
 * closing() update until leave() removes it. One mutex guards the list and the entries' fields. A
 * newcomer to a full table may take the place of a stalled entry, which then stays listed but
 * uncounted until its own leave().
 */
#include "transfer_server/connection_table.h"

#include <algorithm>
#include <utility>

namespace zeph_app::transfer_server {

struct ConnectionTable::Entry {
  enum class State { Head, Served, Closing };

  std::uint32_t address = 0;
  Cut cut;
  std::uint64_t seq = 0;
  Clock::time_point admitted;
  Clock::time_point last_progress;
  std::uint64_t head_bytes = 0;
  State state = State::Head;
  bool cut_off = false;  // given up for a newcomer; leaves soon
};

ConnectionTable::ConnectionTable(unsigned max_connections, unsigned max_per_address,
                                 Clock::duration fair_head_time)
    : max_connections_(max_connections),
      max_per_address_(max_per_address),
      fair_head_time_(fair_head_time) {}

std::expected<ConnectionTable::Admitted, ConnectionTable::Refusal> ConnectionTable::admit(
    std::uint32_t address, Cut cut, Clock::time_point now) {
  const std::lock_guard lock(mu_);
  const auto places_of = [&](std::uint32_t a) {
    return static_cast<std::size_t>(std::ranges::count_if(
        entries_, [&](const auto& e) { return !e->cut_off && e->address == a; }));
  };
  std::size_t open = 0;
  const std::size_t from_address = places_of(address);
  Entry* victim = nullptr;
  std::size_t victim_places = 0;
  for (const auto& e : entries_) {
    if (e->cut_off) continue;
    ++open;
    if (e->state != Entry::State::Head || now - e->admitted < fair_head_time_) continue;
    const std::size_t places = places_of(e->address);
    // With the newcomer's address at 1 place, an address with 2 is passed over, since the swap
    // would only reverse their counts. One with 3 may lose a place, leaving 2 each.
    if (from_address > 0 && places <= from_address + 1) continue;
    const auto gives_way_first = [&] {
      if (places != victim_places) return places > victim_places;
      if (e->last_progress != victim->last_progress)
        return e->last_progress < victim->last_progress;
      if (e->head_bytes != victim->head_bytes) return e->head_bytes < victim->head_bytes;
      return e->seq < victim->seq;
    };
    // The null test must come first because gives_way_first() reads through `victim`.
    if (victim == nullptr || gives_way_first()) {
      victim = e.get();
      victim_places = places;
    }
  }
  // Checked before anything is cut, so a newcomer refused here costs nobody a place.
  if (from_address >= max_per_address_) return std::unexpected(Refusal::AddressFull);
  Admitted admitted;
  if (open >= max_connections_) {
    if (victim == nullptr) return std::unexpected(Refusal::Full);
    // The flag frees the place at once, though the entry stays listed until leave(). `cut` runs
    // with `mu_` held, so it must not call back into the table.
    victim->cut_off = true;
    if (victim->cut) victim->cut();
    admitted.evicted_another = true;
  }
  auto entry = std::make_shared<Entry>();
  entry->address = address;
  entry->cut = std::move(cut);
  entry->seq = next_seq_++;
  entry->admitted = now;
  entry->last_progress = now;
  entries_.push_back(entry);
  admitted.entry = std::move(entry);
  return admitted;
}

void ConnectionTable::progress(Entry& entry, std::size_t bytes, Clock::time_point now) {
  const std::lock_guard lock(mu_);
  if (entry.state != Entry::State::Head) return;
  entry.head_bytes += bytes;
  entry.last_progress = now;
}

void ConnectionTable::head_done(Entry& entry) {
  const std::lock_guard lock(mu_);
  // Only `Head` moves on, so an entry already `Closing` stays that way.
  if (entry.state == Entry::State::Head) entry.state = Entry::State::Served;
}

void ConnectionTable::closing(Entry& entry) {
  // Taking the lock waits out a cut in progress; from then on admit() passes this entry over, so
  // no cut can reach a socket being closed.
  const std::lock_guard lock(mu_);
  entry.state = Entry::State::Closing;
}

void ConnectionTable::leave(Entry& entry) {
  const std::lock_guard lock(mu_);
  // The list drops its reference here, so the caller must hold its own for as long as it uses the
  // entry.
  std::erase_if(entries_, [&](const auto& e) { return e.get() == &entry; });
}

std::size_t ConnectionTable::open() const {
  const std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::ranges::count_if(entries_, [](const auto& e) { return !e->cut_off; }));
}

}  // namespace zeph_app::transfer_server
