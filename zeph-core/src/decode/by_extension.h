// The decoders that decode_image chooses by extension when the general decoder fails
// (internal to the decode module). Errors are the detail texts that follow "HEIC(ext) " etc.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "decode/image.h"

namespace zeph_core::decode {

// Largest HEIF picture, in pixels (the library's own limit is per side).
inline constexpr std::uint64_t kHeifPixelLimit = std::uint64_t{1} << 28;

// 8-bit RGB, or RGBA when the picture has alpha.
std::expected<DecodedImage, std::string> decode_heif(std::span<const std::uint8_t> bytes);

// The picture of the file's first thumbnail item: nothing when the file has none (or is not
// a readable HEIF), an error when the thumbnail does not decode.
std::optional<std::expected<DecodedImage, std::string>> decode_heif_thumbnail(
    std::span<const std::uint8_t> bytes);

// An "ftyp" box first (at least 16 bytes; size 1 means a 64-bit size follows) whose major or
// one of whose compatible brands is "avif", "avio" or "avis".
bool is_avif_file(std::span<const std::uint8_t> bytes) noexcept;

// 8-bit RGBA.
std::expected<DecodedImage, std::string> decode_avif(std::span<const std::uint8_t> bytes);

struct RawFailure {
  bool unusable;  // the decoder ran but gave no picture we can use
  std::string text;
};

// Demosaiced at half size to 8-bit RGB (gray for monochrome sensors).
std::expected<DecodedImage, RawFailure> decode_raw(const std::filesystem::path& path);

// Width and height of a picture as its container states them, nothing decoded; nothing when
// the file does not read as one.
using HeaderSize = std::pair<std::uint32_t, std::uint32_t>;
// The primary picture of a HEIF/AVIF file (transforms applied).
std::optional<HeaderSize> heif_primary_size(const std::filesystem::path& path);
// The visible sensor area of a camera raw file, as LibRaw opens it without unpacking.
std::optional<HeaderSize> raw_sensor_size(const std::filesystem::path& path);
// The first directory of a TIFF file.
std::optional<HeaderSize> tiff_first_size(const std::filesystem::path& path);

}  // namespace zeph_core::decode
