/*
 * Checks the image measures against values worked out by hand and against slow reference
 * transforms. Uniform, tiny and truncated images pin the exact zeros, while built patterns pin the
 * tile statistics and the exposure weighting. The FFT is compared with a direct DFT first, and
 * that same DFT then rebuilds the whole high-frequency share. Random input comes from generators
 * with fixed seeds, so the values repeat from run to run.
 */
#include "quality/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace zeph_core::quality {
namespace {

// Keeps the dimensions beside the bytes; nothing ties px.size() to w * h, which lets a test
// shorten the buffer on purpose.
struct Image {
  std::uint32_t w, h;
  std::vector<std::uint8_t> px;
};

Image uniform(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h, v)};
}

// Takes the generator by reference, so successive images from one generator differ and depend on
// the order of the calls.
Image random_image(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (auto& p : img.px) p = static_cast<std::uint8_t>(rng() & 0xFF);
  return img;
}

TEST(Metrics, UniformImagesScoreNothingAndExposeByTheirValue) {
  struct Case {
    std::uint8_t v;
    double exposure;
  };
  // The values sit on both sides of the clipping limits: 7 and 248 are clipped, 8 and 247 are not.
  for (const Case c : {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{128, 1}, Case{247, 1}, Case{248, 0},
                       Case{255, 0}}) {
    const Image img = uniform(40, 30, c.v);
    SCOPED_TRACE(int(c.v));
    // Exact comparison is right here: the differences of equal pixels cancel to a true 0 with no
    // rounding residue.
    EXPECT_EQ(laplacian_variance(img.px, img.w, img.h), 0.0);
    EXPECT_EQ(tenengrad_energy(img.px, img.w, img.h), 0.0);
    EXPECT_EQ(fft_high_freq_share(img.px, img.w, img.h), 0.0);
    EXPECT_EQ(tile_sharpness(img.px, img.w, img.h), std::make_pair(0.0, 0.0));
    EXPECT_EQ(exposure_score(img.px, img.w, img.h), c.exposure);
    const QualityScore q = quality_composite(img.px, img.w, img.h);
    EXPECT_EQ(q.sharpness, 0.0);
    EXPECT_EQ(q.score, 0.0);
  }
}

TEST(Metrics, SmallImages) {
  // 3 x 3: one interior pixel, so no variance but a Sobel response.
  const Image three{3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 200}};
  EXPECT_EQ(laplacian_variance(three.px, 3, 3), 0.0);
  // Right column 350 minus left column 160 gives 190; gy is 430 - 80 = 350, so the energy is 36100
  // + 122500 = 158600.
  const double gx = (30 + 2 * 60 + 200) - (10 + 2 * 40 + 70);
  const double gy = (70 + 2 * 80 + 200) - (10 + 2 * 20 + 30);
  EXPECT_EQ(tenengrad_energy(three.px, 3, 3), gx * gx + gy * gy);
  EXPECT_EQ(tile_sharpness(three.px, 3, 3), std::make_pair(0.0, 0.0));  // under 4 x 4

  // 2 x 2: every bin but (0, 0) lies in the low band; exposure as usual.
  const Image two{2, 2, {0, 255, 100, 100}};
  // The cutoff is at least 1 and no bin of a length-2 transform lies further than 1 from zero
  // frequency, so all the power is low.
  EXPECT_EQ(fft_high_freq_share(two.px, 2, 2), 0.0);
  EXPECT_EQ(tile_sharpness(two.px, 2, 2), std::make_pair(0.0, 0.0));
  EXPECT_EQ(exposure_score(two.px, 2, 2), 0.0);  // clip = 2 * (1/4 + 1/4)
  EXPECT_EQ(laplacian_variance(two.px, 2, 2), 0.0);

  // 4 x 4: sixteen one-pixel tiles, all 0.
  std::mt19937 rng(4);
  const Image four = random_image(4, 4, rng);
  // The whole image has a 2 x 2 interior and so a variance, which shows that the zeros below come
  // from the tiling and not from flat pixels.
  EXPECT_GT(laplacian_variance(four.px, 4, 4), 0.0);
  EXPECT_EQ(tile_sharpness(four.px, 4, 4), std::make_pair(0.0, 0.0));
  EXPECT_EQ(quality_composite(four.px, 4, 4).score, 0.0);

  // 5 wide: tile columns of 2, 2 and 1 pixels measure 0 however textured.
  const Image five = random_image(5, 40, rng);
  // No tile column reaches the 3 pixels a Laplacian needs, so the height of 40 does not help.
  EXPECT_EQ(tile_sharpness(five.px, 5, 40), std::make_pair(0.0, 0.0));
}

TEST(Metrics, EveryTileCountsInTheMean) {
  // 12 x 16: tiles of 3 x 4 have two interior pixels, so one textured tile shows.
  Image big = uniform(12, 16, 100);
  // Pixel (1, 1) is inside the top-left tile, and the other fifteen tiles stay flat.
  big.px[1 * 12 + 1] = 200;
  // The same top-left tile written out, 3 wide and 4 high, with the bright pixel at index 1 * 3 +
  // 1 = 4.
  const std::vector<std::uint8_t> t2 = {100, 100, 100, 100, 200, 100, 100, 100, 100, 100, 100, 100};
  // The two interior responses are -400 and 100: mean square 85000 minus squared mean 22500 gives
  // 62500.
  const double v2 = laplacian_variance(t2, 3, 4);
  ASSERT_GT(v2, 0.0);
  const auto [mean2, max2] = tile_sharpness(big.px, 12, 16);
  // The fifteen flat tiles stay in the divisor, so the mean is 62500 / 16 = 3906.25 while the
  // maximum is the full 62500.
  EXPECT_DOUBLE_EQ(mean2, v2 / 16);
  EXPECT_EQ(max2, v2);
}

TEST(Metrics, ClippedShareSetsTheExposureAndWeighsTheScore) {
  // A quarter black, the rest textured mid-grey.
  Image img{16, 16, std::vector<std::uint8_t>(256)};
  // The first 64 of 256 bytes are black and the others run from 100 to 149, so only the black
  // quarter is clipped: 1 - 2 * 0.25 = 0.5.
  for (std::size_t i = 0; i < img.px.size(); ++i)
    img.px[i] = i < 64 ? 0 : static_cast<std::uint8_t>(100 + (i * 37) % 50);
  EXPECT_EQ(exposure_score(img.px, 16, 16), 0.5);
  const QualityScore q = quality_composite(img.px, 16, 16);
  EXPECT_GT(q.sharpness, 0.0);
  // The weight is 0.6 * 0.5 + 0.4 = 0.7.
  EXPECT_DOUBLE_EQ(q.score, 0.7 * q.sharpness);

  // Everything dark but textured: exposure 0 keeps 40 % of the sharpness.
  Image dark{16, 16, std::vector<std::uint8_t>(256)};
  // Values 0 to 6 all lie below the dark limit of 8, yet they differ enough to give the tiles a
  // variance.
  for (std::size_t i = 0; i < dark.px.size(); ++i) dark.px[i] = static_cast<std::uint8_t>(i % 7);
  const QualityScore d = quality_composite(dark.px, 16, 16);
  EXPECT_EQ(d.exposure, 0.0);
  EXPECT_GT(d.sharpness, 0.0);
  EXPECT_DOUBLE_EQ(d.score, 0.4 * d.sharpness);
}

TEST(Metrics, ShortBufferGivesTheDegenerateValues) {
  std::mt19937 rng(7);
  Image img = random_image(32, 32, rng);
  // One byte short is enough: each measure has to reject the buffer before it reads a pixel.
  img.px.pop_back();
  EXPECT_EQ(laplacian_variance(img.px, 32, 32), 0.0);
  EXPECT_EQ(tenengrad_energy(img.px, 32, 32), 0.0);
  EXPECT_EQ(fft_high_freq_share(img.px, 32, 32), 0.0);
  EXPECT_EQ(tile_sharpness(img.px, 32, 32), std::make_pair(0.0, 0.0));
  EXPECT_EQ(exposure_score(img.px, 32, 32), 0.0);
  EXPECT_EQ(quality_composite(img.px, 32, 32).score, 0.0);
}

// Direct sum over all inputs for each output, quadratic in the length but free of the power-of-two
// rule. Reducing k * t modulo n keeps the angle within one turn, which preserves its precision.
std::vector<std::complex<double>> naive_dft(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t t = 0; t < n; ++t)
      out[k] += x[t] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * t % n) / double(n));
  return out;
}

TEST(Metrics, RadixTwoMatchesANaiveDft) {
  const unsigned seed = 20261215;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-100, 100);
  for (std::size_t n : {1, 2, 4, 8, 32, 128}) {
    std::vector<double> re(n), im(n);
    std::vector<std::complex<double>> x(n);
    // Stores the same draws in the split arrays and in the complex vector. Braces evaluate left to
    // right, so the real part is drawn first.
    for (std::size_t i = 0; i < n; ++i) x[i] = {re[i] = dist(rng), im[i] = dist(rng)};
    const auto want = naive_dft(x);
    fft_radix2(re, im);
    for (std::size_t k = 0; k < n; ++k) {
      // The tolerance grows with the length as the sums do: 1e-7 for n = 1 and 1.28e-5 for n =
      // 128.
      EXPECT_NEAR(re[k], want[k].real(), 1e-9 * 100 * double(n)) << "seed " << seed << " n " << n;
      EXPECT_NEAR(im[k], want[k].imag(), 1e-9 * 100 * double(n)) << "seed " << seed << " n " << n;
    }
  }
  std::vector<double> empty_re, empty_im;
  fft_radix2(empty_re, empty_im);  // nothing to do, no crash
}

// The high-frequency share computed with a separable naive DFT of an n x n crop at (x0, y0).
double reference_share(const Image& img, std::size_t n, std::size_t x0, std::size_t y0) {
  std::vector<std::vector<std::complex<double>>> a(n, std::vector<std::complex<double>>(n));
  double sum = 0;
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) sum += img.px[(y0 + y) * img.w + x0 + x];
  const double mean = sum / double(n * n);
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) a[y][x] = img.px[(y0 + y) * img.w + x0 + x] - mean;
  for (auto& row : a) row = naive_dft(row);
  for (std::size_t x = 0; x < n; ++x) {
    std::vector<std::complex<double>> col(n);
    for (std::size_t y = 0; y < n; ++y) col[y] = a[y][x];
    col = naive_dft(col);
    for (std::size_t y = 0; y < n; ++y) a[y][x] = col[y];
  }
  const std::size_t cutoff = std::max<std::size_t>(n / 8, 1);
  double e = 0, l = 0;
  for (std::size_t v = 0; v < n; ++v)
    for (std::size_t u = 0; u < n; ++u) {
      if (u == 0 && v == 0) continue;
      // std::norm is the squared magnitude, so this is power and not amplitude.
      const double p = std::norm(a[v][u]);
      e += p;
      if (std::min(u, n - u) <= cutoff && std::min(v, n - v) <= cutoff) l += p;
    }
  return e > 0 ? (e - l) / e : 0.0;
}

TEST(Metrics, HighFrequencyShareMatchesTheNaiveTransform) {
  const unsigned seed = 99;
  std::mt19937 rng(seed);
  struct Case {
    std::uint32_t w, h;
    std::size_t n, x0, y0;
  };
  // 200 x 150: n = 128 at (36, 11); a short side of 127 gives n = 64; 3 gives 2.
  for (const Case c : {Case{200, 150, 128, 36, 11}, Case{127, 300, 64, 31, 118},
                       Case{9, 17, 8, 0, 4}, Case{3, 5, 2, 0, 1}}) {
    // The dimensions are not square, so mixing up width and height would select other pixels. For
    // 9 x 17 the crop of 8 starts at (1 / 2, 9 / 2) = (0, 4).
    const Image img = random_image(c.w, c.h, rng);
    const double got = fft_high_freq_share(img.px, c.w, c.h);
    EXPECT_NEAR(got, reference_share(img, c.n, c.x0, c.y0), 1e-9)
        << "seed " << seed << " size " << c.w << "x" << c.h;
    EXPECT_GE(got, 0.0);
    EXPECT_LE(got, 1.0);
  }
}

}  // namespace
}  // namespace zeph_core::quality
