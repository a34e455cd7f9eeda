#include "decode/area_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph_core::decode {

namespace {

// Four lanes of one pixel: RGB and RGBA pixels are summed as one vector per tap.
using Lanes = float __attribute__((vector_size(16)));

// For each output index o: the `count` source indices from first[o] and their weights (the
// share of o's interval each covers), and the source span [begin[o], end[o]) that o covers.
// Every output has the same tap count, padded with zero weights, so the inner loops have a
// fixed length.
struct Taps {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> end;
  std::vector<float> weights;  // count per output
  std::vector<Lanes> lanes;    // the same weights, each in all four lanes
};

Taps area_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  t.count = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(scale)) + 1, src);
  t.first.resize(dst);
  t.begin.resize(dst);
  t.end.resize(dst);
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
    t.begin[o] = begin;
    t.end[o] = end;
    for (std::uint32_t i = begin; i < end; ++i) {
      double cover = std::min<double>(hi, i + 1.0) - std::max<double>(lo, i);
      t.weights[std::size_t{o} * t.count + (i - first)] =
          static_cast<float>(std::max(cover, 0.0) / (hi - lo));
    }
  }
  t.lanes.resize(t.weights.size());
  for (std::size_t i = 0; i < t.weights.size(); ++i) {
    const float w = t.weights[i];
    t.lanes[i] = Lanes{w, w, w, w};
  }
  return t;
}

inline std::uint8_t to_u8(float v) noexcept {
  // Means of 0..255 samples are never negative; rounding may overshoot 255 by a hair.
  return static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f));
}

inline Lanes load_lanes(const float* p) noexcept {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds four lanes to the nearest whole sample (saturating at 0 and 255) and stores them;
// for RGB the fourth byte lands on the next pixel, which is written after it (the picture
// has one byte to spare at its end).
inline void store_lanes(Lanes sum, std::uint8_t* out) noexcept {
#if defined(__SSE2__)
  const __m128i q = _mm_cvtps_epi32(reinterpret_cast<__m128>(sum));
  const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
  const int four = _mm_cvtsi128_si32(b);
  std::memcpy(out, &four, 4);
#else
  for (int c = 0; c < 4; ++c) out[c] = to_u8(sum[c]);
#endif
}

// One output row from a row of vertically averaged source samples (`acc`, padded by at
// least four floats). N: the tap count when known at compile time, else 0.
template <unsigned Ch, unsigned N>
void horizontal_taps(const Taps& xt, const float* acc, std::uint8_t* out,
                     std::uint32_t dw) noexcept {
  const std::size_t count = N ? N : xt.count;
  const std::uint32_t* first = xt.first.data();
  if constexpr (Ch >= 3) {
    const Lanes* w = xt.lanes.data();
    for (std::uint32_t ox = 0; ox < dw; ++ox, w += count, out += Ch) {
      const float* p = acc + std::size_t{first[ox]} * Ch;
      Lanes sum = w[0] * load_lanes(p);
      for (std::size_t k = 1; k < count; ++k) sum += w[k] * load_lanes(p + k * Ch);
      store_lanes(sum, out);
    }
  } else {
    const float* w = xt.weights.data();
    for (std::uint32_t ox = 0; ox < dw; ++ox, w += count, out += Ch) {
      const float* p = acc + std::size_t{first[ox]} * Ch;
      float sum[Ch] = {};
      for (std::size_t k = 0; k < count; ++k)
        for (unsigned c = 0; c < Ch; ++c) sum[c] += w[k] * p[k * Ch + c];
      for (unsigned c = 0; c < Ch; ++c) out[c] = to_u8(sum[c]);
    }
  }
}

template <unsigned Ch>
void horizontal(const Taps& xt, const float* acc, std::uint8_t* out, std::uint32_t dw) noexcept {
  switch (xt.count) {
    case 2:
      return horizontal_taps<Ch, 2>(xt, acc, out, dw);
    case 3:
      return horizontal_taps<Ch, 3>(xt, acc, out, dw);
    default:
      return horizontal_taps<Ch, 0>(xt, acc, out, dw);
  }
}

}  // namespace

struct AreaShrinker::State {
  std::uint32_t sw, sh, dw, dh;
  unsigned ch;
  Taps xt, yt;
  // Vertical sums of the output rows still open, one slot per row modulo `ring`.
  std::size_t ring, slot_len;
  std::vector<float> acc;
  std::vector<bool> started;
  std::uint32_t next_row = 0;  // source rows pushed so far
  std::uint32_t next_out = 0;  // first output row not yet written
  DecodedImage out;

  float* slot(std::uint32_t o) noexcept { return acc.data() + (o % ring) * slot_len; }

  void emit(std::uint32_t o) noexcept {
    float* a = slot(o);
    if (!started[o % ring]) std::fill(a, a + slot_len, 0.0f);
    started[o % ring] = false;
    std::uint8_t* row = out.u8.data() + std::size_t{o} * dw * ch;
    switch (ch) {
      case 1:
        horizontal<1>(xt, a, row, dw);
        break;
      case 2:
        horizontal<2>(xt, a, row, dw);
        break;
      case 3:
        horizontal<3>(xt, a, row, dw);
        break;
      default:
        horizontal<4>(xt, a, row, dw);
    }
  }
};

AreaShrinker::AreaShrinker(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w,
                           std::uint32_t dst_h, PixelLayout layout)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.sw = src_w, s.sh = src_h, s.dw = dst_w, s.dh = dst_h;
  s.ch = channel_count(layout);
  s.xt = area_taps(src_w, dst_w);
  s.yt = area_taps(src_h, dst_h);
  // A source row touches at most ceil(dst / src) + 1 output rows.
  s.ring = (dst_h + src_h - 1) / src_h + 2;
  s.slot_len = std::size_t{src_w} * s.ch + 4;
  s.acc.resize(s.ring * s.slot_len);
  s.started.assign(s.ring, false);
  s.out.width = dst_w;
  s.out.height = dst_h;
  s.out.layout = layout;
  s.out.u8.resize(std::size_t{dst_w} * dst_h * s.ch + 1);  // the spare byte of store_lanes
}

AreaShrinker::~AreaShrinker() = default;

void AreaShrinker::push_row(const std::uint8_t* row) noexcept {
  State& s = *s_;
  const std::uint32_t y = s.next_row;
  if (y >= s.sh) return;
  const std::size_t n = std::size_t{s.sw} * s.ch;
  for (std::uint32_t o = s.next_out; o < s.dh && s.yt.begin[o] <= y; ++o) {
    if (y >= s.yt.end[o]) continue;
    const float w = s.yt.weights[std::size_t{o} * s.yt.count + (y - s.yt.first[o])];
    float* __restrict a = s.slot(o);
    if (s.started[o % s.ring]) {
      for (std::size_t i = 0; i < n; ++i) a[i] += w * static_cast<float>(row[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) a[i] = w * static_cast<float>(row[i]);
      std::fill(a + n, a + s.slot_len, 0.0f);
      s.started[o % s.ring] = true;
    }
  }
  s.next_row = y + 1;
  while (s.next_out < s.dh && s.yt.end[s.next_out] <= s.next_row) s.emit(s.next_out++);
}

DecodedImage AreaShrinker::finish() {
  State& s = *s_;
  while (s.next_out < s.dh) s.emit(s.next_out++);
  s.out.u8.pop_back();
  return std::move(s.out);
}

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
  if (dw == 0 || dh == 0 || src.width == 0 || src.height == 0) {
    DecodedImage out;
    out.width = dw;
    out.height = dh;
    out.layout = src.layout;
    out.u8.resize(std::size_t{dw} * dh * channel_count(src.layout));
    return out;
  }
  AreaShrinker shrinker(src.width, src.height, dw, dh, src.layout);
  const std::size_t stride = std::size_t{src.width} * channel_count(src.layout);
  for (std::uint32_t y = 0; y < src.height; ++y) shrinker.push_row(src.u8.data() + y * stride);
  return shrinker.finish();
}

}  // namespace zeph_core::decode
