// Value types of the hash cache: which table (kind) and what a row holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace zeph_core::cache {

// One table each; the numbers are stored nowhere but are part of the cache's interface.
enum class CacheKind : std::uint8_t {
  DHash = 0,        // table hashes
  PHash = 1,        // table phashes
  AvgColors = 2,    // table avg_colors
  Score = 3,        // table scores, keyed also by strategy
  Blake3 = 4,       // table blakes
  PixelSize = 5,    // table pixel_sizes
  Signature = 6,    // table signatures
  PicturePair = 7,  // table picture_pairs, keyed by a pair of files (picture_pairs.h)
};

// Mean R, G, B of the whole picture, then R, G, B of quadrants 1 to 4
// (top left, top right, bottom left, bottom right).
struct AvgColors {
  std::array<std::uint8_t, 15> v{};
  friend bool operator==(const AvgColors&, const AvgColors&) = default;
};

// A picture's size as its file's header states it, and the format that header belongs to
// ("jpeg", "png", ...). Width and height 0 (format empty) record that the header could not
// be read, so the file is not opened again for it.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  bool known() const noexcept { return width > 0 && height > 0; }
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The analysis raster's mean grey in a 16 x 16 grid of cells, row-major (top row first): what
// tells copies of flat, low-detail pictures apart where their hashes carry little.
struct PictureSignature {
  std::array<std::uint8_t, 256> v{};
  friend bool operator==(const PictureSignature&, const PictureSignature&) = default;
};

// Int: a dHash or pHash as its signed bit pattern. Real: a score. Text: a BLAKE3 hex digest.
// New forms go at the end: the alternatives' indices are part of the interface.
using CacheValue =
    std::variant<std::int64_t, double, std::string, AvgColors, PixelSize, PictureSignature>;

// Whether the value has the form the kind's table stores.
constexpr bool value_matches_kind(CacheKind kind, const CacheValue& value) noexcept {
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
    case CacheKind::PicturePair:
      return value.index() == 0;
    case CacheKind::Score:
      return value.index() == 1;
    case CacheKind::Blake3:
      return value.index() == 2;
    case CacheKind::AvgColors:
      return value.index() == 3;
    case CacheKind::PixelSize:
      return value.index() == 4;
    case CacheKind::Signature:
      return value.index() == 5;
  }
  return false;
}

}  // namespace zeph_core::cache
