// The full-size decode of any supported photo file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "decode/image.h"

namespace zeph_core::decode {

// Reads the file and tries, in order: the fast JPEG decoder (".jpg"/".jpeg"), the general
// decoder by content, then by extension HEIF, AVIF or camera raw. The picture is as stored;
// the HEIF, AVIF and raw decoders say how it is to be turned (own_orientation), for the rest
// the file's orientation tag does (orient.h). Every error begins "decode failed <path>: ".
std::expected<DecodedImage, std::string> decode_image(const std::filesystem::path& path);

}  // namespace zeph_core::decode
