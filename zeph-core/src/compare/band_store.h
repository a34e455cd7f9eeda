// The band buckets of the streaming index: per band of a dHash and per 16-bit value, the
// distinct dHashes with that band value, each with its id, in the order they came. A probe
// reads 548 buckets scattered over all four bands, so their layout is what it costs: a
// bucket is one block of 64-byte lines in an arena on huge pages, its dHashes first (what
// the probe reads of every entry) and their ids after them (read for the few that pass); a
// bucket's head is one 32-bit word (its block, and how many lines its dHashes span), so the
// heads of all four bands (1 MiB) stay in cache and a probe fetches every line it reads at
// once. A block that fills moves to one of the next size class, whose free blocks are kept
// for the buckets that grow into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compare/huge_region.h"

namespace zeph_core::compare {

class BandStore {
 public:
  // One bucket as stored; valid until the next append.
  struct Bucket {
    std::uint32_t size = 0;
    const std::uint64_t* dhashes = nullptr;
    const std::uint32_t* ids = nullptr;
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
    return {head.size, reinterpret_cast<const std::uint64_t*>(block + sizeof(BlockHead)),
            reinterpret_cast<const std::uint32_t*>(block + ids_offset(head.size_class))};
  }

  // Mapped bytes: the heads and the arena.
  std::uint64_t bytes() const noexcept { return heads_region_.size() + arena_.size(); }

 private:
  static constexpr std::size_t kKeys = 65536;
  static constexpr std::size_t kLine = 64;
  static constexpr unsigned kLineBits = 5;
  static constexpr std::size_t kClasses = 48;
  static constexpr std::uint8_t kFreeBand = 0xFF;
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
  static constexpr std::uint32_t class_capacity(unsigned size_class) noexcept {
    return static_cast<std::uint32_t>((class_lines(size_class) * kLine - sizeof(BlockHead)) /
                                      (sizeof(std::uint64_t) + sizeof(std::uint32_t)));
  }
  static constexpr std::size_t ids_offset(unsigned size_class) noexcept {
    return sizeof(BlockHead) + std::size_t{class_capacity(size_class)} * 8;
  }
  static Head head_of(std::uint64_t block, std::uint32_t size) noexcept;
  BlockHead* block_head(std::uint64_t at) noexcept {
    return reinterpret_cast<BlockHead*>(arena_.data() + at * kLine);
  }
  std::uint64_t* dhashes_at(std::uint64_t at) noexcept {
    return reinterpret_cast<std::uint64_t*>(arena_.data() + at * kLine + sizeof(BlockHead));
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
