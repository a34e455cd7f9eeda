// A folder of photo-like JPEGs with known duplicates, for scan tests and benchmarks:
// distinct pictures, byte-identical copies, softer resized and re-encoded copies of an
// original, the copies people make of a photo (a half-size copy, re-saves at lower quality,
// crops, brighter, grayscale and watermarked copies, a screenshot, a copy with rewritten EXIF,
// PNG, WebP and HEIC conversions, a full-screen screenshot, an enlargement, a re-save at a
// higher quality, a byte copy made later) and bursts of similar shots taken
// two seconds apart. The copy and everyday-copy sets may come again without capture times, as
// exports, downloads and scans are (named "untimed_copies_..." and "untimed_edits_...").
//
//   auto sets = zeph_testing::write_photo_folder(dir.path(), {.copy_sets = 2, .bursts = 1});
//   // sets[i].files: the files made from one picture; sets[i].keep: the one a scan keeps
//
// Camera photos carry EXIF (DateTimeOriginal, pixel dimensions) and no thumbnail, so a scan
// decodes the picture itself; resized and re-encoded copies carry no EXIF, while the edited
// copies keep their original's, pixel dimensions included, as photo editors do. Every file's
// modification time is set: an original is written just after its capture, its copies a day
// later, in the order of their roles; an untimed set's files are written at the same times but
// carry no DateTimeOriginal, its EXIF otherwise the same. Pictures come from seeds, so a folder is
// the same on every run, and each set of a plan has its own seed, so sets can be written in
// parallel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "decode/jpeg_common.h"
#include "testing/image_fixtures.h"
#include "testing/photo_encoders.h"
#include "testing/tiff_writer.h"

namespace zeph_testing {

enum class PhotoSetKind {
  Distinct,  // one picture like no other
  Exact,     // an original and byte copies of it
  Copies,    // an original, a copy at 3/4 size and a re-encoded copy, both softer
  Burst,     // shots of one scene two seconds apart; one of them sharp, the others soft
  Edits,     // an original and its everyday copies, each as sharp as the original's pixels allow
};

struct PhotoFolderSpec {
  std::uint32_t distinct = 3;
  std::uint32_t exact_sets = 1;
  std::uint32_t exact_copies = 1;  // byte copies beside each exact set's original
  std::uint32_t copy_sets = 2;
  std::uint32_t bursts = 1;
  std::uint32_t burst_shots = 4;
  std::uint32_t edit_sets = 0;
  // Copies and Edits sets whose files carry no capture time.
  std::uint32_t untimed_copy_sets = 0;
  std::uint32_t untimed_edit_sets = 0;
  // Each picture's pixel count is drawn from this range (4:3, landscape).
  std::uint64_t min_pixels = 640 * 480;
  std::uint64_t max_pixels = 640 * 480;
  std::uint32_t seed = 1;
};

// One set of a plan: what to draw and how many files to make of it.
struct PlannedSet {
  PhotoSetKind kind = PhotoSetKind::Distinct;
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t seed = 0;
  std::uint32_t files = 1;
  bool timed = true;  // whether its files carry a capture time
};

// The files written for one set. `keep` is the photo a scan should keep first: the original
// of a Copies set, the sharp shot of a burst; empty for Exact (all members are equal) and
// Distinct sets.
struct PhotoSet {
  PhotoSetKind kind = PhotoSetKind::Distinct;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> roles;  // what each file is: "original", "half", "resave50", ...
  std::filesystem::path keep;
};

// The files of an Edits set, in the order they are written.
inline const std::vector<std::string>& edit_roles() {
  static const std::vector<std::string> roles = {
      "original", "half",       "resave75",  "resave50", "crop90", "bright", "png",
      "crop80",   "screenshot", "watermark", "bright12", "gray",   "exif",   "webp",
      "heic",     "fullscreen", "enlarged",  "resave98", "later"};
  return roles;
}

namespace photo_detail {

inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

struct Shape {
  double cx, cy, rx, ry;  // in picture fractions
  int delta;              // added to the luminance inside
  bool disc;
};

// A scene: a smooth random luminance field (its coarse structure decides the dHash), sharp
// shapes on it, a colour tint and fine grain. `shift` moves the scene right by that share of
// the width (burst shots); `grain_seed` varies the grain.
inline Picture draw_scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed, double shift,
                          std::uint32_t grain_seed) {
  std::mt19937 rng(seed);
  auto unit = [&] { return static_cast<double>(rng() >> 8) / static_cast<double>(1u << 24); };
  constexpr int kGx = 7, kGy = 6;
  double grid[kGy][kGx];
  for (auto& row : grid)
    for (double& v : row) v = 40 + 170 * unit();
  const double tint[3] = {0.8 + 0.4 * unit(), 0.8 + 0.4 * unit(), 0.8 + 0.4 * unit()};
  std::vector<Shape> shapes(14);
  for (Shape& s : shapes) {
    s.cx = unit(), s.cy = unit();
    s.rx = 0.03 + 0.08 * unit(), s.ry = 0.03 + 0.08 * unit();
    s.delta = static_cast<int>(unit() * 120) - 60;
    s.disc = unit() < 0.5;
  }

  std::vector<float> lum(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    double gy = (y + 0.5) / h * (kGy - 1);
    int y0 = std::min(static_cast<int>(gy), kGy - 2);
    double fy = gy - y0;
    for (std::uint32_t x = 0; x < w; ++x) {
      double gx = std::clamp((x + 0.5) / w - shift, 0.0, 1.0) * (kGx - 1);
      int x0 = std::min(static_cast<int>(gx), kGx - 2);
      double fx = gx - x0;
      double top = grid[y0][x0] * (1 - fx) + grid[y0][x0 + 1] * fx;
      double bottom = grid[y0 + 1][x0] * (1 - fx) + grid[y0 + 1][x0 + 1] * fx;
      lum[std::size_t{y} * w + x] = static_cast<float>(top * (1 - fy) + bottom * fy);
    }
  }
  for (const Shape& s : shapes) {
    double cx = (s.cx + shift) * w, cy = s.cy * h, rx = s.rx * w, ry = s.ry * w;
    auto x_lo = static_cast<std::int64_t>(std::max(0.0, cx - rx));
    auto x_hi = static_cast<std::int64_t>(std::min<double>(w, cx + rx));
    auto y_lo = static_cast<std::int64_t>(std::max(0.0, cy - ry));
    auto y_hi = static_cast<std::int64_t>(std::min<double>(h, cy + ry));
    for (std::int64_t y = y_lo; y < y_hi; ++y)
      for (std::int64_t x = x_lo; x < x_hi; ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (s.disc && dx * dx + dy * dy > 1) continue;
        lum[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] += s.delta;
      }
  }

  Picture pic = blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      int grain = static_cast<int>(mix(grain_seed * 0x9e3779b9U ^ (y * 0x85ebca6bU) ^ x) & 15) - 8;
      double l = lum[std::size_t{y} * w + x] + grain;
      std::uint8_t* px = pic.at(x, y);
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<std::uint8_t>(std::clamp(l * tint[c], 0.0, 255.0));
    }
  return pic;
}

// Box blur of the given radius, rows then columns.
inline Picture blur(const Picture& src, std::uint32_t radius) {
  if (radius == 0) return src;
  Picture tmp = src, out = src;
  const auto w = static_cast<std::int64_t>(src.width), h = static_cast<std::int64_t>(src.height);
  const auto r = static_cast<std::int64_t>(radius);
  auto pass = [&](const Picture& in, Picture& res, bool rows) {
    const std::int64_t outer = rows ? h : w, inner = rows ? w : h;
    std::vector<std::int64_t> sum(static_cast<std::size_t>(inner) + 1);
    for (std::int64_t o = 0; o < outer; ++o)
      for (int c = 0; c < 3; ++c) {
        auto at = [&](std::int64_t i) -> std::int64_t {
          return rows ? in.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(o))[c]
                      : in.at(static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(i))[c];
        };
        for (std::int64_t i = 0; i < inner; ++i)
          sum[static_cast<std::size_t>(i) + 1] = sum[static_cast<std::size_t>(i)] + at(i);
        for (std::int64_t i = 0; i < inner; ++i) {
          std::int64_t lo = std::max<std::int64_t>(0, i - r), hi = std::min(inner, i + r + 1);
          auto v = static_cast<std::uint8_t>(
              (sum[static_cast<std::size_t>(hi)] - sum[static_cast<std::size_t>(lo)]) / (hi - lo));
          (rows ? res.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(o))
                : res.at(static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(i)))[c] = v;
        }
      }
  };
  pass(src, tmp, true);
  pass(tmp, out, false);
  return out;
}

// The picture shrunk to w x h (at most its size), each pixel the mean of its source box.
inline Picture shrink(const Picture& src, std::uint32_t w, std::uint32_t h) {
  Picture out = blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t y0 = y * src.height / h, y1 = std::max(y0 + 1, (y + 1) * src.height / h);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x0 = x * src.width / w, x1 = std::max(x0 + 1, (x + 1) * src.width / w);
      for (int c = 0; c < 3; ++c) {
        std::uint32_t sum = 0;
        for (std::uint32_t sy = y0; sy < y1; ++sy)
          for (std::uint32_t sx = x0; sx < x1; ++sx) sum += src.at(sx, sy)[c];
        const std::uint32_t n = (y1 - y0) * (x1 - x0);
        out.at(x, y)[c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
  }
  return out;
}

// "YYYY:MM:DD HH:MM:SS" of 2024-03-01 08:00:00 UTC plus `secs`.
inline std::string exif_time(std::uint64_t secs) {
  constexpr std::int64_t kBase = 1709280000;  // 2024-03-01 08:00:00
  const std::int64_t t = kBase + static_cast<std::int64_t>(secs);
  // Civil date of a day count (days since 1970-01-01), proleptic Gregorian.
  const std::int64_t z = t / 86400 + 719468, era = z / 146097, doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  const std::int64_t s = t % 86400;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", year, month, day, s / 3600,
                     s % 3600 / 60, s % 60);
}

// What a camera writes into a photo's EXIF block, and what a program may add to it.
struct ExifFacts {
  // DateTimeOriginal: exif_time of this; none when empty.
  std::optional<std::uint64_t> capture_secs = 0;
  std::string sub_seconds = {};   // SubSecTimeOriginal; none when empty
  std::string artist = {};        // IFD0 Artist, as an EXIF editor adds it; none when empty
  std::uint16_t orientation = 0;  // IFD0 Orientation; none when 0
};

// The TIFF block: the camera's make in IFD0, DateTimeOriginal (and SubSecTimeOriginal) and the
// pixel dimensions in the EXIF directory.
inline std::string exif_block(const ExifFacts& f, std::uint32_t w, std::uint32_t h) {
  TiffIfd exif;
  if (f.capture_secs) exif.ascii(0x9003, exif_time(*f.capture_secs));
  if (!f.sub_seconds.empty()) exif.ascii(0x9291, f.sub_seconds);
  exif.longs(0xA002, {w}).longs(0xA003, {h});
  TiffIfd ifd0;
  ifd0.ascii(0x010F, "Tidewright test camera");
  if (!f.artist.empty()) ifd0.ascii(0x013B, f.artist);
  if (f.orientation != 0) ifd0.shorts(0x0112, {f.orientation});
  ifd0.sub(0x8769, exif);
  return TiffWriter(false).build({ifd0});
}

// The block as a JPEG APP1 segment.
inline std::string app1_segment(const std::string& tiff) {
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::size_t len = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xff) +
         body;
}

// An APP1 segment with DateTimeOriginal and the pixel dimensions in the EXIF directory.
inline std::string exif_segment(std::optional<std::uint64_t> capture_secs, std::uint32_t w,
                                std::uint32_t h) {
  return app1_segment(exif_block({.capture_secs = capture_secs}, w, h));
}

inline std::string photo_jpeg(const Picture& pic, int quality,
                              std::optional<std::uint64_t> capture_secs) {
  return with_segment(encode_jpeg(pic, {.quality = quality}),
                      exif_segment(capture_secs, pic.width, pic.height));
}

// The Unix time of exif_time(secs), read as UTC.
inline std::int64_t capture_unix_secs(std::uint64_t secs) {
  return 1709280000 + static_cast<std::int64_t>(secs);
}

// Sets the file's modification (and access) time to `secs` plus `nanos`.
inline void set_modified(const std::filesystem::path& p, std::int64_t secs, long nanos = 0) {
  const timespec times[2] = {{secs, nanos}, {secs, nanos}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
    throw std::runtime_error("photo folder: cannot set the time of " + p.string());
}

// The middle of the picture, `share` of each side.
inline Picture centre_crop(const Picture& src, double share) {
  const auto w = static_cast<std::uint32_t>(src.width * share);
  const auto h = static_cast<std::uint32_t>(src.height * share);
  Picture out = blank(w, h, 3);
  const std::uint32_t x0 = (src.width - w) / 2, y0 = (src.height - h) / 2;
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(src.at(x0, y0 + y), std::size_t{w} * 3, out.at(0, y));
  return out;
}

// Every sample times `factor`, clipped.
inline Picture brighter(const Picture& src, double factor) {
  Picture out = src;
  for (std::uint8_t& v : out.pixels)
    v = static_cast<std::uint8_t>(std::min(255.0, std::round(v * factor)));
  return out;
}

// Every sample plus `delta`, clipped: a brightness edit.
inline Picture lifted(const Picture& src, int delta) {
  Picture out = src;
  for (std::uint8_t& v : out.pixels) v = static_cast<std::uint8_t>(std::clamp(v + delta, 0, 255));
  return out;
}

// The luminance in all three channels.
inline Picture grayscale(const Picture& src) {
  Picture out = src;
  for (std::size_t i = 0; i + 2 < out.pixels.size(); i += 3) {
    const auto y = static_cast<std::uint8_t>(
        (299 * src.pixels[i] + 587 * src.pixels[i + 1] + 114 * src.pixels[i + 2] + 500) / 1000);
    out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = y;
  }
  return out;
}

// A caption in the lower right corner: a white band with dark glyph-like bars, whose hard
// edges read as sharpness.
inline Picture watermarked(const Picture& src) {
  Picture out = src;
  const std::uint32_t bw = src.width / 3, bh = std::max(8u, src.height / 14);
  const std::uint32_t x0 = src.width - bw - src.width / 40, y0 = src.height - bh - src.height / 40;
  for (std::uint32_t y = y0; y < y0 + bh; ++y)
    for (std::uint32_t x = x0; x < x0 + bw; ++x) {
      const std::uint32_t gx = (x - x0) * 40 / bw, gy = (y - y0) * 5 / bh;
      const bool ink = gy >= 1 && gy <= 3 && gx % 3 != 2 && (mix(gx * 7 + gy) & 3) != 0;
      std::uint8_t* px = out.at(x, y);
      for (int c = 0; c < 3; ++c)
        px[c] = ink ? 20 : static_cast<std::uint8_t>((px[c] + 3 * 250) / 4);
    }
  return out;
}

// A screenshot of the picture shown on a 1280 x 800 screen: a grey window frame with a title
// bar around the picture, shrunk to fit.
inline Picture screenshot(const Picture& src) {
  constexpr std::uint32_t kW = 1280, kH = 800, kBar = 40, kMargin = 24;
  Picture out = solid(kW, kH, {48, 50, 54});
  for (std::uint32_t y = 0; y < kBar; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* px = out.at(x, y);
      px[0] = px[1] = px[2] = (x > 16 && x < 28 && y > 14 && y < 26) ? 230 : 80;
    }
  const double fit =
      std::min(double(kW - 2 * kMargin) / src.width, double(kH - kBar - 2 * kMargin) / src.height);
  const auto w = static_cast<std::uint32_t>(src.width * fit);
  const auto h = static_cast<std::uint32_t>(src.height * fit);
  const Picture shown = shrink(src, w, h);
  const std::uint32_t x0 = (kW - w) / 2, y0 = kBar + (kH - kBar - h) / 2;
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(shown.at(0, y), std::size_t{w} * 3, out.at(x0, y0 + y));
  return out;
}

// The picture enlarged to w x h (at least its size) by bilinear interpolation, as screens and
// simple editors scale.
inline Picture enlarge(const Picture& src, std::uint32_t w, std::uint32_t h) {
  Picture out = blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    const double sy = std::clamp((y + 0.5) * src.height / h - 0.5, 0.0, src.height - 1.0);
    const auto y0 = static_cast<std::uint32_t>(sy);
    const std::uint32_t y1 = std::min(y0 + 1, src.height - 1);
    const double fy = sy - y0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) * src.width / w - 0.5, 0.0, src.width - 1.0);
      const auto x0 = static_cast<std::uint32_t>(sx);
      const std::uint32_t x1 = std::min(x0 + 1, src.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = src.at(x0, y0)[c] * (1 - fx) + src.at(x1, y0)[c] * fx;
        const double bottom = src.at(x0, y1)[c] * (1 - fx) + src.at(x1, y1)[c] * fx;
        out.at(x, y)[c] = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

// A full-screen screenshot of the picture: scaled (up or down) to fill a w x h screen's height
// or width, with black bars on the other sides.
inline Picture letterboxed(const Picture& src, std::uint32_t w, std::uint32_t h) {
  const double fit = std::min(double(w) / src.width, double(h) / src.height);
  const auto pw = static_cast<std::uint32_t>(src.width * fit);
  const auto ph = static_cast<std::uint32_t>(src.height * fit);
  const Picture shown = fit >= 1 ? enlarge(src, pw, ph) : shrink(src, pw, ph);
  Picture out = solid(w, h, {0, 0, 0});
  const std::uint32_t x0 = (w - pw) / 2, y0 = (h - ph) / 2;
  for (std::uint32_t y = 0; y < ph; ++y)
    std::copy_n(shown.at(0, y), std::size_t{pw} * 3, out.at(x0, y0 + y));
  return out;
}

// The picture turned a quarter turn clockwise: how a camera held upright stores it sideways
// (with the orientation tag 6), or how an editor turns such pixels upright (the other way).
inline Picture turned_clockwise(const Picture& src) {
  Picture out = blank(src.height, src.width, 3);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < src.width; ++x)
      std::copy_n(src.at(x, y), 3, out.at(src.height - 1 - y, x));
  return out;
}
inline Picture turned_anticlockwise(const Picture& src) {
  Picture out = blank(src.height, src.width, 3);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < src.width; ++x)
      std::copy_n(src.at(x, y), 3, out.at(y, src.width - 1 - x));
  return out;
}

// The pixels of a JPEG as a decoder gives them (as stored, 8-bit RGB): what a program that
// saves a photo again starts from.
inline Picture decoded_jpeg(const std::string& jpeg) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
  auto d = zeph_core::decode::decode_jpeg_memory({data, jpeg.size()}, {});
  if (!d) throw std::runtime_error("photo folder: cannot decode a JPEG of its own");
  Picture out = blank(d->image.width, d->image.height, 3);
  out.pixels = std::move(d->image.u8);
  return out;
}

// The JPEG with its EXIF segment replaced: the same picture bytes, other metadata.
inline std::string with_exif_replaced(const std::string& jpeg, const std::string& app1) {
  // Our JPEGs hold one APP1, right after SOI and the encoder's APP0.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
    const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
    const std::size_t len =
        (std::size_t(std::uint8_t(jpeg[at + 2])) << 8) | std::uint8_t(jpeg[at + 3]);
    if (marker == 0xE1) return jpeg.substr(0, at) + app1 + jpeg.substr(at + 2 + len);
    if (marker < 0xE0 || marker > 0xEF) break;
    at += 2 + len;
  }
  throw std::runtime_error("photo folder: no EXIF segment to replace");
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("photo folder: cannot write " + p.string());
}

inline const char* kind_name(PhotoSetKind k) {
  switch (k) {
    case PhotoSetKind::Edits:
      return "edits";
    case PhotoSetKind::Distinct:
      return "distinct";
    case PhotoSetKind::Exact:
      return "exact";
    case PhotoSetKind::Copies:
      return "copies";
    case PhotoSetKind::Burst:
      return "burst";
  }
  return "set";
}

}  // namespace photo_detail

// The sets of a spec in a seeded shuffled order, so duplicates are spread over the folder.
inline std::vector<PlannedSet> plan_photo_folder(const PhotoFolderSpec& spec) {
  struct Kind {
    PhotoSetKind kind;
    std::uint32_t files;
    bool timed = true;
  };
  std::vector<Kind> kinds;
  const auto edit_files = static_cast<std::uint32_t>(edit_roles().size());
  for (std::uint32_t i = 0; i < spec.distinct; ++i) kinds.push_back({PhotoSetKind::Distinct, 1});
  for (std::uint32_t i = 0; i < spec.exact_sets; ++i)
    kinds.push_back({PhotoSetKind::Exact, 1 + spec.exact_copies});
  for (std::uint32_t i = 0; i < spec.copy_sets; ++i) kinds.push_back({PhotoSetKind::Copies, 3});
  for (std::uint32_t i = 0; i < spec.bursts; ++i)
    kinds.push_back({PhotoSetKind::Burst, spec.burst_shots});
  for (std::uint32_t i = 0; i < spec.edit_sets; ++i)
    kinds.push_back({PhotoSetKind::Edits, edit_files});
  for (std::uint32_t i = 0; i < spec.untimed_copy_sets; ++i)
    kinds.push_back({PhotoSetKind::Copies, 3, false});
  for (std::uint32_t i = 0; i < spec.untimed_edit_sets; ++i)
    kinds.push_back({PhotoSetKind::Edits, edit_files, false});
  std::mt19937_64 rng(spec.seed);
  for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[rng() % i]);

  std::vector<PlannedSet> plan;
  const std::uint64_t span = spec.max_pixels - spec.min_pixels;
  for (const auto [kind, files, timed] : kinds) {
    const std::uint64_t pixels = spec.min_pixels + (span ? rng() % (span + 1) : 0);
    PlannedSet s;
    s.kind = kind;
    s.index = static_cast<std::uint32_t>(plan.size());
    // 4:3, both sides multiples of 4 so a copy at three quarters keeps the aspect.
    s.width = static_cast<std::uint32_t>(std::sqrt(pixels * 4.0 / 3.0)) & ~15u;
    s.height = s.width * 3 / 4;
    s.seed = static_cast<std::uint32_t>(rng());
    s.files = files;
    s.timed = timed;
    plan.push_back(s);
  }
  return plan;
}

// Writes one set below `dir` (sets are spread over folders of 50) and says what it wrote.
inline PhotoSet write_photo_set(const std::filesystem::path& dir, const PlannedSet& set) {
  using namespace photo_detail;
  const std::filesystem::path folder = dir / fmt::format("album{:03}", set.index / 50);
  auto name = [&](std::string_view what, std::string_view ext) {
    return folder / fmt::format("{}{}_{:04}_{}.{}", set.timed ? "" : "untimed_",
                                kind_name(set.kind), set.index, what, ext);
  };
  // Sets lie three hours apart; a burst's shots two seconds apart.
  const std::uint64_t taken = std::uint64_t{set.index} * 3 * 3600;
  const std::optional<std::uint64_t> capture =
      set.timed ? std::optional<std::uint64_t>(taken) : std::nullopt;
  // Soft enough at the analysis size (a long side of 256) to score clearly below the sharp one.
  const std::uint32_t soft = std::max(2u, set.width / 160);
  PhotoSet out;
  out.kind = set.kind;
  // Written `after` seconds past the set's capture time.
  auto emit = [&](const std::string& role, const std::string& bytes, std::int64_t after,
                  std::string_view ext = "jpg") {
    const auto p = name(role, ext);
    write_bytes(p, bytes);
    set_modified(p, capture_unix_secs(taken) + after);
    out.files.push_back(p);
    out.roles.push_back(role);
  };
  // Copies are made a day after the photo, a minute apart in the order of their roles.
  std::int64_t copies_made = 0;
  auto copy_time = [&] { return 86400 + 60 * ++copies_made; };
  const Picture scene = draw_scene(set.width, set.height, set.seed, 0.0, set.seed);
  switch (set.kind) {
    case PhotoSetKind::Distinct:
      emit("photo", photo_jpeg(scene, 90, capture), 1);
      break;
    case PhotoSetKind::Exact: {
      const std::string bytes = photo_jpeg(scene, 90, capture);
      emit("original", bytes, 1);
      for (std::uint32_t i = 1; i < set.files; ++i)
        emit(fmt::format("copy{}", i), bytes, copy_time());
      break;
    }
    case PhotoSetKind::Copies: {
      emit("original", photo_jpeg(scene, 92, capture), 1);
      out.keep = out.files.back();
      const Picture softened = blur(scene, soft);
      // Copies made by editors and messengers: softer, and without the camera's EXIF.
      emit("resized",
           encode_jpeg(shrink(softened, set.width * 3 / 4, set.height * 3 / 4), {.quality = 90}),
           copy_time());
      emit("reencoded", encode_jpeg(softened, {.quality = 75}), copy_time());
      break;
    }
    case PhotoSetKind::Burst: {
      const std::uint32_t sharp = set.files / 2;
      for (std::uint32_t k = 0; k < set.files; ++k) {
        Picture shot = draw_scene(set.width, set.height, set.seed, 0.004 * k, set.seed + k);
        if (k != sharp) shot = blur(shot, soft + k);
        const auto shot_time = capture ? std::optional(*capture + 2 * k) : std::nullopt;
        emit(fmt::format("shot{}", k), photo_jpeg(shot, 90, shot_time), 2 * k + 1);
      }
      if (!out.files.empty()) out.keep = out.files[sharp];
      break;
    }
    case PhotoSetKind::Edits: {
      // What an editor writes keeps the original's EXIF, its pixel dimensions included.
      const std::string tiff = exif_block({.capture_secs = capture}, set.width, set.height);
      const std::string exif = app1_segment(tiff);
      auto edited = [&](const Picture& pic, int quality) {
        return with_segment(encode_jpeg(pic, {.quality = quality}), exif);
      };
      const std::string original = edited(scene, 92);
      emit("original", original, 1);
      out.keep = out.files.back();
      emit("half", edited(shrink(scene, set.width / 2, set.height / 2), 92), copy_time());
      emit("resave75", edited(scene, 75), copy_time());
      emit("resave50", edited(scene, 50), copy_time());
      emit("crop90", edited(centre_crop(scene, 0.9), 92), copy_time());
      emit("bright", edited(brighter(scene, 1.15), 92), copy_time());
      emit("png", png_picture_with_exif(scene, tiff), copy_time(), "png");
      emit("crop80", edited(centre_crop(scene, 0.8), 92), copy_time());
      // A screen capture carries no EXIF.
      emit("screenshot", encode_png(screenshot(scene)), copy_time(), "png");
      emit("watermark", edited(watermarked(scene), 92), copy_time());
      emit("bright12", edited(lifted(scene, 12), 92), copy_time());
      emit("gray", edited(grayscale(scene), 92), copy_time());
      // The camera's file with an artist tag added by an EXIF editor.
      emit("exif",
           with_exif_replaced(original, app1_segment(exif_block({.capture_secs = capture,
                                                                 .artist = "Tidewright tester"},
                                                                set.width, set.height))),
           copy_time());
      emit("webp", webp_picture_with_exif(scene, tiff), copy_time(), "webp");
      if (auto heic = heic_picture_with_exif(scene, tiff); !heic.empty())
        emit("heic", heic, copy_time(), "heic");
      // A full-screen screenshot (1920 x 1080, black bars), an enlargement by half again
      // without EXIF, and a re-save of the original's pixels at quality 98 keeping its EXIF:
      // more pixels, or a higher quality, than the camera's file they were made from.
      emit("fullscreen", encode_png(letterboxed(scene, 1920, 1080)), copy_time(), "png");
      const Picture pixels = decoded_jpeg(original);
      emit("enlarged",
           encode_jpeg(enlarge(pixels, set.width * 3 / 2, set.height * 3 / 2), {.quality = 92}),
           copy_time());
      emit("resave98", with_segment(encode_jpeg(pixels, {.quality = 98}), exif), copy_time());
      // A byte copy, as a backup makes it.
      emit("later", original, copy_time());
      break;
    }
  }
  return out;
}

// The files of the spec's sets that are not distinct.
inline std::uint32_t duplicate_files(const PhotoFolderSpec& spec) {
  const auto edit_files = static_cast<std::uint32_t>(edit_roles().size());
  return spec.exact_sets * (1 + spec.exact_copies) + spec.copy_sets * 3 +
         spec.bursts * spec.burst_shots + spec.edit_sets * edit_files + spec.untimed_copy_sets * 3 +
         spec.untimed_edit_sets * edit_files;
}

// A spec of about `count` photos in the proportions of a real library's duplicates: 4 % in
// exact pairs, 20 % in copy sets, 16 % in sets of everyday copies, 8 % in bursts of four, the
// rest distinct.
inline PhotoFolderSpec mixed_photo_spec(std::uint32_t count, std::uint64_t min_pixels,
                                        std::uint64_t max_pixels, std::uint32_t seed = 1) {
  PhotoFolderSpec spec;
  spec.exact_sets = count / 50;
  spec.exact_copies = 1;
  spec.copy_sets = count / 15;
  spec.bursts = count / 50;
  spec.burst_shots = 4;
  spec.edit_sets = count / 100;
  const std::uint32_t dup = duplicate_files(spec);
  spec.distinct = count > dup ? count - dup : 0;
  spec.min_pixels = min_pixels;
  spec.max_pixels = max_pixels;
  spec.seed = seed;
  return spec;
}

// The spec with untimed copies as well, in place of distinct photos so the folder keeps about
// `count` files: 6 % in untimed copy sets, 16 % in untimed sets of everyday copies.
inline PhotoFolderSpec with_untimed_copies(PhotoFolderSpec spec, std::uint32_t count) {
  spec.untimed_copy_sets = count / 50;
  spec.untimed_edit_sets = count / 100;
  const std::uint32_t dup = duplicate_files(spec);
  spec.distinct = count > dup ? count - dup : 0;
  return spec;
}

// Writes every set of the spec below `dir`, one after another.
inline std::vector<PhotoSet> write_photo_folder(const std::filesystem::path& dir,
                                                const PhotoFolderSpec& spec) {
  std::vector<PhotoSet> sets;
  for (const PlannedSet& s : plan_photo_folder(spec)) sets.push_back(write_photo_set(dir, s));
  return sets;
}

}  // namespace zeph_testing
