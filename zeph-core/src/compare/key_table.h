// Positions 0..n-1 of a list grouped by a 16-bit key, in one flat array, and the 16-bit masks
// of few bits by which a probe enumerates the keys near its own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace zeph_core::compare {

class KeyTable {
 public:
  // Groups positions 0..n-1 by key_of(position); a counting sort, so each group ascends.
  template <class KeyOf>
  void build(std::uint32_t n, KeyOf&& key_of) {
    start_.assign(65537, 0);
    for (std::uint32_t k = 0; k < n; ++k) ++start_[key_of(k) + 1u];
    for (std::size_t v = 0; v < 65536; ++v) start_[v + 1] += start_[v];
    at_.resize(n);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::uint32_t k = 0; k < n; ++k) at_[fill[key_of(k)]++] = k;
  }
  std::span<const std::uint32_t> with(std::uint16_t key) const noexcept {
    return {at_.data() + start_[key], at_.data() + start_[key + 1u]};
  }
  std::uint64_t bytes() const noexcept { return 4 * (start_.capacity() + at_.capacity()); }

 private:
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> at_;
};

// Every 16-bit value with at most three bits set, by popcount: the first
// kMasksUpTo[t] of them are those with at most t bits.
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

}  // namespace zeph_core::compare
