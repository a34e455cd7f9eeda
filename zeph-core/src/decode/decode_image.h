// The full-size decode of any supported photo file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "decode/image.h"

namespace zeph_core::decode {

// Reads the file and tries, in order: the fast JPEG decoder (".jpg"/".jpeg"), the general
// decoder by content, then by extension HEIF, AVIF or camera raw. Every error begins
// "decode failed <path>: ".
std::expected<DecodedImage, std::string> decode_image(const std::filesystem::path& path);

}  // namespace zeph_core::decode
