// The open connections of a running transfer server: how many one client address may hold,
// and, when all places are taken, which connection still sending its head gives its place to
// a newcomer. A phone's head comes in one packet, so a connection that lingers in its head has
// stalled; without this, a host opening enough stalled connections locks every phone out
// until their head deadline. A connection first gets a fair time to send its head, and an
// address that already holds a place gives way only to one that holds more than its own share:
// so a host's own reconnects, whatever its addresses, cannot push a phone's connection out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zeph_app::transfer_server {

inline constexpr unsigned kMaxConnectionsPerAddress = 8;

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends a connection's waits at once (its reads see the end); called under the table's lock,
  // never after the connection said it is closing.
  using Cut = std::function<void()>;

  struct Entry;
  enum class Refusal {
    Full,         // every place is taken by a connection past its head
    AddressFull,  // this address holds its share already
  };
  struct Admitted {
    std::shared_ptr<Entry> entry;
    bool evicted_another = false;
  };

  // A connection is not cut before it has been open `fair_head_time`.
  ConnectionTable(unsigned max_connections, unsigned max_per_address,
                  Clock::duration fair_head_time = Clock::duration::zero());

  // Takes a place for a connection from `address` (IPv4, any byte order, compared whole). When
  // every place is taken, one connection still in its head and open its fair time is cut and
  // gives up its place: one of an address holding more places than the newcomer's will, or,
  // when the newcomer's address holds none, any. Of those, the one whose address holds the
  // most places, then whose last byte came longest ago, then that sent less, then the older.
  std::expected<Admitted, Refusal> admit(std::uint32_t address, Cut cut, Clock::time_point now);

  // Head bytes arrived.
  void progress(Entry& entry, std::size_t bytes, Clock::time_point now);
  // The head is complete: the connection is no longer given up for a newcomer.
  void head_done(Entry& entry);
  // The connection is about to close its socket: it is never cut from now on.
  void closing(Entry& entry);
  // The connection is gone; its place is free.
  void leave(Entry& entry);

  // Places taken (cut connections not yet gone do not count).
  std::size_t open() const;

 private:
  const unsigned max_connections_;
  const unsigned max_per_address_;
  const Clock::duration fair_head_time_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace zeph_app::transfer_server
