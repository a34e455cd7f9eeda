// Compiled with -ffp-contract=off and without fast-math: weights and sums are evaluated in a
// fixed order, so every build and CPU computes the same bytes.
#include "decode/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zeph_core::decode {
namespace {

// Taps of every output position of one axis: source index range and normalised weights.
struct AxisTaps {
  std::vector<std::uint32_t> first;   // first source index per output
  std::vector<std::uint32_t> offset;  // offset into weights per output, plus one past the end
  std::vector<float> weights;
};

void push_normalised(AxisTaps& taps, std::uint32_t first, const std::vector<double>& w) {
  // Trim zero weights at both ends so the loops never touch pixels that do not count.
  std::size_t lo = 0, hi = w.size();
  while (lo < hi && w[lo] <= 0.0) ++lo;
  while (hi > lo && w[hi - 1] <= 0.0) --hi;
  double sum = 0.0;
  for (std::size_t k = lo; k < hi; ++k) sum += w[k];
  taps.first.push_back(first + static_cast<std::uint32_t>(lo));
  for (std::size_t k = lo; k < hi; ++k) taps.weights.push_back(static_cast<float>(w[k] / sum));
  taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
}

// Triangle: output o is centred at (o + 0.5) * scale in source coordinates; source pixel i
// (centre i + 0.5) weighs max(0, 1 - |i + 0.5 - centre| / support), support = max(scale, 1).
AxisTaps triangle_taps(std::uint32_t src, std::uint32_t dst) {
  AxisTaps taps;
  taps.offset.push_back(0);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  const double support = std::max(scale, 1.0);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) * scale;
    const double lo = std::max(std::floor(centre - support), 0.0);
    const double hi = std::min(std::ceil(centre + support), static_cast<double>(src - 1));
    const auto first = static_cast<std::uint32_t>(lo);
    const auto last = static_cast<std::uint32_t>(hi);
    w.clear();
    for (std::uint32_t i = first; i <= last; ++i) {
      const double d = std::fabs(static_cast<double>(i) + 0.5 - centre) / support;
      w.push_back(std::max(0.0, 1.0 - d));
    }
    push_normalised(taps, first, w);
  }
  return taps;
}

// Area average: output o covers [o * scale, (o + 1) * scale); a source pixel weighs the length
// of its overlap with that span.
AxisTaps area_taps(std::uint32_t src, std::uint32_t dst) {
  AxisTaps taps;
  taps.offset.push_back(0);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double begin = static_cast<double>(o) * scale;
    const double end = std::min(static_cast<double>(o + 1) * scale, static_cast<double>(src));
    const auto first = static_cast<std::uint32_t>(std::floor(begin));
    auto last = static_cast<std::uint32_t>(std::ceil(end));
    last = std::min(std::max(last, first + 1), src);
    w.clear();
    for (std::uint32_t i = first; i < last; ++i) {
      const double a = std::max(begin, static_cast<double>(i));
      const double b = std::min(end, static_cast<double>(i + 1));
      w.push_back(std::max(0.0, b - a));
    }
    push_normalised(taps, first, w);
  }
  return taps;
}

AxisTaps axis_taps(std::uint32_t src, std::uint32_t dst, ResizeFilter filter) {
  if (filter == ResizeFilter::AreaAverage && src > dst) return area_taps(src, dst);
  return triangle_taps(src, dst);  // with scale <= 1 this is bilinear interpolation
}

std::uint8_t to_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// One row at a time; kChannels > 0 fixes the channel count at compile time so the
// accumulators stay in registers (the summation order is the same either way).
template <unsigned kChannels>
void horizontal_pass(const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                     unsigned stride, const AxisTaps& hx, std::uint32_t out_width, float* mid,
                     unsigned channels = kChannels) {
  const unsigned nc = kChannels > 0 ? kChannels : channels;
  const std::size_t row_out = static_cast<std::size_t>(out_width) * nc;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * width * stride;
    float* dst = mid + static_cast<std::size_t>(y) * row_out;
    for (std::uint32_t o = 0; o < out_width; ++o) {
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      const std::uint8_t* px = row + static_cast<std::size_t>(hx.first[o]) * stride;
      const float* w = hx.weights.data() + hx.offset[o];
      const std::uint32_t taps = hx.offset[o + 1] - hx.offset[o];
      for (std::uint32_t k = 0; k < taps; ++k, px += stride)
        for (unsigned c = 0; c < nc; ++c) acc[c] += w[k] * static_cast<float>(px[c]);
      for (unsigned c = 0; c < nc; ++c) dst[static_cast<std::size_t>(o) * nc + c] = acc[c];
    }
  }
}

}  // namespace

std::vector<std::uint8_t> resize_u8(const std::uint8_t* src, std::uint32_t width,
                                    std::uint32_t height, unsigned stride, unsigned channels,
                                    std::uint32_t out_width, std::uint32_t out_height,
                                    ResizeFilter filter) {
  const AxisTaps hx = axis_taps(width, out_width, filter);
  const AxisTaps vy = axis_taps(height, out_height, filter);
  const std::size_t row_out = static_cast<std::size_t>(out_width) * channels;

  // Horizontal pass first, into a float intermediate of height x out_width.
  std::vector<float> mid(static_cast<std::size_t>(height) * row_out);
  switch (channels) {
    case 1:
      horizontal_pass<1>(src, width, height, stride, hx, out_width, mid.data());
      break;
    case 3:
      horizontal_pass<3>(src, width, height, stride, hx, out_width, mid.data());
      break;
    default:
      horizontal_pass<0>(src, width, height, stride, hx, out_width, mid.data(), channels);
      break;
  }

  // Vertical pass, rounding to 8 bits once at the end.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_height) * row_out);
  std::vector<float> acc(row_out);
  for (std::uint32_t o = 0; o < out_height; ++o) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    std::uint32_t y = vy.first[o];
    for (std::uint32_t k = vy.offset[o]; k < vy.offset[o + 1]; ++k, ++y) {
      const float w = vy.weights[k];
      const float* line = mid.data() + static_cast<std::size_t>(y) * row_out;
      for (std::size_t x = 0; x < row_out; ++x) acc[x] += w * line[x];
    }
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(o) * row_out;
    for (std::size_t x = 0; x < row_out; ++x) dst[x] = to_u8(acc[x]);
  }
  return out;
}

}  // namespace zeph_core::decode
