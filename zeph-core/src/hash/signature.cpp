#include "hash/signature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zeph_core::hash {
namespace {

using cache::PictureSignature;

// The cell's first pixel and one past its last along a side of `n` pixels.
struct Span {
  std::uint32_t first, end;
};
Span cell_span(std::uint32_t cell, std::uint32_t n) {
  const std::uint64_t side = n;
  const auto first = static_cast<std::uint32_t>(cell * side / kSignatureSide);
  const auto end = static_cast<std::uint32_t>((cell + 1) * side / kSignatureSide);
  return {std::min(first, n - 1), std::min(std::max(first + 1, end), n)};
}

// Cells shifted to mean 0 and scaled to unit spread (with the floor).
std::array<double, 256> normalised(const PictureSignature& s) {
  const double n = static_cast<double>(s.v.size());
  double sum = 0;
  for (std::uint8_t c : s.v) sum += c;
  const double mean = sum / n;
  double squares = 0;
  for (std::uint8_t c : s.v) squares += (c - mean) * (c - mean);
  const double spread = std::max(std::sqrt(squares / n), kSignatureSpreadFloor);
  std::array<double, 256> out{};
  for (std::size_t i = 0; i < s.v.size(); ++i) out[i] = (s.v[i] - mean) / spread;
  return out;
}

}  // namespace

PictureSignature compute_picture_signature(const decode::AnalysisImage& image) {
  PictureSignature out;
  const std::uint32_t w = image.width, h = image.height;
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
      const std::uint64_t count = std::uint64_t{rows.end - rows.first} * (cols.end - cols.first);
      out.v[cy * kSignatureSide + cx] = static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
  return out;
}

float signature_distance(const PictureSignature& a, const PictureSignature& b) noexcept {
  const auto za = normalised(a), zb = normalised(b);
  double squares = 0;
  for (std::size_t i = 0; i < za.size(); ++i) squares += (za[i] - zb[i]) * (za[i] - zb[i]);
  return static_cast<float>(std::sqrt(squares / static_cast<double>(za.size())));
}

}  // namespace zeph_core::hash
