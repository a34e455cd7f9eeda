// Pictures of one look, each different, for tests and benchmarks of the check that pictures
// whose hashes agree by chance are not taken for copies (tests only): deep-sky photographs (a
// galaxy, nebula or star cluster on a black field of stars), product shots on white,
// black-and-white square markers and pages of glyph-like text, with the copies people make
// of them (a resize, a JPEG re-save, a PNG, a 90 % crop).
//
//   auto pic = zeph_testing::one_look_picture(zeph_testing::OneLook::DeepSky, 384, seed);
//   auto copy = zeph_testing::one_look_copy(pic, "crop90");  // encoded file bytes
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "testing/flat_pictures.h"
#include "testing/image_fixtures.h"
#include "testing/photo_folder.h"

namespace zeph_testing {

enum class OneLook { DeepSky, Product, Marker, Text };

inline const char* one_look_name(OneLook kind) {
  switch (kind) {
    case OneLook::DeepSky:
      return "sky";
    case OneLook::Product:
      return "product";
    case OneLook::Marker:
      return "marker";
    case OneLook::Text:
      return "text";
  }
  return "";
}

namespace one_look_detail {

struct Rng {
  std::mt19937 gen;
  explicit Rng(std::uint32_t seed) : gen(seed) {}
  double unit() { return static_cast<double>(gen() >> 8) / static_cast<double>(1u << 24); }
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

// Adds a light of `colour` x `peak` with a Gaussian profile (elongated by `ratio` along
// `angle`) around (cx, cy).
inline void add_glow(std::vector<float>& rgb, std::uint32_t w, std::uint32_t h, double cx,
                     double cy, double sigma, double ratio, double angle,
                     const std::array<double, 3>& colour, double peak) {
  const double reach = 3.5 * sigma;
  const auto x0 = static_cast<std::int64_t>(std::max(0.0, cx - reach));
  const auto x1 = static_cast<std::int64_t>(std::min<double>(w, cx + reach + 1));
  const auto y0 = static_cast<std::int64_t>(std::max(0.0, cy - reach));
  const auto y1 = static_cast<std::int64_t>(std::min<double>(h, cy + reach + 1));
  const double c = std::cos(angle), s = std::sin(angle);
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (dx * c + dy * s) / sigma, v = (-dx * s + dy * c) / (sigma * ratio);
      const double q = u * u + v * v;
      if (q > 12.25) continue;
      const double light = peak * std::exp(-0.5 * q);
      float* px = rgb.data() + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
      for (int k = 0; k < 3; ++k) px[k] += static_cast<float>(light * colour[k]);
    }
}

inline Picture to_picture(const std::vector<float>& rgb, std::uint32_t w, std::uint32_t h) {
  Picture pic = blank(w, h, 3);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    pic.pixels[i] = static_cast<std::uint8_t>(std::clamp(rgb[i], 0.0f, 255.0f));
  return pic;
}

inline std::array<double, 3> tint(Rng& r, double spread) {
  return {1 - spread * r.unit(), 1 - spread * r.unit(), 1 - spread * r.unit()};
}

// A dark field with faint noise and a few hundred stars, and a bright object in the middle.
inline Picture deep_sky(std::uint32_t side, std::uint32_t seed) {
  Rng r(seed);
  const std::uint32_t w = side, h = side;
  // Sky glow and vignetting: a faint slope in a random direction, darker towards the corners.
  std::vector<float> rgb(std::size_t{w} * h * 3);
  {
    const double angle = r.between(0, 2 * std::numbers::pi), slope = r.between(0, 8);
    const double base = r.between(12, 20), vignette = r.between(14, 30);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const double fx = (x + 0.5) / w - 0.5, fy = (y + 0.5) / h - 0.5;
        const double glow = base + slope * (fx * std::cos(angle) + fy * std::sin(angle)) -
                            vignette * 2 * (fx * fx + fy * fy);
        for (int k = 0; k < 3; ++k)
          rgb[(std::size_t{y} * w + x) * 3 + k] = static_cast<float>(std::max(0.0, glow));
      }
  }
  const int stars = 150 + static_cast<int>(r.gen() % 250);
  for (int i = 0; i < stars; ++i) {
    const double bright = std::pow(r.unit(), 3.0);
    add_glow(rgb, w, h, r.unit() * w, r.unit() * h, (0.5 + 1.2 * bright) * side / 512.0, 1, 0,
             tint(r, 0.3), 60 + 195 * bright);
  }
  const double cx = w * r.between(0.42, 0.58), cy = h * r.between(0.42, 0.58);
  const double size = side * r.between(0.08, 0.2);
  const auto colour = tint(r, 0.5);
  switch (r.gen() % 3) {
    case 0: {  // a galaxy: a bright core in an elongated disc, maybe with spiral arms
      const double ratio = r.between(0.25, 1.0), angle = r.between(0, std::numbers::pi);
      add_glow(rgb, w, h, cx, cy, size, ratio, angle, colour, r.between(90, 160));
      add_glow(rgb, w, h, cx, cy, size * 0.25, ratio, angle, {1, 1, 1}, r.between(120, 220));
      if (r.unit() < 0.6) {
        const int knots = 30 + static_cast<int>(r.gen() % 40);
        const double turn = r.between(2.5, 5.0);
        for (int arm = 0; arm < 2; ++arm)
          for (int k = 0; k < knots / 2; ++k) {
            const double t = static_cast<double>(k) / (knots / 2);
            const double a = angle + arm * std::numbers::pi + turn * t;
            const double rad = size * (0.3 + 1.6 * t);
            add_glow(rgb, w, h, cx + rad * std::cos(a), cy + rad * std::sin(a) * ratio, size * 0.12,
                     1, 0, colour, r.between(40, 100));
          }
      }
      break;
    }
    case 1: {  // a nebula: overlapping clouds of two colours
      const auto other = tint(r, 0.8);
      const int clouds = 8 + static_cast<int>(r.gen() % 12);
      for (int k = 0; k < clouds; ++k)
        add_glow(rgb, w, h, cx + r.between(-1.2, 1.2) * size, cy + r.between(-1.2, 1.2) * size,
                 size * r.between(0.2, 0.6), r.between(0.4, 1), r.between(0, 3.2),
                 k % 2 ? colour : other, r.between(30, 110));
      break;
    }
    default: {  // a cluster: many stars crowded around the middle
      const int members = 80 + static_cast<int>(r.gen() % 150);
      std::normal_distribution<double> spread(0, size * 0.6);
      add_glow(rgb, w, h, cx, cy, size * 0.7, 1, 0, colour, 40);
      for (int k = 0; k < members; ++k)
        add_glow(rgb, w, h, cx + spread(r.gen), cy + spread(r.gen),
                 r.between(0.6, 1.6) * side / 512.0, 1, 0, colour, r.between(120, 255));
      break;
    }
  }
  for (auto& v : rgb) v += static_cast<float>(r.unit() * 6);
  return to_picture(rgb, w, h);
}

// A white field with a soft shadow and one object: a shaded body of a random shape and
// colour with a label on it.
inline Picture product(std::uint32_t side, std::uint32_t seed) {
  Rng r(seed);
  const std::uint32_t w = side, h = side;
  std::vector<float> rgb(std::size_t{w} * h * 3, 250.0f);
  const double cx = w * r.between(0.45, 0.55), cy = h * r.between(0.45, 0.55);
  const double rx = w * r.between(0.15, 0.3), ry = h * r.between(0.2, 0.38);
  const double round = r.between(2, 8);  // superellipse: 2 an ellipse, higher a box
  std::array<double, 3> body{r.between(20, 230), r.between(20, 230), r.between(20, 230)};
  const double lx = r.between(-0.5, 0.2), ly = r.between(-0.6, 0.2);
  const double lw = r.between(0.3, 0.7), lh = r.between(0.15, 0.4);
  std::array<double, 3> label{r.between(0, 255), r.between(0, 255), r.between(0, 255)};
  const int stripes = static_cast<int>(r.gen() % 5);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* px = rgb.data() + (std::size_t{y} * w + x) * 3;
      const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
      const double shape = std::pow(std::abs(u), round) + std::pow(std::abs(v), round);
      const double su = (x + 0.5 - cx - 0.05 * w) / rx, sv = (y + 0.5 - cy - 0.04 * h) / ry;
      const double shadow = std::pow(std::abs(su), round) + std::pow(std::abs(sv), round);
      if (shape > 1) {
        if (shadow <= 1.3)
          for (int k = 0; k < 3; ++k) px[k] -= static_cast<float>(40 * (1.3 - shadow));
        continue;
      }
      const double light = 1.15 - 0.45 * (u + 1) / 2 - 0.2 * std::abs(v);
      const bool on_label = u > lx && u < lx + lw && v > ly && v < ly + lh;
      const bool on_stripe = stripes > 0 && on_label &&
                             static_cast<int>((u - lx) / lw * 12) % 3 == 0 &&
                             (v - ly) / lh < 0.2 * stripes;
      for (int k = 0; k < 3; ++k)
        px[k] = static_cast<float>((on_stripe ? 20 : on_label ? label[k] : body[k]) * light);
    }
  for (auto& v : rgb) v += static_cast<float>(r.unit() * 4 - 2);
  // The label's print: a brand line and rows of small words.
  const double lx0 = cx + lx * rx, ly0 = cy + ly * ry, lxw = lw * rx, lyh = lh * ry;
  const int rows = 2 + static_cast<int>(r.gen() % 3);
  for (int row = 0; row < rows; ++row) {
    const double glyph = lyh / (rows + 1) * (row == 0 ? 0.7 : 0.45);
    const double top = ly0 + lyh * (row + 0.5) / (rows + 0.5);
    for (double x = lx0 + lxw * 0.08; x < lx0 + lxw * 0.9;) {
      const double gw = glyph * r.between(0.4, 0.9);
      if (r.unit() < 0.8)
        for (auto py = static_cast<std::int64_t>(top); py < static_cast<std::int64_t>(top + glyph);
             ++py)
          for (auto px = static_cast<std::int64_t>(x); px < static_cast<std::int64_t>(x + gw); ++px)
            if (px >= 0 && py >= 0 && px < w && py < h)
              for (int k = 0; k < 3; ++k)
                rgb[(static_cast<std::size_t>(py) * w + static_cast<std::size_t>(px)) * 3 + k] =
                    static_cast<float>(255 - label[k]) * 0.6f;
      x += gw + glyph * r.between(0.2, 0.8);
    }
  }
  return to_picture(rgb, w, h);
}

// Adds a sensor's faint grain, so that a lossless file of the picture is photo-sized.
inline Picture grained(Picture pic, Rng& r) {
  for (auto& v : pic.pixels)
    v = static_cast<std::uint8_t>(std::clamp<int>(v + static_cast<int>(r.gen() % 9) - 4, 0, 255));
  return pic;
}

// A square marker: a white margin, a black border and 6 x 6 cells of random black and white.
inline Picture marker(std::uint32_t side, std::uint32_t seed) {
  Rng r(seed);
  Picture pic = solid(side, side, {250, 250, 250});
  constexpr int kCells = 8;  // the border around 6 x 6 bits
  std::array<bool, kCells * kCells> black{};
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx)
      black[cy * kCells + cx] =
          cx == 0 || cy == 0 || cx == kCells - 1 || cy == kCells - 1 || r.gen() % 2 == 0;
  const double margin = side * 0.1, cell = (side - 2 * margin) / kCells;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const double gx = (x + 0.5 - margin) / cell, gy = (y + 0.5 - margin) / cell;
      if (gx < 0 || gy < 0 || gx >= kCells || gy >= kCells) continue;
      if (black[static_cast<int>(gy) * kCells + static_cast<int>(gx)])
        std::fill_n(pic.at(x, y), 3, std::uint8_t{8});
    }
  return grained(std::move(pic), r);
}

// A page of text: a title line and lines of words made of glyph-like dark blocks.
inline Picture text_page(std::uint32_t side, std::uint32_t seed) {
  Rng r(seed);
  const std::uint32_t w = side * 3 / 4, h = side;
  Picture pic = solid(w, h, {245, 243, 238});
  const double left = w * 0.1, right = w * 0.9;
  double y = h * 0.08;
  const double line = h * r.between(0.03, 0.045);
  bool title = true;
  while (y + line < h * 0.92) {
    const double glyph_h = line * (title ? 0.8 : 0.55);
    double x = left + (r.unit() < 0.2 ? w * 0.05 : 0);
    const double end = r.unit() < 0.15 ? left + (right - left) * r.between(0.3, 0.8) : right;
    while (x < end) {
      const int letters = 1 + static_cast<int>(r.gen() % 9);
      for (int k = 0; k < letters && x < end; ++k) {
        const double gw = glyph_h * r.between(0.35, 0.75);
        const bool tall = r.unit() < 0.3, deep = r.unit() < 0.15;
        const double top = y + (tall ? -0.35 * glyph_h : 0),
                     bottom = y + glyph_h * (deep ? 1.35 : 1);
        const int stroke = 1 + static_cast<int>(r.gen() % 3);  // which parts of the cell are ink
        for (auto py = static_cast<std::int64_t>(top); py < static_cast<std::int64_t>(bottom); ++py)
          for (auto px = static_cast<std::int64_t>(x); px < static_cast<std::int64_t>(x + gw);
               ++px) {
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            const double fx = (px - x) / gw, fy = (py - top) / (bottom - top);
            const bool ink =
                (stroke & 1 && (fx < 0.3 || fx > 0.7)) || (stroke & 2 && (fy < 0.25 || fy > 0.75));
            if (ink)
              std::fill_n(pic.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), 3,
                          std::uint8_t{30});
          }
        x += gw + glyph_h * 0.15;
      }
      x += glyph_h * r.between(0.4, 0.7);
    }
    y += title ? line * 2 : line;
    title = false;
    if (r.unit() < 0.1) y += line;  // a paragraph break
  }
  return grained(std::move(pic), r);
}

// The RGB picture of a JPEG.
inline Picture decode_jpeg_rgb(const std::string& bytes) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Picture pic = blank(d.output_width, d.output_height, 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pic.at(0, d.output_scanline);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pic;
}

}  // namespace one_look_detail

// Picture `seed` of a kind, about `side` pixels on its long side.
inline Picture one_look_picture(OneLook kind, std::uint32_t side, std::uint32_t seed) {
  switch (kind) {
    case OneLook::DeepSky:
      return one_look_detail::deep_sky(side, seed);
    case OneLook::Product:
      return one_look_detail::product(side, seed);
    case OneLook::Marker:
      return one_look_detail::marker(side, seed);
    case OneLook::Text:
      return one_look_detail::text_page(side, seed);
  }
  return {};
}

// The copies a test makes of each original (the original itself is a PNG, as the photos of
// such collections often are).
inline const std::vector<std::string>& one_look_copy_roles() {
  static const std::vector<std::string> roles = {"resize75", "resave60", "png", "crop90"};
  return roles;
}

// The file extension of a role's file.
inline const char* one_look_extension(const std::string& role) {
  return role == "original" || role == "png" ? "png" : "jpg";
}

// The original's file bytes ("original", a PNG) or a copy's: a JPEG at 3/4 size, a JPEG at
// quality 60, a PNG of the picture after a JPEG save at 90, or the middle 90 % of each side.
// JPEGs are padded to photo size, so a scan never takes one for a thumbnail.
inline std::string one_look_file(const Picture& pic, const std::string& role) {
  using photo_detail::centre_crop;
  using photo_detail::shrink;
  auto jpeg = [](const Picture& p, int quality) {
    return padded_jpeg(encode_jpeg(p, {.quality = quality}), 12'000);
  };
  if (role == "resize75") return jpeg(shrink(pic, pic.width * 3 / 4, pic.height * 3 / 4), 90);
  if (role == "resave60") return jpeg(pic, 60);
  if (role == "crop90") return jpeg(centre_crop(pic, 0.9), 92);
  if (role == "png")
    return encode_png(one_look_detail::decode_jpeg_rgb(encode_jpeg(pic, {.quality = 90})));
  return encode_png(pic);
}

}  // namespace zeph_testing
