// A library of pictures with large flat areas and no capture time, with copies of some of
// them, for the scan tests and benchmarks that check copies are found and nothing else is
// grouped: a flat background (one colour, or two split at a random height) with a few
// shapes of other flat colours on it. Such pictures give hashes with few reliable bits.
//
//   auto files = zeph_testing::write_flat_library(dir.path(), {.pictures = 300});
//   // files[i].picture: the picture a file was made from; files[i].role: "original", ...
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/image_fixtures.h"
#include "testing/photo_folder.h"

namespace zeph_testing {

struct FlatLibraryPlan {
  std::uint32_t pictures = 300;
  std::uint32_t copy_every = 4;  // every n-th picture gets copies
  std::uint32_t width = 1600;
  std::uint32_t height = 1200;
  std::uint32_t seed = 1;
  int grain = 0;  // noise of up to this many levels over the whole picture
  std::uint32_t min_shapes = 1;
  std::uint32_t max_shapes = 4;
  // Files below this size get a comment segment of filler, so that small pictures are not
  // left out as thumbnails (under 10240 bytes).
  std::size_t min_bytes = 0;
};

// The JPEG with a comment segment that brings it to at least `bytes`.
inline std::string padded_jpeg(std::string jpeg, std::size_t bytes) {
  if (jpeg.size() >= bytes) return jpeg;
  const std::size_t filler = std::min<std::size_t>(bytes - jpeg.size(), 65533 - 2);
  const std::size_t len = filler + 2;
  std::string segment = std::string("\xFF\xFE", 2) + static_cast<char>(len >> 8) +
                        static_cast<char>(len & 0xFF) + std::string(filler, ' ');
  return with_segment(jpeg, segment);
}

// The copies made of a picture: a byte copy, a half-size copy and a re-save at quality 50.
inline const std::vector<std::string>& flat_copy_roles() {
  static const std::vector<std::string> roles = {"exact", "half", "resave50"};
  return roles;
}

struct FlatFile {
  std::filesystem::path path;
  std::uint32_t picture = 0;
  std::string role;  // "original" or one of flat_copy_roles()
};

inline Picture flat_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int grain,
                            std::uint32_t min_shapes, std::uint32_t max_shapes) {
  std::mt19937 rng(seed);
  auto unit = [&] { return static_cast<double>(rng() >> 8) / static_cast<double>(1u << 24); };
  auto colour = [&] {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(rng() % 256),
                                       static_cast<std::uint8_t>(rng() % 256),
                                       static_cast<std::uint8_t>(rng() % 256)};
  };
  Picture pic = blank(w, h, 3);
  const auto top = colour();
  const auto bottom = rng() % 2 ? colour() : top;
  const auto split = static_cast<std::uint32_t>((0.3 + 0.4 * unit()) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& c = y < split ? top : bottom;
      std::copy(c.begin(), c.end(), pic.at(x, y));
    }
  const auto shapes = min_shapes + rng() % (max_shapes - min_shapes + 1);
  for (std::uint32_t s = 0; s < shapes; ++s) {
    const auto c = colour();
    const bool disc = rng() % 2;
    const double cx = unit() * w, cy = unit() * h;
    const double rx = (0.05 + 0.15 * unit()) * w, ry = (0.05 + 0.15 * unit()) * w;
    const auto x0 = static_cast<std::uint32_t>(std::max(0.0, cx - rx));
    const auto x1 = static_cast<std::uint32_t>(std::min<double>(w, cx + rx));
    const auto y0 = static_cast<std::uint32_t>(std::max(0.0, cy - ry));
    const auto y1 = static_cast<std::uint32_t>(std::min<double>(h, cy + ry));
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (disc && dx * dx + dy * dy > 1) continue;
        std::copy(c.begin(), c.end(), pic.at(x, y));
      }
  }
  if (grain > 0)
    for (auto& v : pic.pixels)
      v = static_cast<std::uint8_t>(
          std::clamp<int>(v + static_cast<int>(rng() % (2 * grain + 1)) - grain, 0, 255));
  return pic;
}

// The files of picture `i` of the library in `dir` ("flat_<picture>_<role>.jpg").
inline std::vector<FlatFile> flat_files_of(const std::filesystem::path& dir,
                                           const FlatLibraryPlan& spec, std::uint32_t i) {
  std::vector<FlatFile> files = {{dir / fmt::format("flat_{:05}_original.jpg", i), i, "original"}};
  if (spec.copy_every > 0 && i % spec.copy_every == 0)
    for (const auto& role : flat_copy_roles())
      files.push_back({dir / fmt::format("flat_{:05}_{}.jpg", i, role), i, role});
  return files;
}

// Writes the files of picture `i`; pictures may be written in parallel.
inline void write_flat_picture(const std::filesystem::path& dir, const FlatLibraryPlan& spec,
                               std::uint32_t i) {
  auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  };
  const Picture pic = flat_picture(spec.width, spec.height, spec.seed * 1'000'003u + i, spec.grain,
                                   spec.min_shapes, spec.max_shapes);
  auto jpeg = [&](const Picture& p, int quality) {
    return padded_jpeg(encode_jpeg(p, {.quality = quality}), spec.min_bytes);
  };
  const std::string original = jpeg(pic, 90);
  for (const auto& f : flat_files_of(dir, spec, i)) {
    if (f.role == "original" || f.role == "exact")
      write(f.path, original);
    else if (f.role == "half")
      write(f.path, jpeg(photo_detail::shrink(pic, spec.width / 2, spec.height / 2), 90));
    else
      write(f.path, jpeg(pic, 50));
  }
}

// Writes the whole library into `dir`; returns what each file is.
inline std::vector<FlatFile> write_flat_library(const std::filesystem::path& dir,
                                                const FlatLibraryPlan& spec) {
  std::filesystem::create_directories(dir);
  std::vector<FlatFile> files;
  for (std::uint32_t i = 0; i < spec.pictures; ++i) {
    write_flat_picture(dir, spec, i);
    for (auto& f : flat_files_of(dir, spec, i)) files.push_back(std::move(f));
  }
  return files;
}

// The picture and role of a file written by write_flat_library, from its name.
inline std::optional<FlatFile> parse_flat_name(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (!stem.starts_with("flat_") || stem.size() < 12 || stem[10] != '_') return std::nullopt;
  FlatFile f;
  f.path = path;
  f.picture = static_cast<std::uint32_t>(std::stoul(stem.substr(5, 5)));
  f.role = stem.substr(11);
  return f;
}

}  // namespace zeph_testing
