// How a picture is stored relative to how it is seen: the EXIF Orientation tag (0x0112) of the
// primary image's main directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "exif/exif.h"

namespace zeph_core::exif {

inline constexpr std::uint16_t kTagOrientation = 0x0112;

// The tag's eight values, named by what turns the stored picture into the one seen; the
// comment says where the stored row 0 and column 0 lie in the picture as seen.
enum class Orientation : std::uint8_t {
  Normal = 1,           // row 0 top, column 0 left
  MirrorLeftRight = 2,  // row 0 top, column 0 right
  Rotate180 = 3,        // row 0 bottom, column 0 right
  MirrorTopBottom = 4,  // row 0 bottom, column 0 left
  Transpose = 5,        // row 0 left, column 0 top
  Rotate90 = 6,         // row 0 right, column 0 top: turned a quarter clockwise to be seen
  Transverse = 7,       // row 0 right, column 0 bottom
  Rotate270 = 8,        // row 0 left, column 0 bottom: turned a quarter anticlockwise
};

// Whether the picture as seen has the stored picture's width and height exchanged (5 to 8).
constexpr bool swaps_sides(Orientation o) noexcept {
  return static_cast<std::uint8_t>(o) >= 5;
}

// The tag's first value when it is SHORT or LONG and 1 to 8; Normal when the tag is missing,
// zero, unknown or of another type.
Orientation orientation_of(const ExifData& data) noexcept;

// The orientation of a file's pictures, from the EXIF block of a JPEG, TIFF or TIFF-based raw
// file, PNG (eXIf) or WebP ("EXIF"); of that block only the tag's entry of the primary image's
// main directory is read. Normal for HEIF and AVIF files, whose decoders apply the files' own
// rotation and mirroring, for files without the tag, and on any failure. Never throws.
Orientation read_orientation(const std::filesystem::path& path) noexcept;

// The same for a file's bytes held in memory.
Orientation read_orientation_bytes(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace zeph_core::exif
