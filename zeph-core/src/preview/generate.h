// Making preview bytes from a photo file: thumbnails from the cheapest good-enough source,
// full-size previews likewise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "preview/entry.h"

namespace zeph_core::preview {

// Largest side of a full-size preview.
inline constexpr std::uint32_t kFullPreviewSide = 2560;
// An embedded picture serves a full-size preview from this long side on.
inline constexpr std::uint32_t kFullEmbeddedMin = 1280;

// Lossless WebP (JPEG q75 when WebP fails) fitting bucket x bucket, never enlarged, the way
// the photo is seen (turned by its orientation tag after the fit). Sources in order: the EXIF
// thumbnail, the raw preview (each when its long side reaches max(bucket / 2, 64)), the
// DCT-scaled JPEG decode (decode_jpeg_preview), the full decode. Errors are the decoders'
// texts or "thumbnail encode failed: ...".
std::expected<Bytes, std::string> generate_thumbnail(const std::filesystem::path& photo,
                                                     std::uint32_t bucket);

// JPEG q85 (lossless WebP when JPEG fails) fitting 2560 x 2560, the way the photo is seen.
// Errors are the decoders' texts or "full encode failed: ...".
std::expected<Bytes, std::string> generate_full_preview(const std::filesystem::path& photo);

}  // namespace zeph_core::preview
