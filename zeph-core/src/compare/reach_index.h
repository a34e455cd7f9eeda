// The members of a list not yet placed, found by how many bits their 64-bit hash lies from a
// key: the tables a kept photo walks in the verification of a list (verified_groups).
//
// A walk meets every member within its reach and few others. The hash is cut into chunks and
// a walk reads, per chunk, the values within a radius of the key's, the radii summing past the
// reach (if every chunk differed by more than its radius, the hash would lie out of reach).
// A chunk is as wide as makes a value hold a few members when all are unplaced, so a probe
// reads a short run of entries in a row rather than an empty slot. A 16-bit band that a large
// share of the members hold at (or within 3 bits of) one value, as the blank band of a flat
// sky does, parts them off: such a part is keyed by its members' other 48 bits, and a walk
// reads it within the reach that the band's own distance leaves (none from a key far from the
// band's value), so the shared band neither crowds one chunk value nor costs every walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "compare/huge_region.h"

namespace zeph_core::compare {

// Memory for the tables of a list's verification, taken in blocks aligned to 2 MiB that the
// kernel may back with huge pages: a walk reads a large list's tables at random, and with
// small pages would miss the TLB on most reads. Blocks are kept until the store goes, so a
// later list reuses their pages; reset() drops what was taken.
class TableMemory {
 public:
  TableMemory() = default;
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;

  // n values, not set.
  template <class T>
  std::span<T> take(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 64);
    return {static_cast<T*>(bytes(n * sizeof(T))), n};
  }
  void reset() noexcept;
  // The most bytes of its blocks that have been in use at once: the pages touched, which a
  // block's mapped but never used rest does not take.
  std::uint64_t touched() const noexcept {
    std::uint64_t total = 0;
    for (const auto& b : blocks_) total += b.peak;
    return total;
  }

 private:
  void* bytes(std::size_t size);
  struct Block {
    HugeRegion region;
    std::size_t used = 0;
    std::size_t peak = 0;
  };
  std::vector<Block> blocks_;
};

inline constexpr unsigned kMaxChunks = 8;

// How a key is cut: chunk j is width[j] bits from bit shift[j], the wider chunks first.
struct ChunkLayout {
  unsigned chunks = 0;
  std::array<std::uint8_t, kMaxChunks> width{}, shift{};
  std::uint32_t value(std::uint64_t key, unsigned j) const noexcept {
    return static_cast<std::uint32_t>(key >> shift[j]) & ((1u << width[j]) - 1);
  }
};

// `bits` bits in chunks of about log2(members / 8) bits (8 to 16).
ChunkLayout layout_for(unsigned bits, std::size_t members);

// Per chunk, the radius a walk reads around the key's value (-1: not read).
using ChunkPlan = std::array<std::int8_t, kMaxChunks>;

// A plan that meets every key within `reach` bits, reading every chunk but `skip` (none when
// skip >= layout.chunks).
ChunkPlan reach_plan(const ChunkLayout& layout, std::uint32_t reach, unsigned skip);

// The values of `width` bits (1 to 16) with at most `bits` bits set, by their count of set
// bits; none for bits < 0.
std::span<const std::uint16_t> masks_within(unsigned width, int bits);

// The unplaced members of one part, per chunk in one array by the chunk's value, the hash
// inline, so that a probe reads its entries in a row. A placed member swaps places with the
// last entry of its value, which then ends before it: walks never read a placed member.
class PartTable {
 public:
  // Members by their position in the list, each with the key its chunks are cut from and the
  // hash a walk checks.
  PartTable(ChunkLayout layout, std::span<const std::uint32_t> positions,
            std::span<const std::uint64_t> part_keys, std::span<const std::uint64_t> hashes,
            TableMemory& memory);

  void remove(std::uint32_t local);
  const ChunkLayout& layout() const noexcept { return layout_; }
  std::size_t unplaced() const noexcept { return unplaced_; }
  // The unplaced members whose chunk j holds the key's own value.
  std::uint32_t own(std::uint64_t part_key, unsigned j) const noexcept {
    return chunk_[j].run[layout_.value(part_key, j)].count;
  }

  // Appends the position of every unplaced member under a chunk value within the plan's
  // radius of the key's whose hash lies within `reach` bits of `hash` (a member met through
  // several chunks, once through each).
  void walk(std::uint64_t part_key, const ChunkPlan& plan, std::uint64_t hash, std::uint32_t reach,
            std::vector<std::uint32_t>& out) const;

 private:
  struct Run {
    std::uint32_t start = 0, count = 0;  // first entry, entries unplaced
  };
  struct Chunk {
    std::span<Run> run;              // per chunk value
    std::span<std::uint64_t> hash;   // per entry
    std::span<std::uint32_t> local;  // per entry: the member
    std::span<std::uint32_t> entry;  // per member: its entry
  };
  ChunkLayout layout_;
  std::span<std::uint32_t> position_;
  std::span<std::uint64_t> part_key_;
  std::array<Chunk, kMaxChunks> chunk_;
  std::size_t unplaced_ = 0;
};

// The unplaced members of a list that have a hash (positions 0..n-1), in parts: per shared
// band value, the members within 3 bits of it in that band, and the rest.
class ReachIndex {
 public:
  static constexpr unsigned kMaxParts = 8;

  ReachIndex() = default;
  // The tables are taken from `memory`, which must outlive the index.
  ReachIndex(std::span<const std::uint64_t> hashes, const std::vector<bool>& has,
             TableMemory& memory);

  // A placed member leaves the index.
  void remove(std::size_t position);

  // What a walk for a key and reach reads: per part, the key its chunks are cut from and the
  // plan. Made once, for the estimate and for the walk.
  struct Query {
    struct Part {
      std::uint8_t part = 0;
      std::uint64_t part_key = 0;
      ChunkPlan plan{};
    };
    std::uint64_t key = 0;
    std::uint32_t reach = 0;
    std::array<Part, kMaxParts> parts{};
    unsigned count = 0;
  };
  Query query(std::uint64_t key, std::uint32_t reach) const;

  // About how many entries and probes the walk reads, were the members spread evenly over the
  // chunk values other than the key's own (those are counted as they stand).
  std::size_t rough_cost(const Query& q) const;

  // Appends the position of every unplaced member within q.reach bits of q.key (a member met
  // through several chunks, once through each) and of a few others.
  void walk(const Query& q, std::vector<std::uint32_t>& out) const;

  // The shared band values that part the members (for tests): band, value.
  std::vector<std::pair<unsigned, std::uint16_t>> centres() const;

 private:
  struct Part {
    unsigned band = 4;  // 4: the rest, keyed by the whole hash
    std::uint16_t centre = 0;
    PartTable table;
  };
  std::vector<Part> parts_;
  std::vector<std::uint8_t> part_of_;
  std::vector<std::uint32_t> local_of_;
};

}  // namespace zeph_core::compare
