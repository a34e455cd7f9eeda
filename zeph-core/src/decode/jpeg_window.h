// One region of a JPEG's picture at full size, decoded without the rest of the picture: the
// rows above it are skipped (their data is read, not transformed), the rows below it are
// never read, and only the blocks over its columns are transformed.
//
//   auto window = decode_jpeg_window_luma(path, {.x = 800, .y = 600, .width = 512, .height = 512});
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "decode/image.h"
#include "exif/orientation.h"

namespace zeph_core::decode {

// A rectangle of a picture, in its pixels.
struct PixelRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRegion&, const PixelRegion&) = default;
};

// The stored region that `seen`, a region of the picture as seen after turning a stored
// `width` x `height` picture by `o`, comes from.
PixelRegion stored_region(const PixelRegion& seen, std::uint32_t width, std::uint32_t height,
                          exif::Orientation o) noexcept;

// The luma (8-bit gray) of `region` of the file's picture as seen, turned by its orientation
// tag, at full size: equal to the same region of a whole decode's luma. Only YCbCr and
// grayscale JPEGs; errors begin "decode(window) failed <path>: " (no JPEG, another colour
// space, a region outside the picture, data that ends before the region does, the decoder's
// own texts).
std::expected<DecodedImage, std::string> decode_jpeg_window_luma(const std::filesystem::path& path,
                                                                 const PixelRegion& region);

}  // namespace zeph_core::decode
