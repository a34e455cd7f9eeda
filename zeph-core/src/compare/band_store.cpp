#include "compare/band_store.h"

#include <algorithm>
#include <cstring>

#include "log/panic.h"

namespace zeph_core::compare {
namespace {

constexpr std::size_t kBands = 4;
// The arena's first size: one huge page.
constexpr std::size_t kFirstArenaBytes = std::size_t{2} << 20;

}  // namespace

BandStore::BandStore()
    : heads_region_(kBands * kKeys * sizeof(Head)),
      heads_(reinterpret_cast<Head*>(heads_region_.data())),
      arena_(kFirstArenaBytes) {}

bool BandStore::wide_rests_supported() noexcept {
#if defined(ZEPH_WIDE_RESTS)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

BandStore::Head BandStore::head_of(std::uint64_t block, std::uint32_t size) noexcept {
  // The load of the last entry reads 2 bytes past it.
  const std::uint64_t lines =
      (sizeof(BlockHead) + std::uint64_t{size} * kRestBytes + 2 + kLine - 1) / kLine;
  return static_cast<Head>(block << kLineBits | std::min<std::uint64_t>(lines, 31));
}

void BandStore::append(unsigned band, std::uint16_t key, std::uint64_t dhash, std::uint32_t id) {
  Head& slot = heads_[band * kKeys + key];
  std::uint64_t at = slot >> kLineBits;
  if (slot == 0) {
    at = allocate(0);
    *block_head(at) = {0, key, static_cast<std::uint8_t>(band), 0};
  } else if (const auto* head = block_head(at); head->size == class_capacity(head->size_class)) {
    // Full: the entries move to a block of the next class (whose allocation may slide the
    // blocks, so the old one is found through its head again).
    const auto size_class = static_cast<std::uint8_t>(head->size_class + 1);
    const std::uint64_t to = allocate(size_class);
    const std::uint64_t from = slot >> kLineBits;
    const std::uint32_t size = block_head(from)->size;
    *block_head(to) = {size, key, static_cast<std::uint8_t>(band), size_class};
    std::memcpy(rests_at(to), rests_at(from), std::size_t{size} * kRestBytes);
    std::memcpy(ids_at(to), ids_at(from), std::size_t{size} * 4);
    release(from);
    at = to;
  }
  auto* head = block_head(at);
  const std::uint64_t rest = rest_of(dhash, band);
  std::memcpy(rests_at(at) + std::size_t{head->size} * kRestBytes, &rest, kRestBytes);
  ids_at(at)[head->size] = id;
  ++head->size;
  slot = head_of(at, head->size);
}

std::uint64_t BandStore::allocate(unsigned size_class) {
  ZEPH_ASSERT(size_class < kClasses);
  const std::size_t lines = class_lines(size_class);
  if (const std::uint32_t at = free_[size_class]) {
    free_[size_class] = block_head(at)->size;
    free_lines_ -= lines;
    return at;
  }
  if ((used_ + lines) * kLine > arena_.size()) make_room(lines);
  const std::uint64_t at = used_;
  used_ += lines;
  ZEPH_ASSERT(used_ < (std::uint64_t{1} << (32 - kLineBits)), "band store past 8 GiB");
  return at;
}

void BandStore::release(std::uint64_t at) noexcept {
  auto* head = block_head(at);
  head->band = kFreeBand;
  head->size = free_[head->size_class];
  free_[head->size_class] = static_cast<std::uint32_t>(at);
  free_lines_ += class_lines(head->size_class);
}

// Blocks freed by buckets that grew are seldom asked for again (buckets grow alike), so once
// they make a quarter of the arena the live blocks slide down over them; else the arena
// doubles.
void BandStore::make_room(std::size_t lines) {
  const std::uint64_t total = arena_.size() / kLine;
  if (free_lines_ * 4 >= total) {
    compact();
    if ((used_ + lines) * kLine <= arena_.size()) return;
  }
  HugeRegion bigger(std::max<std::size_t>(2 * arena_.size(), (used_ + lines) * kLine));
  std::memcpy(bigger.data(), arena_.data(), used_ * kLine);
  arena_ = std::move(bigger);
}

void BandStore::compact() noexcept {
  std::uint64_t to = 1;
  for (std::uint64_t at = 1; at < used_;) {
    const BlockHead head = *block_head(at);
    const std::size_t lines = class_lines(head.size_class);
    if (head.band != kFreeBand) {
      if (to != at)
        std::memmove(arena_.data() + to * kLine, arena_.data() + at * kLine, lines * kLine);
      heads_[head.band * kKeys + head.key] = head_of(to, head.size);
      to += lines;
    }
    at += lines;
  }
  used_ = to;
  free_lines_ = 0;
  free_.fill(0);
}

}  // namespace zeph_core::compare
