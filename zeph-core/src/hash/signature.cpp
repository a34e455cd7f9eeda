/*
 * Averages a raster into a small grey grid and measures how far two grids lie apart once
 * brightness and contrast are normalised away. The grid itself stays raw; signature_scale derives
 * a factor and an offset from it, which the distance and the low-band projection apply to the
 * cells as they read them. A scale therefore belongs to the one grid it was computed from and must
 * be passed together with it.
 */
#include "hash/signature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace zeph_core::hash {
namespace {

using cache::PictureSignature;

// The cell's first pixel and one past its last along a side of `n` pixels.
struct Span {
  std::uint32_t first, end;
};
// Needs n > 0, since n - 1 would wrap. For n = 100, cell 1 covers pixels 6 to 11; for n = 10,
// cells 2 and 3 both cover pixel 1 alone.
Span cell_span(std::uint32_t cell, std::uint32_t n) {
  // Widened so that the products with the cell number cannot overflow 32 bits.
  const std::uint64_t side = n;
  const auto first = static_cast<std::uint32_t>(cell * side / kSignatureSide);
  const auto end = static_cast<std::uint32_t>((cell + 1) * side / kSignatureSide);
  return {std::min(first, n - 1), std::min(std::max(first + 1, end), n)};
}

// The orthonormal cosine basis of 16 points: row u holds c_u(x).
std::array<std::array<double, kSignatureSide>, kSignatureSide> cosine_basis() {
  std::array<std::array<double, kSignatureSide>, kSignatureSide> out{};
  const double pi = std::acos(-1.0);
  // Row 0 is the constant 1/4, the other rows are scaled by sqrt(2/16); this gives each row unit
  // length.
  for (std::uint32_t u = 0; u < kSignatureSide; ++u)
    for (std::uint32_t x = 0; x < kSignatureSide; ++x)
      out[u][x] = std::sqrt((u == 0 ? 1.0 : 2.0) / kSignatureSide) *
                  std::cos(pi * (2.0 * x + 1.0) * u / (2.0 * kSignatureSide));
  return out;
}

// The frequencies (u across, v down) of the low bands, lowest first; (0, 0) is 0 after
// the shift to mean 0.
constexpr std::array<std::pair<int, int>, kSignatureLowBands> kLowFrequencies = {
    {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {3, 0}}};

}  // namespace

PictureSignature compute_picture_signature(const decode::AnalysisImage& image) {
  PictureSignature out;
  const std::uint32_t w = image.width, h = image.height;
  // Also keeps zero sides away from cell_span.
  if (w == 0 || h == 0 || image.pixels.size() < std::size_t{w} * h) return out;
  for (std::uint32_t cy = 0; cy < kSignatureSide; ++cy) {
    const Span rows = cell_span(cy, h);
    for (std::uint32_t cx = 0; cx < kSignatureSide; ++cx) {
      const Span cols = cell_span(cx, w);
      std::uint64_t sum = 0;
      for (std::uint32_t y = rows.first; y < rows.end; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t{y} * w;
        for (std::uint32_t x = cols.first; x < cols.end; ++x) sum += row[x];
      }
      // At least 1, because a span is never empty, so the division is defined.
      const std::uint64_t count = std::uint64_t{rows.end - rows.first} * (cols.end - cols.first);
      // Adding half the count rounds to nearest: a sum of 42 over 4 pixels gives 44 / 4 = 11.
      out.v[cy * kSignatureSide + cx] = static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
  return out;
}

SignatureScale signature_scale(const PictureSignature& s) noexcept {
  const double n = static_cast<double>(s.v.size());
  double sum = 0;
  for (std::uint8_t c : s.v) sum += c;
  const double mean = sum / n;
  double squares = 0;
  for (std::uint8_t c : s.v) squares += (c - mean) * (c - mean);
  const double spread = std::max(std::sqrt(squares / n), kSignatureSpreadFloor);
  // With mean 100 and spread 20 the scale is 0.05 and the offset 5, so a cell of 120 becomes 1.
  return {static_cast<float>(1.0 / spread), static_cast<float>(mean / spread)};
}

float signature_distance(const PictureSignature& a, SignatureScale sa, const PictureSignature& b,
                         SignatureScale sb) noexcept {
  // Eight running sums in a fixed order: the loop vectorises and every build adds alike.
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> lane{};
  // Both offsets fold into one subtraction per cell, as (a - oa) - (b - ob) equals a - b - (oa -
  // ob).
  const float offset = sa.offset - sb.offset;
  // Steps by whole groups of lanes, so the cell count must be a multiple of 8, as 256 is.
  for (std::size_t i = 0; i < a.v.size(); i += kLanes)
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float d = float(a.v[i + k]) * sa.scale - float(b.v[i + k]) * sb.scale - offset;
      lane[k] += d * d;
    }
  float squares = 0;
  for (const float l : lane) squares += l;
  return std::sqrt(squares / static_cast<float>(a.v.size()));
}

// Works out both scales on every call; loops over many pairs should keep them and use the other
// overload.
float signature_distance(const PictureSignature& a, const PictureSignature& b) noexcept {
  return signature_distance(a, signature_scale(a), b, signature_scale(b));
}

std::array<float, kSignatureLowBands> signature_low_bands(const PictureSignature& s,
                                                          SignatureScale scale) noexcept {
  static const auto basis = cosine_basis();
  std::array<float, kSignatureLowBands> out{};
  for (std::size_t k = 0; k < kSignatureLowBands; ++k) {
    // Band 0 is (1, 0): constant down the grid and falling from left to right, so a picture
    // lighter on the left gives a positive value.
    const auto [u, v] = kLowFrequencies[k];
    double sum = 0;
    for (std::uint32_t y = 0; y < kSignatureSide; ++y)
      for (std::uint32_t x = 0; x < kSignatureSide; ++x)
        sum += (s.v[y * kSignatureSide + x] * double{scale.scale} - double{scale.offset}) *
               basis[u][x] * basis[v][y];
    // Summed in double and narrowed only here, which keeps rounding error small in the 256-term
    // sum.
    out[k] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace zeph_core::hash
