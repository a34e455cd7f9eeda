// Sharpness and exposure measures of an 8-bit gray analysis image (pixel (x, y) is byte
// y * width + x). Pure functions: they never fail; an image too small for a measure, or a
// buffer shorter than width * height, gives the measure's degenerate value (0).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zeph_core::quality {

using Pixels = std::span<const std::uint8_t>;

// Population variance of the 4-neighbour Laplacian over the interior; 0 below 3 x 3.
double laplacian_variance(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept;

// Sum of squared Sobel responses over the interior (grows with the area); 0 below 3 x 3.
double tenengrad_energy(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept;

// Share of spectral power outside the low band of a centred power-of-two crop (at most
// 128); 0 below 2 x 2 or without spectral power.
double fft_high_freq_share(Pixels pixels, std::uint32_t width, std::uint32_t height);

// Forward radix-2 transform in place, unscaled; the length must be a power of two (0 and 1
// leave the arrays unchanged).
void fft_radix2(std::span<double> re, std::span<double> im) noexcept;

// (mean, max) of the Laplacian variances of a 4 x 4 grid of tiles; (0, 0) below 4 x 4.
std::pair<double, double> tile_sharpness(Pixels pixels, std::uint32_t width, std::uint32_t height);

// 1 minus twice the share of clipped pixels (below 8 or above 247), within 0..1; 0 below
// 2 x 2.
double exposure_score(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept;

struct QualityScore {
  double score = 0;      // sharpness * (0.6 * exposure + 0.4)
  double exposure = 0;   // exposure_score, 0..1
  double sharpness = 0;  // ln(1 + mean/2 + max/2) of the tile sharpness, >= 0
};

// The tile-sharpness and exposure composite of the QualityAI strategy.
QualityScore quality_composite(Pixels pixels, std::uint32_t width, std::uint32_t height);

// The composite from measures already taken.
QualityScore combine_quality(std::pair<double, double> tiles, double exposure) noexcept;

}  // namespace zeph_core::quality
