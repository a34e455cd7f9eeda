// The fast JPEG decoder: whole picture, 8-bit RGB, bounded size and scans.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "decode/image.h"

namespace zeph_core::decode {

// Names the fast decoder in its messages and timing records.
inline constexpr std::string_view kFastDecoderTag = "turbojpeg";

// True when the path's extension is "jpg" or "jpeg" (any case).
bool is_jpeg_extension(const std::filesystem::path& path);

// Decodes JPEG bytes to 8-bit RGB (gray expanded, CMYK/YCCK converted). `path` is only used
// in texts. Error: "decode(turbojpeg) failed <path>: " and the reason.
std::expected<DecodedImage, std::string> decode_jpeg_fast(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

// Reads the whole file, then decode_jpeg_fast. A read failure gives the same prefix and the
// operating system's reason.
std::expected<DecodedImage, std::string> decode_jpeg_file(const std::filesystem::path& path);

}  // namespace zeph_core::decode
