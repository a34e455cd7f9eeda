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

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  // The bytes of a block before its first entry; blocks start on a line.
  static constexpr std::size_t kBlockHeader = 8;
  // Whether this CPU runs wide_rests_within (512-bit vectors with a byte permute and a
  // vector popcount); its callers are compiled for ZEPH_WIDE_TARGET.
  static bool wide_rests_supported() noexcept;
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
  static_assert(sizeof(BlockHead) == kBlockHeader);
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

#if defined(__x86_64__)
#define ZEPH_WIDE_RESTS 1
#define ZEPH_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vpopcntdq,popcnt"

// Entries begin .. begin + count of a bucket (count at most 64) whose other 48 bits lie within
// `limit` bits of `rest`: bit j stands for entry begin + j. In 512-bit vectors, eight entries
// at a time: their 48 bytes are picked out of the one or two aligned lines that hold them and
// spread into 64-bit lanes.
// Only those lines are read, the lines the probe fetched ahead (a load across a line's end,
// masked or not, would fetch the next line too).
[[gnu::target(ZEPH_WIDE_TARGET)]] static inline std::uint64_t wide_rests_within(
    const BandStore::Bucket& bucket, std::size_t begin, std::size_t count, std::uint64_t rest,
    unsigned limit) noexcept {
  // Lane i takes bytes 6i .. 6i + 5 past the first entry's; its top two bytes are cleared.
  const __m512i spread =
      _mm512_set_epi8(0, 0, 47, 46, 45, 44, 43, 42, 0, 0, 41, 40, 39, 38, 37, 36, 0, 0, 35, 34, 33,
                      32, 31, 30, 0, 0, 29, 28, 27, 26, 25, 24, 0, 0, 23, 22, 21, 20, 19, 18, 0, 0,
                      17, 16, 15, 14, 13, 12, 0, 0, 11, 10, 9, 8, 7, 6, 0, 0, 5, 4, 3, 2, 1, 0);
  constexpr __mmask64 kLaneBytes = 0x3F3F3F3F3F3F3F3Full;
  const __m512i wanted = _mm512_set1_epi64(static_cast<long long>(rest));
  const __m512i most = _mm512_set1_epi64(limit);
  const std::byte* block = bucket.rests - BandStore::kBlockHeader;
  std::uint64_t out = 0;
  for (std::size_t j = 0; j < count; j += 8) {
    const std::size_t n = std::min<std::size_t>(8, count - j);
    const std::size_t from = BandStore::kBlockHeader + 6 * (begin + j);
    const std::size_t line = from / 64, skip = from % 64;
    const __m512i low = _mm512_load_si512(block + 64 * line);
    const __m512i high = skip + 6 * n > 64 ? _mm512_load_si512(block + 64 * (line + 1)) : low;
    const __m512i at = _mm512_add_epi8(spread, _mm512_set1_epi8(static_cast<char>(skip)));
    const __m512i rests = _mm512_maskz_permutex2var_epi8(kLaneBytes, low, at, high);
    const __m512i bits = _mm512_popcnt_epi64(_mm512_xor_si512(rests, wanted));
    const auto near = static_cast<unsigned>(_mm512_cmple_epu64_mask(bits, most));
    out |= std::uint64_t{near & ((1u << n) - 1)} << j;
  }
  return out;
}
#endif

}  // namespace zeph_core::compare
