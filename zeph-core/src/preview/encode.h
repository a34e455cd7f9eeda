// Encoding preview pictures: 8-bit conversion, lossless WebP and JPEG into memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "decode/image.h"

namespace zeph_core::preview {

// The picture as 8-bit RGB, or 8-bit RGBA when it has alpha and `keep_alpha` is set.
// 16-bit samples are rounded to 8 bits; float samples are clamped to 0..1 first.
decode::DecodedImage to_8bit_rgb(const decode::DecodedImage& picture, bool keep_alpha);

// Lossless WebP (preset level 0: the fastest lossless setting). Error: the encoder's reason.
std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(
    const decode::DecodedImage& picture);

// Baseline JPEG at `quality` (alpha dropped). Error: the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(
    const decode::DecodedImage& picture, int quality);

}  // namespace zeph_core::preview
