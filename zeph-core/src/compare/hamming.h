// Hamming distances of 64-bit perceptual hashes, the distance limit a similarity threshold
// allows, and the 16-bit probe masks of the band index.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

// Marks a function that measures many distances: it is compiled twice and the copy using the
// CPU's popcount instruction is chosen at load time where the CPU has one (the portable
// build otherwise calls a library routine for every distance).
// Not under ThreadSanitizer: the load-time chooser would be instrumented and run before the
// sanitizer's runtime exists.
#if defined(__SANITIZE_THREAD__)
#define ZEPH_POPCOUNT_CLONES
#else
#define ZEPH_POPCOUNT_CLONES [[gnu::target_clones("popcnt", "default")]]
#endif

namespace zeph_core::compare {

constexpr std::uint32_t hamming(std::uint64_t a, std::uint64_t b) noexcept {
  return static_cast<std::uint32_t>(std::popcount(a ^ b));
}

// round((1 - clamp(t, 0, 1)) * 64) in f32, halves away from zero; NaN gives 0. Always 0..64.
std::uint32_t max_hamming_distance(float threshold) noexcept;

// Every 16-bit value with at most two bits set, ascending: a band value and any of these
// XORed with it differ in at most two bits.
inline constexpr std::size_t kProbeMaskCount = 137;
constexpr std::array<std::uint16_t, kProbeMaskCount> make_probe_masks() noexcept {
  std::array<std::uint16_t, kProbeMaskCount> out{};
  std::size_t n = 0;
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v)
    if (std::popcount(v) <= 2) out[n++] = static_cast<std::uint16_t>(v);
  return out;
}
inline constexpr std::array<std::uint16_t, kProbeMaskCount> kProbeMasks = make_probe_masks();

// The 16-bit value of band b (0 = lowest bits) of a dHash.
constexpr std::uint16_t band_value(std::uint64_t dhash, unsigned band) noexcept {
  return static_cast<std::uint16_t>((dhash >> (16 * band)) & 0xFFFF);
}

// Whether the band probe of one dHash meets another that differs from it by `x`: within two
// bits of it in some band.
constexpr bool band_probe_meets(std::uint64_t x) noexcept {
  for (unsigned b = 0; b < 4; ++b)
    if (std::popcount(band_value(x, b)) <= 2) return true;
  return false;
}

}  // namespace zeph_core::compare
