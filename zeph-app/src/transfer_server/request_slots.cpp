#include "transfer_server/request_slots.h"

#include <algorithm>

namespace zeph_app::transfer_server {

RequestSlots::RequestSlots(unsigned total, unsigned per_address)
    : total_(total), per_address_(per_address) {}

std::expected<RequestSlots::Slot, RequestSlots::Refusal> RequestSlots::take(std::uint32_t address) {
  const std::lock_guard lock(mu_);
  if (in_use_ >= total_) return std::unexpected(Refusal::Full);
  auto it = std::ranges::find(held_, address, &std::pair<std::uint32_t, unsigned>::first);
  if (it != held_.end() && it->second >= per_address_) return std::unexpected(Refusal::AddressFull);
  if (it == held_.end())
    held_.emplace_back(address, 1);
  else
    ++it->second;
  ++in_use_;
  return Slot(this, address);
}

void RequestSlots::give_back(std::uint32_t address) {
  const std::lock_guard lock(mu_);
  const auto it = std::ranges::find(held_, address, &std::pair<std::uint32_t, unsigned>::first);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
  --in_use_;
}

}  // namespace zeph_app::transfer_server
