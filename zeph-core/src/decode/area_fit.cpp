#include "decode/area_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeph_core::decode {

namespace {

struct Tap {
  std::uint32_t first;         // first source index
  std::vector<float> weights;  // one per source index from `first`
};

// For each output index, the source indices it covers and their coverage / scale.
std::vector<Tap> area_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Tap> taps(dst);
  double scale = static_cast<double>(src) / dst;
  for (std::uint32_t o = 0; o < dst; ++o) {
    double lo = o * scale, hi = std::min<double>((o + 1) * scale, src);
    auto first = static_cast<std::uint32_t>(std::floor(lo));
    auto last = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(hi)), src);
    if (last <= first) last = first + 1;
    taps[o].first = first;
    double total = hi - lo;
    for (std::uint32_t i = first; i < last; ++i) {
      double cover = std::min<double>(hi, i + 1.0) - std::max<double>(lo, i);
      taps[o].weights.push_back(static_cast<float>(std::max(cover, 0.0) / total));
    }
  }
  return taps;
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
  const unsigned ch = channel_count(src.layout);
  DecodedImage out;
  out.width = dw;
  out.height = dh;
  out.layout = src.layout;
  out.u8.resize(std::size_t{dw} * dh * ch);
  if (dw == 0 || dh == 0 || src.width == 0 || src.height == 0) return out;

  const auto xtaps = area_taps(src.width, dw);
  const auto ytaps = area_taps(src.height, dh);
  const std::size_t row_len = std::size_t{dw} * ch;
  std::vector<float> hrow(row_len);  // one source row, resized horizontally
  std::vector<float> acc(row_len);   // the output row being accumulated

  // Separable: each covered source row is resized horizontally, then weighted into the row.
  for (std::uint32_t oy = 0; oy < dh; ++oy) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Tap& ty = ytaps[oy];
    for (std::size_t k = 0; k < ty.weights.size(); ++k) {
      std::uint32_t sy = ty.first + static_cast<std::uint32_t>(k);
      const std::uint8_t* srow = src.u8.data() + std::size_t{sy} * src.width * ch;
      for (std::uint32_t ox = 0; ox < dw; ++ox) {
        const Tap& tx = xtaps[ox];
        const std::uint8_t* p = srow + std::size_t{tx.first} * ch;
        float sum[4] = {0, 0, 0, 0};
        for (float wx : tx.weights) {
          for (unsigned c = 0; c < ch; ++c) sum[c] += wx * p[c];
          p += ch;
        }
        for (unsigned c = 0; c < ch; ++c) hrow[std::size_t{ox} * ch + c] = sum[c];
      }
      float wy = ty.weights[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wy * hrow[i];
    }
    std::uint8_t* orow = out.u8.data() + std::size_t{oy} * row_len;
    for (std::size_t i = 0; i < row_len; ++i)
      orow[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return out;
}

}  // namespace zeph_core::decode
