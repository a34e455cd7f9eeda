/*
 * Measures how sharp and how well exposed a gray image is, straight from its bytes and without
 * shared state. For the composite, the picture is cut into a grid whose tiles each get a Laplacian
 * variance; their mean and maximum go through a logarithm, and the exposure then weights the
 * result. The Sobel energy and the high-frequency share stand apart from that composite. The
 * latter transforms a centred square by rows and then by columns with the in-place FFT, which
 * relies on a power-of-two length.
 */
#include "quality/metrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zeph_core::quality {
namespace {

// Whether the buffer holds the whole width x height image.
bool covers(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept {
  // One operand is widened first so the product is exact. In 32 bits, 65536 x 65536 would wrap to
  // 0 and an empty buffer would pass.
  return pixels.size() >= std::uint64_t{width} * height;
}

}  // namespace

double laplacian_variance(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept {
  if (width < 3 || height < 3 || !covers(pixels, width, height)) return 0.0;
  const std::size_t w = width;
  double sum = 0, sum_sq = 0;
  // The border pixels are left out because they lack a neighbour. Writing y + 1 < height avoids
  // subtracting from an unsigned value.
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * w;
    const std::uint8_t* up = row - w;
    const std::uint8_t* down = row + w;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const double l = double(up[x]) + double(down[x]) + double(row[x - 1]) + double(row[x + 1]) -
                       4.0 * double(row[x]);
      sum += l;
      sum_sq += l * l;
    }
  }
  const double n = double(width - 2) * double(height - 2);
  const double mean = sum / n;
  // Mean of squares minus square of the mean, so one pass is enough and no response is stored. A
  // single interior pixel gives l * l - l * l = 0.
  return sum_sq / n - mean * mean;
}

double tenengrad_energy(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept {
  if (width < 3 || height < 3 || !covers(pixels, width, height)) return 0.0;
  const std::size_t w = width;
  double energy = 0;
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const std::uint8_t* up = pixels.data() + (y - 1) * w;
    const std::uint8_t* mid = up + w;
    const std::uint8_t* down = mid + w;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      // Right column minus left, weighted 1-2-1; gy does the same with the lower and upper rows. A
      // flat area cancels to 0 in both.
      const double gx = (double(up[x + 1]) + 2.0 * double(mid[x + 1]) + double(down[x + 1])) -
                        (double(up[x - 1]) + 2.0 * double(mid[x - 1]) + double(down[x - 1]));
      const double gy = (double(down[x - 1]) + 2.0 * double(down[x]) + double(down[x + 1])) -
                        (double(up[x - 1]) + 2.0 * double(up[x]) + double(up[x + 1]));
      energy += gx * gx + gy * gy;
    }
  }
  return energy;
}

void fft_radix2(std::span<double> re, std::span<double> im) noexcept {
  const std::size_t n = std::min(re.size(), im.size());
  if (n <= 1) return;
  // Bit-reversal reordering, which the in-place butterflies below need. j counts in reversed
  // binary by carrying from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping
  // only when i < j keeps a pair from being swapped back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // Each round joins neighbouring transforms of half the length into transforms of len, until one
  // spans the whole array.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta = -2.0 * std::numbers::pi / double(len);
    const double step_re = std::cos(theta), step_im = std::sin(theta);
    const std::size_t half = len / 2;
    for (std::size_t start = 0; start < n; start += len) {
      double w_re = 1.0, w_im = 0.0;
      for (std::size_t k = 0; k < half; ++k) {
        const std::size_t a = start + k, b = a + half;
        const double t_re = w_re * re[b] - w_im * im[b];
        const double t_im = w_re * im[b] + w_im * re[b];
        const double u_re = re[a], u_im = im[a];
        re[a] = u_re + t_re;
        im[a] = u_im + t_im;
        re[b] = u_re - t_re;
        im[b] = u_im - t_im;
        // The twiddle factor is advanced by a complex multiplication instead of a new cos and sin.
        // It restarts at 1 in each block, so rounding error cannot build up from block to block.
        const double next_re = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next_re;
      }
    }
  }
}

double fft_high_freq_share(Pixels pixels, std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2 || !covers(pixels, width, height)) return 0.0;
  const std::uint32_t m = std::min(width, height);
  // Largest power of two that fits the short side, capped at 128: a side of 150 gives 128, 127
  // gives 64 and 3 gives 2.
  std::size_t n = 2;
  while (n * 2 <= m && n < 128) n *= 2;
  const std::size_t x0 = (width - n) / 2, y0 = (height - n) / 2;

  std::vector<double> re(n * n), im(n * n, 0.0);
  double sum = 0;
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) {
      const double v = pixels[(y0 + y) * width + x0 + x];
      re[y * n + x] = v;
      sum += v;
    }
  const double mean = sum / double(n * n);
  // Without its mean a uniform crop is exactly zero, so total stays 0 and the function returns 0
  // instead of dividing by it.
  for (double& v : re) v -= mean;

  for (std::size_t y = 0; y < n; ++y)
    fft_radix2(std::span(re).subspan(y * n, n), std::span(im).subspan(y * n, n));
  // The FFT works on contiguous spans, so each column is copied out, transformed and written back.
  std::vector<double> col_re(n), col_im(n);
  for (std::size_t x = 0; x < n; ++x) {
    for (std::size_t y = 0; y < n; ++y) col_re[y] = re[y * n + x], col_im[y] = im[y * n + x];
    fft_radix2(col_re, col_im);
    for (std::size_t y = 0; y < n; ++y) re[y * n + x] = col_re[y], im[y * n + x] = col_im[y];
  }

  const std::size_t cutoff = std::max<std::size_t>(n / 8, 1);
  double total = 0, low = 0;
  for (std::size_t v = 0; v < n; ++v)
    for (std::size_t u = 0; u < n; ++u) {
      // The (0, 0) bin holds only what rounding left of the mean, not texture.
      if (u == 0 && v == 0) continue;
      const double p = re[v * n + u] * re[v * n + u] + im[v * n + u] * im[v * n + u];
      total += p;
      // Bins past n / 2 are negative frequencies, so the distance to the nearer end counts. With n
      // = 128 and a cutoff of 16, u = 120 is at distance 8 and counts as low.
      if (std::min(u, n - u) <= cutoff && std::min(v, n - v) <= cutoff) low += p;
    }
  return total > 0 ? (total - low) / total : 0.0;
}

std::pair<double, double> tile_sharpness(Pixels pixels, std::uint32_t width, std::uint32_t height) {
  if (width < 4 || height < 4 || !covers(pixels, width, height)) return {0.0, 0.0};
  // Rounded up so that four tiles reach the far edge. A width of 5 gives tiles of 2: columns start
  // at 0, 2 and 4, and the fourth would start at 6, so it is skipped below.
  const std::uint32_t tw = (width + 3) / 4, th = (height + 3) / 4;
  double sum = 0, max = 0;
  std::size_t count = 0;
  std::vector<std::uint8_t> tile;
  for (std::uint32_t ty = 0; ty < 4; ++ty)
    for (std::uint32_t tx = 0; tx < 4; ++tx) {
      const std::uint32_t x0 = tx * tw, y0 = ty * th;
      const std::uint32_t x1 = std::min(width, x0 + tw), y1 = std::min(height, y0 + th);
      if (x0 >= x1 || y0 >= y1) continue;
      const std::uint32_t cw = x1 - x0, ch = y1 - y0;
      tile.resize(std::size_t{cw} * ch);
      for (std::uint32_t y = 0; y < ch; ++y)
        std::copy_n(pixels.data() + std::size_t{y0 + y} * width + x0, cw,
                    tile.data() + std::size_t{y} * cw);
      const double v = laplacian_variance(tile, cw, ch);
      sum += v;
      // Counts tiles that exist, including those too small to have a variance, which add 0 and
      // pull the mean down.
      ++count;
      if (v > max) max = v;  // NaN never replaces the maximum
    }
  if (count == 0) return {0.0, 0.0};
  return {sum / double(count), max};
}

double exposure_score(Pixels pixels, std::uint32_t width, std::uint32_t height) noexcept {
  if (width < 2 || height < 2 || !covers(pixels, width, height)) return 0.0;
  const std::uint64_t n = std::uint64_t{width} * height;
  std::uint64_t dark = 0, bright = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    dark += pixels[i] < 8;
    bright += pixels[i] > 247;
  }
  // Half of the pixels clipped is enough to reach 0; a quarter gives 0.5.
  const double clip = 2.0 * (double(dark) / double(n) + double(bright) / double(n));
  return std::min(1.0, std::max(0.0, 1.0 - clip));
}

QualityScore combine_quality(std::pair<double, double> tiles, double exposure) noexcept {
  const double s = std::log(1.0 + 0.5 * tiles.first + 0.5 * tiles.second);
  // Exposure scales the sharpness by 0.4 to 1, so a badly exposed picture keeps part of its score:
  // exposure 0.5 gives a factor of 0.7.
  return {s * (0.6 * exposure + 0.4), exposure, s};
}

QualityScore quality_composite(Pixels pixels, std::uint32_t width, std::uint32_t height) {
  return combine_quality(tile_sharpness(pixels, width, height),
                         exposure_score(pixels, width, height));
}

}  // namespace zeph_core::quality
