// A photo's picture as a viewer shows it, in grey and small: the one decode the looks at
// pictures (the picture check, the enlargement look) read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "decode/image.h"
#include "exif/orientation.h"

namespace zeph_core::decode {

// One grey byte a pixel (ITU-R BT.601 weights, alpha ignored, 16-bit and float samples
// rounded to 8 bits) of any decoded layout.
DecodedImage grey_of(const DecodedImage& picture);

// The file's picture in grey, turned the way it is seen, its long side at most `side` (area
// averaged; kept when already that small). A JPEG is decoded with DCT scaling to about
// `side`, other files (and a JPEG the scaling path refuses) in full. Errors are the decoders'
// texts.
std::expected<DecodedImage, std::string> seen_grey(const std::filesystem::path& path,
                                                   std::uint32_t side);

// What seen_grey makes of a decoded picture: in grey, fitted to `side`, turned by `turn`.
// Empty for a picture whose samples do not fill its size.
DecodedImage seen_grey_of(const DecodedImage& picture, exif::Orientation turn, std::uint32_t side);

}  // namespace zeph_core::decode
