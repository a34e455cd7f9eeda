// The general decoder: recognises the format from the first bytes and decodes the first
// picture, within an allocation limit.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "decode/image.h"

namespace zeph_core::decode {

// Per-picture allocation limit of the general decoder.
inline constexpr std::uint64_t kMagicAllocLimit = std::uint64_t{512} << 20;

// PNG, JPEG, GIF (first frame), BMP, ICO, PNM, Radiance HDR, TIFF (first directory), WebP
// (first frame), OpenEXR, QOI and farbfeld. Error: the reason, without prefix. `alloc_limit`
// is lowered only by fuzzing, where large declared sizes would just slow the search.
std::expected<DecodedImage, std::string> decode_by_magic(
    std::span<const std::uint8_t> bytes, std::uint64_t alloc_limit = kMagicAllocLimit);

}  // namespace zeph_core::decode
