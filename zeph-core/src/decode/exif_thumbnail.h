// The thumbnail a JPEG file carries in its EXIF block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zeph_core::decode {

using ByteVector = std::vector<std::uint8_t>;

// The EXIF thumbnail's bytes (a JPEG stream) of a ".jpg"/".jpeg" file, or nothing. Reads only
// up to the end of the EXIF segment. Never fails.
std::optional<ByteVector> read_exif_thumbnail(const std::filesystem::path& path);

// A random-access view of a file: its size and a reader that fills `out` from `offset`
// (false when it cannot).
struct ByteSource {
  std::uint64_t size;
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read;
};

// The marker walk from position 2 to the first EXIF APP1 segment, then its thumbnail.
std::optional<ByteVector> exif_thumbnail_from_jpeg(const ByteSource& source);

// IFD1's JPEGInterchangeFormat (513) and ...Length (514), both LONG, within the TIFF block.
std::optional<ByteVector> exif_thumbnail_from_tiff(std::span<const std::uint8_t> block);

}  // namespace zeph_core::decode
