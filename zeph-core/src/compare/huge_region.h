// Zeroed anonymous memory for the index's large tables, mapped 2 MiB-aligned and advised onto
// transparent huge pages: a probe reads such tables at random, and one TLB entry of a huge
// page covers what 512 of 4 KiB do (a page fault likewise maps 2 MiB at once). Where the kernel
// declines the advice, the same memory in plain pages.
#pragma once

#include <cstddef>

namespace zeph_core::compare {

class HugeRegion {
 public:
  HugeRegion() = default;
  // At least `bytes` zeroed bytes (throws std::bad_alloc when nothing can be mapped).
  explicit HugeRegion(std::size_t bytes);
  ~HugeRegion();
  HugeRegion(HugeRegion&& other) noexcept;
  HugeRegion& operator=(HugeRegion&& other) noexcept;
  HugeRegion(const HugeRegion&) = delete;
  HugeRegion& operator=(const HugeRegion&) = delete;

  std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zeph_core::compare
