/*
 * Plans how the bits of a hash are divided among tables. It estimates the probe cost of each
 * allowed chunk count, cuts the bits for the cheapest, then picks the extra bits each table keeps.
 * Without an allowed count the result is empty.
 */
#include "compare/key_table.h"

#include <limits>

namespace zeph_core::compare {

namespace {

// Values of `width` bits within `bits` bits of one.
constexpr std::uint64_t within(unsigned width, unsigned bits) noexcept {
  std::uint64_t total = 0, count = 1;
  for (unsigned k = 0; k <= bits; ++k) {
    total += count;
    // Steps from C(width, k) to C(width, k + 1), dividing exactly: within(8, 2) is 1 + 8 + 28 =
    // 37.
    count = count * (width - k) / (k + 1);
  }
  return total;
}

}  // namespace

std::vector<ChunkBits> split_into_chunks(std::uint64_t bits, std::uint32_t n,
                                         std::uint32_t distance) {
  const auto k = static_cast<unsigned>(std::popcount(bits));
  // A key read costs about what ten positions do.
  unsigned best = 0;
  double best_cost = std::numeric_limits<double>::infinity();
  for (unsigned m = 3; m <= kMostChunks && m <= k; ++m) {
    // Chunk 0 has the largest radius and width, so checking it covers the others; the mask table
    // stops at 3 bits.
    if (chunk_radius(distance, m, 0) > 3 || (k + m - 1) / m > 16) continue;
    double cost = 0;
    for (unsigned c = 0; c < m; ++c) {
      const int radius = chunk_radius(distance, m, c);
      if (radius < 0) continue;
      // The first k % m chunks take one bit more: 64 bits in 7 chunks give 10, then six of 9.
      const unsigned width = k / m + (c < k % m);
      const auto keys = static_cast<double>(within(width, static_cast<unsigned>(radius)));
      cost += keys * (10.0 + static_cast<double>(n) / static_cast<double>(1u << width));
    }
    if (cost < best_cost) best = m, best_cost = cost;
  }
  std::vector<ChunkBits> out(best);
  std::uint64_t left = bits;
  for (unsigned c = 0; c < best; ++c) {
    const unsigned width = k / best + (c < k % best);
    for (unsigned i = 0; i < width; ++i) {
      out[c].key |= left & -left;
      left &= left - 1;
    }
  }
  // Beside each key, up to 32 of the other bits, those just above it first.
  for (unsigned c = 0; c < best; ++c) {
    const std::uint64_t others = bits & ~out[c].key;
    const unsigned from = static_cast<unsigned>(std::countr_zero(out[c].key));
    // Rotating puts the key's lowest bit at 0, so the scan wraps round to the bits below the key
    // last.
    const std::uint64_t rotated = std::rotr(others, static_cast<int>(from));
    std::uint64_t take = 0;
    std::uint64_t r = rotated;
    for (unsigned i = 0; i < 32 && r != 0; ++i) {
      take |= r & -r;
      r &= r - 1;
    }
    out[c].other = std::rotl(take, static_cast<int>(from));
  }
  return out;
}

}  // namespace zeph_core::compare
