// The band buckets of the streaming index: per band of a dHash and per 16-bit value, the
// distinct dHashes with that band value, each with its id, in the order they came. A probe
// reads 548 buckets scattered over all four bands, and the lines it fetches are what it
// costs: a bucket is one block of 64-byte lines in an arena on huge pages, its dHashes first
// (what the probe reads of every entry; 6 bytes each, the bucket's own band left out) and
// their ids after them (read for the few that pass); a bucket's head is one 32-bit word (its
// block, and how many lines its dHashes span), so the heads of all four bands (1 MiB) stay in
// cache and a probe fetches every line it reads at once. A block that fills moves to one of
// the next size class, whose free blocks are kept for the buckets that grow into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compare/huge_region.h"

namespace zeph_core::compare {

class BandStore {
 public:
  // A dHash without band `band`: its other 48 bits, those of the bands below it in place.
  static constexpr std::uint64_t rest_of(std::uint64_t dhash, unsigned band) noexcept {
    const std::uint64_t below = (std::uint64_t{1} << (16 * band)) - 1;
    return (dhash & below) | ((dhash >> 16) & ~below & kRestMask);
  }
  static constexpr std::uint64_t dhash_of(std::uint64_t rest, unsigned band,
                                          std::uint16_t key) noexcept {
    const std::uint64_t below = (std::uint64_t{1} << (16 * band)) - 1;
    return (rest & below) | (std::uint64_t{key} << (16 * band)) | ((rest & ~below) << 16);
  }
  // One bucket as stored; valid until the next append.
  struct Bucket {
    std::uint32_t size = 0;
    unsigned band = 0;
    std::uint16_t key = 0;
    const std::byte* rests = nullptr;  // 6 bytes an entry
    const std::uint32_t* ids = nullptr;
    // Entry j's dHash without the bucket's band (the load reads 2 bytes past it, within the
    // block).
    std::uint64_t rest(std::size_t j) const noexcept {
      std::uint64_t v;
      std::memcpy(&v, rests + 6 * j, 8);
      return v & kRestMask;
    }
    std::uint64_t dhash(std::size_t j) const noexcept { return dhash_of(rest(j), band, key); }
  };
  // A bucket's head: 0 while empty, else its block (27 bits, in lines) and the lines its
  // dHashes span with the block's own header (5 bits, at most 31).
  using Head = std::uint32_t;

  BandStore();

  void append(unsigned band, std::uint16_t key, std::uint64_t dhash, std::uint32_t id);
  Bucket bucket(unsigned band, std::uint16_t key) const noexcept {
    const Head h = heads_[band * kKeys + key];
    return h ? view(block(h)) : Bucket{};
  }

  // The probe's side: the heads of a band by value, the block of a head, the lines worth
  // fetching ahead, and the bucket a block holds.
  const Head* heads(unsigned band) const noexcept { return heads_ + band * kKeys; }
  const std::byte* block(Head h) const noexcept {
    return arena_.data() + std::size_t{h >> kLineBits} * kLine;
  }
  static unsigned dhash_lines(Head h) noexcept { return h & ((1u << kLineBits) - 1); }
  static Bucket view(const std::byte* block) noexcept {
    const auto& head = *reinterpret_cast<const BlockHead*>(block);
    return {head.size, head.band, head.key, block + sizeof(BlockHead),
            reinterpret_cast<const std::uint32_t*>(block + ids_offset(head.size_class))};
  }

  // The bytes in use: the heads once a bucket holds anything, and the arena up to its last
  // block (mapped pages that nothing has touched take no memory).
  std::uint64_t bytes() const noexcept {
    return used_ > 1 ? heads_region_.size() + used_ * kLine : 0;
  }

 private:
  static constexpr std::size_t kKeys = 65536;
  static constexpr std::size_t kLine = 64;
  static constexpr unsigned kLineBits = 5;
  static constexpr std::size_t kClasses = 48;
  static constexpr std::uint8_t kFreeBand = 0xFF;
  static constexpr std::uint64_t kRestMask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::size_t kRestBytes = 6;
  // A block's first 8 bytes: its entries (or, free, the next free block of its class), whose
  // bucket it is and its size class.
  struct BlockHead {
    std::uint32_t size;
    std::uint16_t key;
    std::uint8_t band;
    std::uint8_t size_class;
  };
  // 1, 2, 3, 4, 6, 8, 12, 16, ... lines: a bucket past its first lines holds at most a third
  // more than it needs.
  static constexpr std::size_t class_lines(unsigned size_class) noexcept {
    if (size_class == 0) return 1;
    if (size_class % 2 == 1) return std::size_t{1} << ((size_class + 1) / 2);
    return std::size_t{3} << (size_class / 2 - 1);
  }
  // The entries a block holds: 6 bytes of dHash and 4 of id each, the ids 4-aligned.
  static constexpr std::uint32_t class_capacity(unsigned size_class) noexcept {
    return static_cast<std::uint32_t>((class_lines(size_class) * kLine - sizeof(BlockHead) - 2) /
                                      (kRestBytes + sizeof(std::uint32_t)));
  }
  static constexpr std::size_t ids_offset(unsigned size_class) noexcept {
    return (sizeof(BlockHead) + std::size_t{class_capacity(size_class)} * kRestBytes + 3) / 4 * 4;
  }
  static Head head_of(std::uint64_t block, std::uint32_t size) noexcept;
  BlockHead* block_head(std::uint64_t at) noexcept {
    return reinterpret_cast<BlockHead*>(arena_.data() + at * kLine);
  }
  std::byte* rests_at(std::uint64_t at) noexcept {
    return arena_.data() + at * kLine + sizeof(BlockHead);
  }
  std::uint32_t* ids_at(std::uint64_t at) noexcept {
    return reinterpret_cast<std::uint32_t*>(arena_.data() + at * kLine +
                                            ids_offset(block_head(at)->size_class));
  }
  std::uint64_t allocate(unsigned size_class);
  void release(std::uint64_t at) noexcept;
  void make_room(std::size_t lines);
  void compact() noexcept;

  HugeRegion heads_region_;
  Head* heads_ = nullptr;
  HugeRegion arena_;
  std::uint64_t used_ = 1;  // lines handed out; line 0 stands for no block
  std::uint64_t free_lines_ = 0;
  std::array<std::uint32_t, kClasses> free_{};  // per class, the first free block (0: none)
};

}  // namespace zeph_core::compare
