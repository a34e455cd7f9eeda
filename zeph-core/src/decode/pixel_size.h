// A picture's size as its file's header states it, read without decoding any pixels, and as
// the picture is seen: width and height exchanged when the file's orientation tag turns it a
// quarter (HEIF and AVIF headers already give the size after the files' own transforms).
// Unlike the EXIF pixel dimensions, which an editor often copies unchanged from the original
// into a resized copy, the header always describes the picture the file holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "cache/values.h"

namespace zeph_core::decode {

// JPEG, PNG, GIF, WebP, BMP, TIFF, HEIF/AVIF and camera raw (by extension). Nothing when the
// file cannot be opened; an unknown size (0 x 0, no format) when its format is none of these
// or its header is damaged.
std::optional<cache::PixelSize> read_pixel_size(const std::filesystem::path& path);

// The size in the first bytes of a PNG, GIF, WebP or BMP file; nothing for any other format or
// a header cut short (internal to the reader; exposed for its tests).
std::optional<cache::PixelSize> pixel_size_from_head(std::span<const std::uint8_t> head);

}  // namespace zeph_core::decode
