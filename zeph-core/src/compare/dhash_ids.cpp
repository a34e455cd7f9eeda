/*
 * Linear probing gives each distinct dHash an id: insert, find and the rehash in grow start at
 * slot_of and step on until the dHash or an empty slot turns up. At least half the slots stay
 * empty, so each probe ends.
 */
#include "compare/dhash_ids.h"

namespace zeph_core::compare {
namespace {

// The table's first size (one huge page) and its fill at most: half its slots.
constexpr std::size_t kFirstBytes = std::size_t{2} << 20;

}  // namespace

DhashIds::DhashIds() : table_(kFirstBytes), mask_(table_.size() / sizeof(Slot) - 1) {}

std::pair<std::uint32_t, bool> DhashIds::insert(std::uint64_t dhash, std::uint32_t next) {
  // With 131072 slots, a call that finds 65536 ids stored doubles the table first, even when its
  // dHash is already known.
  if (2 * (size_ + 1) > mask_ + 1) grow();
  for (std::size_t at = slot_of(dhash);; at = (at + 1) & mask_) {
    Slot& slot = slots()[at];
    if (slot.id_plus_one == 0) {
      slot = {dhash, next + 1, 0};
      ++size_;
      return {next, true};
    }
    if (slot.dhash == dhash) return {slot.id_plus_one - 1, false};
  }
}

void DhashIds::grow() {
  HugeRegion old = std::move(table_);
  const std::size_t old_slots = mask_ + 1;
  table_ = HugeRegion(2 * old.size());
  mask_ = table_.size() / sizeof(Slot) - 1;
  const auto* from = reinterpret_cast<const Slot*>(old.data());
  for (std::size_t k = 0; k < old_slots; ++k) {
    if (from[k].id_plus_one == 0) continue;
    // mask_ is already the new one, so this is the slot's place in the larger table; stored
    // dHashes are distinct and need no comparing.
    std::size_t at = slot_of(from[k].dhash);
    while (slots()[at].id_plus_one != 0) at = (at + 1) & mask_;
    slots()[at] = from[k];
  }
}

}  // namespace zeph_core::compare
