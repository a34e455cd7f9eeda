// Compiled with -ffp-contract=off and without fast-math: the gray conversion and the bit-depth
// reduction feed stored hashes, so they must give the same bytes on every build.
#include "decode/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include <fmt/format.h>

#include "decode/orient.h"
#include "decode/resize.h"

namespace zeph_core::decode {
namespace {

// Both limits are sides in pixels: the colour picture always touches this box on its long side,
// while the raster limit below only ever shrinks.
constexpr std::uint32_t kColourBox = 64;
constexpr std::uint32_t kRasterSide = 256;

// 8-bit samples of a picture as gray (1 channel) or RGB (3 channels), possibly strided past an
// alpha sample. Borrows the picture's own buffer when it is already 8-bit.
struct Plane8 {
  // Points either into the picture's own u8 buffer or into `owned`, so the picture has to outlive
  // the plane.
  const std::uint8_t* data = nullptr;
  // Samples from one pixel to the next, alpha included: Rgba8 has stride 4 with 3 channels.
  unsigned stride = 0;
  unsigned channels = 0;
  std::vector<std::uint8_t> owned;
};

bool is_gray(PixelLayout layout) {
  return channel_count(layout) <= 2;
}

// Rounds to nearest in integers, 32767 being half the divisor: 128 gives 65407 / 65535 = 0, 129
// gives 65662 / 65535 = 1. The largest sum, for 65535, is 16744192 and fits 32 bits.
std::uint8_t from_u16(std::uint16_t v) {
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255u + 32767u) / 65535u);
}

// The range tests come before the cast because converting an out-of-range floating value to an
// integer is undefined. Between them the result rounds half up: 0.5 gives floor(127.5 + 0.5) =
// 128.
std::uint8_t from_f32(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::floor(static_cast<double>(v) * 255.0 + 0.5));
}

// 8-bit layouts are borrowed and their alpha is skipped by the stride; 16-bit and float ones are
// reduced into a tightly packed copy without alpha.
Plane8 to_plane8(const DecodedImage& p) {
  Plane8 plane;
  const unsigned n = channel_count(p.layout);
  plane.channels = is_gray(p.layout) ? 1 : 3;
  switch (p.layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      plane.data = p.u8.data();
      plane.stride = n;
      return plane;
    default:
      break;
  }
  const bool is_float = p.layout == PixelLayout::RgbF32 || p.layout == PixelLayout::RgbaF32;
  const std::size_t pixels = p.pixel_count();
  plane.owned.resize(pixels * plane.channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (unsigned c = 0; c < plane.channels; ++c) {
      // The source index steps over alpha, the target index does not: in Rgba16 the green of pixel
      // 1 is read at 5 and written at 4.
      const std::size_t s = i * n + c;
      plane.owned[i * plane.channels + c] = is_float ? from_f32(p.f32[s]) : from_u16(p.u16[s]);
    }
  }
  // Taken only after the resize, which allocates the buffer; moving the plane out keeps that same
  // buffer, so the pointer stays valid.
  plane.data = plane.owned.data();
  plane.stride = plane.channels;
  return plane;
}

// Counts samples, not bytes, in the one buffer the layout uses, so that analyse_picture can
// compare the result with sample_count().
std::size_t buffer_size(const DecodedImage& p) {
  switch (p.layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return p.u8.size();
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return p.u16.size();
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32:
      return p.f32.size();
  }
  return 0;
}

// The weights add up to 1, so equal channels keep their value. Pure red gives 54.213, stored as
// 54.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const double y = 0.2126 * static_cast<double>(r) + 0.7152 * static_cast<double>(g) +
                   0.0722 * static_cast<double>(b);
  return static_cast<std::uint8_t>(std::min(255.0, std::floor(y + 0.5)));
}

// Gray raster from 8-bit gray or RGB samples.
std::vector<std::uint8_t> to_gray(const std::uint8_t* src, std::size_t pixels, unsigned stride,
                                  unsigned channels) {
  std::vector<std::uint8_t> out(pixels);
  if (channels == 1) {
    for (std::size_t i = 0; i < pixels; ++i) out[i] = src[i * stride];
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* px = src + i * stride;
      out[i] = luma(px[0], px[1], px[2]);
    }
  }
  return out;
}

DecodedImage rgb8_picture(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> samples) {
  DecodedImage p;
  p.width = w;
  p.height = h;
  p.layout = PixelLayout::Rgb8;
  p.u8 = std::move(samples);
  return p;
}

struct Sum3 {
  std::uint64_t r = 0, g = 0, b = 0, n = 0;
};

void add_region(Sum3& s, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t y0,
                std::uint32_t y1, std::uint32_t x0, std::uint32_t x1) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      // Widened before the multiplication, so the offset is not computed in 32 bits.
      const std::uint8_t* px = rgb + (static_cast<std::size_t>(y) * width + x) * 3;
      s.r += px[0];
      s.g += px[1];
      s.b += px[2];
      ++s.n;
    }
  }
}

// Integer division drops the fraction: a sum of 5 over 2 pixels is stored as 2. `at` is the index
// of the red byte.
void put_mean(cache::AvgColors& out, std::size_t at, const Sum3& s, std::uint64_t divisor) {
  if (divisor == 0) return;  // an empty quadrant stays 0, 0, 0
  out.v[at] = static_cast<std::uint8_t>(s.r / divisor);
  out.v[at + 1] = static_cast<std::uint8_t>(s.g / divisor);
  out.v[at + 2] = static_cast<std::uint8_t>(s.b / divisor);
}

}  // namespace

// One ratio serves both sides: 4000 x 3000 has 0.016 and gives 64 x 48, 32 x 16 has 2 and gives 64
// x 32. Neither side may be zero, which analyse_picture checks first.
std::pair<std::uint32_t, std::uint32_t> colour_fit_size(std::uint32_t width, std::uint32_t height) {
  const double ratio = std::min(static_cast<double>(kColourBox) / static_cast<double>(width),
                                static_cast<double>(kColourBox) / static_cast<double>(height));
  auto side = [ratio](std::uint32_t s) {
    const double v = std::round(static_cast<double>(s) * ratio);
    // A very long picture would lose its short side: 1000 x 5 gives 0.32, which rounds to 0 and is
    // raised to 1.
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, static_cast<double>(kColourBox)));
  };
  return {side(width), side(height)};
}

std::pair<std::uint32_t, std::uint32_t> analysis_raster_size(std::uint32_t width,
                                                             std::uint32_t height) {
  const std::uint64_t m = std::max(width, height);
  if (m <= kRasterSide) return {width, height};
  auto side = [m](std::uint32_t s) {
    // Multiplies in 64 bits before dividing: for 4000 x 3000 the short side is 3000 * 256 / 4000 =
    // 192. For 1000 x 3 it is 768 / 1000 = 0, raised to 1.
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, s * std::uint64_t{kRasterSide} / m));
  };
  return {side(width), side(height)};
}

cache::AvgColors average_colors(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h) {
  cache::AvgColors out;
  Sum3 all;
  add_region(all, rgb, w, 0, h, 0, w);
  put_mean(out, 0, all, std::max<std::uint64_t>(all.n, 1));

  // An odd side gives its extra line to the second half: width 5 splits into 2 and 3. With width 1
  // the left half takes the column and the right quadrants are empty.
  const std::uint32_t hw = w < 2 ? 1 : w / 2;
  const std::uint32_t hh = h < 2 ? 1 : h / 2;
  // Quadrants in stored order: top left, top right, bottom left, bottom right.
  const std::uint32_t rows[4][2] = {{0, hh}, {0, hh}, {hh, h}, {hh, h}};
  const std::uint32_t cols[4][2] = {{0, hw}, {hw, w}, {0, hw}, {hw, w}};
  for (std::size_t q = 0; q < 4; ++q) {
    Sum3 s;
    add_region(s, rgb, w, std::min(rows[q][0], h), std::min(rows[q][1], h), std::min(cols[q][0], w),
               std::min(cols[q][1], w));
    put_mean(out, 3 + q * 3, s, s.n);
  }
  return out;
}

std::expected<Analysis, std::string> analyse_picture(const DecodedImage& picture,
                                                     exif::Orientation o) {
  const std::uint32_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0) return std::unexpected(fmt::format("empty picture ({}x{})", w, h));
  // Must precede to_plane8, since every later index comes from width and height and not from the
  // buffer's length.
  if (buffer_size(picture) != picture.sample_count())
    return std::unexpected(
        fmt::format("pixel buffer mismatch ({}x{}, {} samples)", w, h, buffer_size(picture)));
  const Plane8 plane = to_plane8(picture);

  // Colours: fit into 64 x 64, bring gray to RGB, then means.
  const auto [cw, ch] = colour_fit_size(w, h);
  std::vector<std::uint8_t> fit =
      resize_u8(plane.data, w, h, plane.stride, plane.channels, cw, ch, ResizeFilter::AreaAverage);
  if (plane.channels == 1) {
    std::vector<std::uint8_t> rgb(fit.size() * 3);
    for (std::size_t i = 0; i < fit.size(); ++i)
      rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = fit[i];
    fit = std::move(rgb);
  }
  // Turned before averaging, because the orientation decides which pixels fall in which quadrant.
  const DecodedImage colour = turn_picture(rgb8_picture(cw, ch, std::move(fit)), o);
  Analysis result;
  result.colors = average_colors(colour.u8.data(), colour.width, colour.height);

  // Raster: triangle resize when the long side exceeds 256, then gray, then turned.
  const auto [rw, rh] = analysis_raster_size(w, h);
  const std::size_t pixels = static_cast<std::size_t>(rw) * rh;
  DecodedImage gray;
  gray.width = rw;
  gray.height = rh;
  gray.layout = PixelLayout::Gray8;
  if (rw == w && rh == h) {
    gray.u8 = to_gray(plane.data, pixels, plane.stride, plane.channels);
  } else {
    const std::vector<std::uint8_t> small =
        resize_u8(plane.data, w, h, plane.stride, plane.channels, rw, rh, ResizeFilter::Triangle);
    // The resized samples are tightly packed, so the stride is now the channel count and no longer
    // the plane's.
    gray.u8 = to_gray(small.data(), pixels, plane.channels, plane.channels);
  }
  // A quarter turn swaps the sides, so the image takes its size from the turned picture and not
  // from rw and rh.
  gray = turn_picture(std::move(gray), o);
  auto image = std::make_shared<AnalysisImage>();
  image->width = gray.width;
  image->height = gray.height;
  image->pixels = std::move(gray.u8);
  result.image = std::move(image);
  return result;
}

}  // namespace zeph_core::decode
