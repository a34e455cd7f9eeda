// Compiled with -ffp-contract=off and without fast-math: the DCT sums run in a fixed order so
// that stored pHashes stay comparable across builds.
#include "hash/perceptual.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "decode/resize.h"
#include "hash/dct_order.h"

namespace zeph_core::hash {
namespace {

constexpr int kDctSize = 32;
constexpr int kLow = 8;

// cos((2n + 1) k pi / 64) for k = 0..7, n = 0..31: only the 8 lowest frequencies are used.
const std::array<std::array<double, kDctSize>, kLow>& cos_table() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe.
  static const auto table = [] {
    std::array<std::array<double, kDctSize>, kLow> t{};
    for (int k = 0; k < kLow; ++k)
      for (int n = 0; n < kDctSize; ++n)
        t[k][n] = std::cos(static_cast<double>((2 * n + 1) * k) * std::numbers::pi / 64.0);
    return t;
  }();
  return table;
}

// Sums 32 values lying `step` apart against cosine row k, which must be below kLow. Step 1 walks a
// row of pixels, step kLow one column of the row results.
double dct_coefficient(const double* x, std::size_t step, int k) {
  const auto& c = cos_table()[k];
  double sum = 0.0;
  for (int n = 0; n < kDctSize; ++n) sum += x[n * step] * c[n];
  // The k = 0 factor is 1/sqrt(2). The scale common to all frequencies is left out, as it would
  // not change which coefficients exceed the median.
  return k == 0 ? 0.7071067811865475 * sum : sum;
}

std::vector<std::uint8_t> resize_gray(const decode::AnalysisImage& image, std::uint32_t w,
                                      std::uint32_t h) {
  return decode::resize_u8(image.pixels.data(), image.width, image.height, 1, 1, w, h,
                           decode::ResizeFilter::Triangle);
}

}  // namespace

std::uint64_t compute_dhash(const decode::AnalysisImage& image) {
  const std::vector<std::uint8_t> px = resize_gray(image, 9, 8);
  std::uint64_t bits = 0;
  // Equal neighbours leave the bit clear, so a flat picture hashes to 0. Row 2, column 3 compares
  // px[21] with px[22] and sets bit 19.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (px[y * 9 + x + 1] > px[y * 9 + x]) bits |= std::uint64_t{1} << (8 * y + x);
  return bits;
}

std::uint64_t compute_phash(const decode::AnalysisImage& image) {
  const std::vector<std::uint8_t> px = resize_gray(image, kDctSize, kDctSize);
  std::array<double, kDctSize * kDctSize> x{};
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(px[i]);

  // Rows first (only the 8 lowest frequencies of each row are needed), then columns 0..7.
  std::array<double, kDctSize * kLow> rows{};  // rows[y * 8 + u]
  for (int y = 0; y < kDctSize; ++y)
    for (int u = 0; u < kLow; ++u) rows[y * kLow + u] = dct_coefficient(&x[y * kDctSize], 1, u);
  std::array<double, kLow * kLow> coeffs{};  // coeffs[v * 8 + u]
  // Starting at rows[u] with a step of 8 visits rows[u], rows[8 + u] and so on to rows[248 + u],
  // one value from each picture row.
  for (int u = 0; u < kLow; ++u)
    for (int v = 0; v < kLow; ++v) coeffs[v * kLow + u] = dct_coefficient(&rows[u], kLow, v);

  // The copy is sorted because bit i below must still refer to the coefficient at grid position i.
  std::array<double, kLow* kLow> sorted = coeffs;
  sort_dct_coefficients(sorted);
  // The mean of the two middle values of 64, DC included. With the strict comparison below, at
  // most 32 bits are set.
  const double median = (sorted[31] + sorted[32]) / 2.0;
  std::uint64_t bits = 0;
  for (int i = 0; i < kLow * kLow; ++i)
    if (coeffs[i] > median) bits |= std::uint64_t{1} << i;
  return bits;
}

bool colors_differ(const cache::AvgColors& a, const cache::AvgColors& b) noexcept {
  for (std::size_t q = 0; q < 4; ++q) {
    int d = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      // Starts past the overall mean in v[0..2]; the last quadrant reads v[12..14].
      const std::size_t at = 3 + q * 3 + c;
      d += std::abs(static_cast<int>(a.v[at]) - static_cast<int>(b.v[at]));
    }
    // Each quadrant is judged alone: a difference of 90 in all four still returns false.
    if (d > 96) return true;
  }
  return false;
}

}  // namespace zeph_core::hash
