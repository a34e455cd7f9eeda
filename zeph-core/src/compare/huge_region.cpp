/*
 * Maps anonymous memory in whole 2 MiB pages and owns it until destruction. The constructor first
 * tries an aligned mapping with huge-page advice, then an unaligned one without it. Moves hand
 * over pointer and size together, as munmap needs both.
 */
#include "compare/huge_region.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace zeph_core::compare {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t v, std::size_t to) {
  return (v + to - 1) / to * to;
}

void* map_anonymous(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

HugeRegion::HugeRegion(std::size_t bytes) {
  // Zero bytes still take one page, since mmap refuses a zero length.
  const std::size_t size = round_up(bytes == 0 ? 1 : bytes, kHugePage);
  // One huge page more than asked, then the ends that break the alignment are given back.
  if (auto* raw = static_cast<std::byte*>(map_anonymous(size + kHugePage))) {
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    auto* aligned = raw + (round_up(at, kHugePage) - at);
    // With raw at 3 MiB and size 2 MiB, the mapping ends at 7: 3 to 4 and 6 to 7 are returned.
    if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
    if (const auto tail = static_cast<std::size_t>(raw + size + kHugePage - (aligned + size)))
      munmap(aligned + size, tail);
    madvise(aligned, size, MADV_HUGEPAGE);  // a refusal leaves plain pages
    data_ = aligned;
    size_ = size;
    return;
  }
  auto* plain = static_cast<std::byte*>(map_anonymous(size));
  if (!plain) throw std::bad_alloc();
  data_ = plain;
  size_ = size;
}

HugeRegion::~HugeRegion() {
  if (data_) munmap(data_, size_);
}

HugeRegion::HugeRegion(HugeRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HugeRegion& HugeRegion::operator=(HugeRegion&& other) noexcept {
  // A self-move would otherwise unmap the memory and keep its address.
  if (this != &other) {
    if (data_) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace zeph_core::compare
