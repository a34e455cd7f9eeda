// The request slots of a running server: how many requests are handled at once, and how many
// of them one client address may hold, so that one client (a paired phone sending slowly, say)
// cannot lock every other one out.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <utility>
#include <vector>

namespace zeph_app::transfer_server {

class RequestSlots {
 public:
  enum class Refusal {
    Full,         // every slot is taken
    AddressFull,  // this address holds its share already
  };

  // One slot taken; given back when dropped.
  class Slot {
   public:
    Slot(Slot&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), address_(other.address_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_ != nullptr) slots_->give_back(address_);
    }

   private:
    friend class RequestSlots;
    Slot(RequestSlots* slots, std::uint32_t address) noexcept : slots_(slots), address_(address) {}
    RequestSlots* slots_;
    std::uint32_t address_;
  };

  RequestSlots(unsigned total, unsigned per_address);

  // A slot for a request from `address` (IPv4, any byte order, compared whole).
  std::expected<Slot, Refusal> take(std::uint32_t address);

 private:
  void give_back(std::uint32_t address);

  const unsigned total_;
  const unsigned per_address_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::uint32_t, unsigned>> held_;  // address and its slots, none at 0
  unsigned in_use_ = 0;
};

}  // namespace zeph_app::transfer_server
