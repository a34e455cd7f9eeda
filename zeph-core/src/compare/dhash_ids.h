// The distinct dHashes of the streaming index by their ids (in order of first arrival): an
// open-addressing table on huge pages, which a probe reads once and an insertion once, each a
// single line of a table that a library of a million photos makes tens of MB large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "compare/huge_region.h"

namespace zeph_core::compare {

class DhashIds {
 public:
  DhashIds();

  // The id of `dhash`, and whether it is new (it then gets `next`).
  std::pair<std::uint32_t, bool> insert(std::uint64_t dhash, std::uint32_t next);
  std::optional<std::uint32_t> find(std::uint64_t dhash) const noexcept {
    for (std::size_t at = slot_of(dhash);; at = (at + 1) & mask_) {
      const Slot& slot = slots()[at];
      if (slot.id_plus_one == 0) return std::nullopt;
      if (slot.dhash == dhash) return slot.id_plus_one - 1;
    }
  }
  std::size_t size() const noexcept { return size_; }
  // The table's bytes once it holds a dHash (untouched, its mapped pages take no memory).
  std::uint64_t bytes() const noexcept { return size_ > 0 ? table_.size() : 0; }

 private:
  struct Slot {
    std::uint64_t dhash;
    std::uint32_t id_plus_one;  // 0: empty (the table's memory starts zeroed)
    std::uint32_t unused;
  };
  std::size_t slot_of(std::uint64_t dhash) const noexcept {
    // The mix of splitmix64: flat pictures' dHashes differ in a few bits.
    std::uint64_t z = dhash + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(z ^ (z >> 31)) & mask_;
  }
  Slot* slots() const noexcept { return reinterpret_cast<Slot*>(table_.data()); }
  void grow();

  HugeRegion table_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zeph_core::compare
