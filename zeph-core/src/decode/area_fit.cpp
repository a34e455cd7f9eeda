#include "decode/area_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeph_core::decode {

namespace {

// For each output index o: the `count` source indices from first[o] and their weights (the
// share of o's interval each covers). Every output has the same tap count, padded with zero
// weights, so the inner loops have a fixed length.
struct Taps {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // count per output
};

Taps area_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  t.count = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(scale)) + 1, src);
  t.first.resize(dst);
  t.weights.assign(std::size_t{dst} * t.count, 0.0f);
  for (std::uint32_t o = 0; o < dst; ++o) {
    const double lo = o * scale, hi = std::min<double>((o + 1) * scale, src);
    const auto begin = static_cast<std::uint32_t>(std::floor(lo));
    const auto end = std::max(
        begin + 1, std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(hi)), src));
    // Keep the tap window inside the source.
    const std::uint32_t first =
        std::min<std::uint32_t>(begin, src - static_cast<std::uint32_t>(t.count));
    t.first[o] = first;
    for (std::uint32_t i = begin; i < end; ++i) {
      double cover = std::min<double>(hi, i + 1.0) - std::max<double>(lo, i);
      t.weights[std::size_t{o} * t.count + (i - first)] =
          static_cast<float>(std::max(cover, 0.0) / (hi - lo));
    }
  }
  return t;
}

template <unsigned Ch>
void resize_rows(const DecodedImage& src, DecodedImage& out) {
  const std::uint32_t dw = out.width, dh = out.height;
  const Taps xt = area_taps(src.width, dw);
  const Taps yt = area_taps(src.height, dh);
  const std::size_t row_len = std::size_t{dw} * Ch;
  std::vector<float> acc(row_len);
  // The last source row resized horizontally: the row at an output boundary serves two
  // output rows.
  std::vector<float> hrow(row_len);
  std::int64_t cached = -1;

  auto horizontal = [&](std::uint32_t sy) {
    const std::uint8_t* srow = src.u8.data() + std::size_t{sy} * src.width * Ch;
    for (std::uint32_t ox = 0; ox < dw; ++ox) {
      const std::uint8_t* p = srow + std::size_t{xt.first[ox]} * Ch;
      const float* w = xt.weights.data() + std::size_t{ox} * xt.count;
      float sum[Ch] = {};
      for (std::size_t k = 0; k < xt.count; ++k)
        for (unsigned c = 0; c < Ch; ++c) sum[c] += w[k] * p[k * Ch + c];
      for (unsigned c = 0; c < Ch; ++c) hrow[std::size_t{ox} * Ch + c] = sum[c];
    }
    cached = sy;
  };

  for (std::uint32_t oy = 0; oy < dh; ++oy) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wy = yt.weights.data() + std::size_t{oy} * yt.count;
    for (std::size_t k = 0; k < yt.count; ++k) {
      if (wy[k] == 0.0f) continue;
      std::uint32_t sy = yt.first[oy] + static_cast<std::uint32_t>(k);
      if (cached != sy) horizontal(sy);
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wy[k] * hrow[i];
    }
    std::uint8_t* orow = out.u8.data() + std::size_t{oy} * row_len;
    for (std::size_t i = 0; i < row_len; ++i)
      orow[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t target) noexcept {
  if (w == 0 || h == 0) return {w, h};
  double ratio = std::min(static_cast<double>(target) / w, static_cast<double>(target) / h);
  auto side = [&](std::uint32_t s) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(s * ratio)));
  };
  return {side(w), side(h)};
}

DecodedImage area_resize(const DecodedImage& src, std::uint32_t dw, std::uint32_t dh) {
  DecodedImage out;
  out.width = dw;
  out.height = dh;
  out.layout = src.layout;
  out.u8.resize(std::size_t{dw} * dh * channel_count(src.layout));
  if (dw == 0 || dh == 0 || src.width == 0 || src.height == 0) return out;
  switch (channel_count(src.layout)) {
    case 1:
      resize_rows<1>(src, out);
      break;
    case 2:
      resize_rows<2>(src, out);
      break;
    case 3:
      resize_rows<3>(src, out);
      break;
    default:
      resize_rows<4>(src, out);
  }
  return out;
}

}  // namespace zeph_core::decode
