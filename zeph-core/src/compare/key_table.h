// Positions 0..n-1 of a list grouped by a chunk of a few bits of a hash, each beside up to 32
// other bits of that hash; how a list's hashes are split into such chunks; the masks of few
// bits by which a probe enumerates the chunk values near its own; and the probe that meets
// through tables of disjoint chunks every hash within a distance of its own.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zeph_core::compare {

// The bits of v under mask, packed from bit 0 in mask order.
constexpr std::uint64_t gather_bits(std::uint64_t v, std::uint64_t mask) noexcept {
  std::uint64_t out = 0;
  for (unsigned i = 0; mask != 0; mask &= mask - 1, ++i)
    out |= ((v >> std::countr_zero(mask)) & 1) << i;
  return out;
}

// Which bits of a hash a table keys on (at most 16), and which it keeps beside each position
// (at most 32, apart from those): two hashes differ in at least the bits they differ in there.
struct ChunkBits {
  std::uint64_t key = 0;
  std::uint64_t other = 0;
  unsigned width() const noexcept { return static_cast<unsigned>(std::popcount(key)); }
};

class KeyTable {
 public:
  struct Item {
    std::uint32_t bits;  // the position's hash under chunk().other
    std::uint32_t at;    // the position
  };
  // Groups positions 0..n-1 by the chunk c.key of hash_of(position); a counting sort, so each
  // group ascends.
  template <class HashOf>
  void build(const ChunkBits& c, std::uint32_t n, HashOf&& hash_of) {
    chunk_ = c;
    // What each byte of a hash gives of the chunk (low 16 bits) and of the others (above).
    std::vector<std::array<std::uint64_t, 256>> parts(8);
    for (unsigned i = 0; i < 8; ++i)
      for (std::uint64_t b = 0; b < 256; ++b)
        parts[i][b] = gather_bits(b << (8 * i), c.key) | gather_bits(b << (8 * i), c.other) << 16;
    auto split = [&](std::uint64_t h) {
      std::uint64_t v = 0;
      for (unsigned i = 0; i < 8; ++i) v |= parts[i][(h >> (8 * i)) & 0xFF];
      return v;
    };
    const std::size_t keys = std::size_t{1} << c.width();
    start_.assign(keys + 1, 0);
    std::vector<std::uint64_t> split_of(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      split_of[k] = split(hash_of(k));
      ++start_[(split_of[k] & 0xFFFF) + 1];
    }
    for (std::size_t v = 0; v < keys; ++v) start_[v + 1] += start_[v];
    items_.resize(n);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::uint32_t k = 0; k < n; ++k)
      items_[fill[split_of[k] & 0xFFFF]++] = {static_cast<std::uint32_t>(split_of[k] >> 16), k};
  }
  const ChunkBits& chunk() const noexcept { return chunk_; }
  std::span<const Item> with(std::uint32_t key) const noexcept {
    return {items_.data() + start_[key], items_.data() + start_[key + 1u]};
  }
  std::uint64_t bytes() const noexcept {
    return sizeof(*this) + 4 * start_.capacity() + sizeof(Item) * items_.capacity();
  }

 private:
  ChunkBits chunk_;
  std::vector<std::uint32_t> start_;
  std::vector<Item> items_;
};

// The bits of `allowed` that split hashes(0..n-1): set in at least an eighth of them and clear
// in at least an eighth (all of `allowed` where fewer than 24 do). Two hashes within a distance
// are within it on these bits, and a bit most hashes share would only crowd a key.
template <class HashOf>
std::uint64_t splitting_bits(std::uint32_t n, std::uint64_t allowed, HashOf&& hash_of) {
  std::array<std::uint32_t, 64> set{};
  for (std::uint32_t k = 0; k < n; ++k)
    for (std::uint64_t h = hash_of(k) & allowed; h != 0; h &= h - 1) ++set[std::countr_zero(h)];
  std::uint64_t out = 0;
  for (unsigned b = 0; b < 64; ++b)
    if (allowed >> b & 1 && 8 * std::uint64_t{set[b]} >= n && 8 * std::uint64_t{n - set[b]} >= n)
      out |= std::uint64_t{1} << b;
  return std::popcount(out) < 24 ? allowed : out;
}

// The radius within which a probe within `distance` reads table c of `count`: the radii plus
// one sum to distance + 1, so a hash that differs from the probe's by more than the radius in
// every chunk lies farther than `distance`. -1: the table need not be read.
constexpr int chunk_radius(std::uint32_t distance, unsigned count, unsigned c) noexcept {
  const std::uint32_t share = (distance + 1) / count, extra = (distance + 1) % count;
  return static_cast<int>(share + (c < extra ? 1 : 0)) - 1;
}

// The most chunks split_into_chunks cuts a hash into.
inline constexpr unsigned kMostChunks = 12;

// The chunks of `bits` (at least 3 of them) for tables of n hashes that a probe within
// `distance` (at most 11) reads: m chunks, chunk c met within chunk_radius(distance, m, c)
// bits (one is, by the pigeonhole), the m that reads the fewest keys and positions.
std::vector<ChunkBits> split_into_chunks(std::uint64_t bits, std::uint32_t n,
                                         std::uint32_t distance);

// Every 16-bit value with at most three bits set, by popcount, each popcount's ascending: the
// first kMasksUpTo[t] of them are those with at most t bits, and the first C(w, t) of those
// with t bits are those below 2^w.
inline constexpr std::array<std::size_t, 4> kMasksUpTo{1, 17, 137, 697};
constexpr std::array<std::uint16_t, 697> make_few_bit_masks() noexcept {
  std::array<std::uint16_t, 697> out{};
  std::size_t n = 0;
  for (int bits = 0; bits <= 3; ++bits)
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v)
      if (std::popcount(v) == bits) out[n++] = static_cast<std::uint16_t>(v);
  return out;
}
inline constexpr std::array<std::uint16_t, 697> kFewBitMasks = make_few_bit_masks();

// The index of a 16-bit value of at most three bits in kFewBitMasks.
constexpr std::uint32_t few_bit_rank(std::uint16_t m) noexcept {
  const auto k = static_cast<unsigned>(std::popcount(m));
  std::uint32_t r = k == 0 ? 0 : static_cast<std::uint32_t>(kMasksUpTo[k - 1]);
  // Ascending values of k bits are in colex order: bit positions b1 < b2 < b3 rank
  // C(b1, 1) + C(b2, 2) + C(b3, 3).
  std::uint32_t i = 1;
  for (std::uint32_t v = m; v != 0; v &= v - 1, ++i) {
    const auto b = static_cast<std::uint32_t>(std::countr_zero(v));
    r += i == 1 ? b : i == 2 ? b * (b - 1) / 2 : b * (b - 1) * (b - 2) / 6;
  }
  return r;
}

// fn(mask, its bits) for every value below 2^width of at most `bits` (at most 3) bits, in
// kFewBitMasks order.
template <class Fn>
[[gnu::always_inline]] inline void for_masks_within(unsigned width, unsigned bits, Fn&& fn) {
  std::size_t from = 0, count = 1;
  for (unsigned k = 0; k <= bits; ++k) {
    for (std::size_t i = 0; i < count; ++i) fn(std::uint32_t{kFewBitMasks[from + i]}, k);
    from = kMasksUpTo[k];
    count = count * (width - k) / (k + 1);  // C(width, k + 1)
  }
}

// Whether `x` has at most radius[j] bits set in the chunk of one of the first `count` tables:
// the probe then met the entry in an earlier table.
[[gnu::always_inline]] inline bool earlier_chunk_within(std::uint64_t x,
                                                        const std::vector<KeyTable>& tables,
                                                        unsigned count,
                                                        const int* radius) noexcept {
  for (unsigned j = 0; j < count; ++j)
    if (std::popcount(x & tables[j].chunk().key) <= radius[j]) return true;
  return false;
}

// fn(position, x = h ^ its hash) once for every position of `tables` (disjoint chunks of the
// hashes hash_of gives, at most kMostChunks of them) whose hash lies within `distance` bits of
// hash `h`, and for some farther ones: each is met in the first table c whose chunk it differs
// in by at most chunk_radius(distance, tables, c) bits, which one does.
template <typename HashOf, typename Fn>
[[gnu::always_inline]] inline void meet_in_tables(const std::vector<KeyTable>& tables,
                                                  std::uint64_t h, std::uint32_t distance,
                                                  HashOf&& hash_of, Fn&& fn) {
  const auto count = static_cast<unsigned>(tables.size());
  std::array<int, kMostChunks> radii;
  for (unsigned c = 0; c < count; ++c) radii[c] = chunk_radius(distance, count, c);
  // The keys' positions are scattered over tables larger than a core's cache: a few dozen
  // keys are looked up and their first lines fetched ahead, then read.
  struct Key {
    std::span<const KeyTable::Item> items;
    std::uint32_t bits;    // the query's, outside the chunk
    unsigned table, near;  // near: the bits its chunk differs in
  };
  constexpr std::size_t kAhead = 32;
  std::array<Key, kAhead> keys;
  std::size_t n = 0;
  auto read = [&]() __attribute__((always_inline)) {
    for (std::size_t i = 0; i < n; ++i)
      for (const auto& item : keys[i].items) {
        if (keys[i].near + static_cast<std::uint32_t>(std::popcount(item.bits ^ keys[i].bits)) >
            distance)
          continue;
        const std::uint64_t x = hash_of(item.at) ^ h;
        if (!earlier_chunk_within(x, tables, keys[i].table, radii.data())) fn(item.at, x);
      }
    n = 0;
  };
  for (unsigned c = 0; c < count; ++c) {
    const int radius = radii[c];
    if (radius < 0) continue;
    const auto& table = tables[c];
    const auto v = static_cast<std::uint32_t>(gather_bits(h, table.chunk().key));
    const auto bits = static_cast<std::uint32_t>(gather_bits(h, table.chunk().other));
    for_masks_within(table.chunk().width(), static_cast<unsigned>(radius),
                     [&](std::uint32_t m, unsigned m_bits) {
                       const auto items = table.with(v ^ m);
                       if (items.empty()) return;
                       __builtin_prefetch(items.data());
                       keys[n++] = {items, bits, c, m_bits};
                       if (n == kAhead) read();
                     });
  }
  read();
}

}  // namespace zeph_core::compare
