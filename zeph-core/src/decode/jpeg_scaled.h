// JPEG decodes to roughly a requested size (thumbnails, previews).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "decode/image.h"

namespace zeph_core::decode {

// The scaling decoder's scale s (decode at s/8): the smallest of 1, 2, 4 at which the scaled
// width ceil(w*s/8) or height ceil(h*s/8) reaches the target, else 8.
unsigned jpeg_scale_for_target(std::uint32_t w, std::uint32_t h, std::uint32_t target) noexcept;

// A full fast decode shrunk to fit target x target (kept when already small enough); when the
// fast decoder refuses the file, the scaling decoder's output at the chosen scale (8-bit gray
// or RGB). Error texts begin "decode(scaled) failed <path>: ".
std::expected<DecodedImage, std::string> decode_jpeg_scaled(const std::filesystem::path& path,
                                                            std::uint32_t target);

// A preview's picture: the JPEG decoded with DCT scaling at the largest reduction (1/8, 1/4,
// 1/2) whose long side still reaches the target, shrunk row by row as it is decoded to fit
// target x target by area averaging (kept when already small enough). 8-bit RGB, or 8-bit
// gray for grayscale JPEGs. The fast decoder's limits apply; a JPEG beyond them gets the
// scaling decoder of decode_jpeg_scaled, with its error texts.
std::expected<DecodedImage, std::string> decode_jpeg_preview(const std::filesystem::path& path,
                                                             std::uint32_t target);

// decode_jpeg_preview in grey: a YCbCr JPEG's luma alone (its colour is never decoded), 8-bit
// gray; other JPEGs as decode_jpeg_preview gives them.
std::expected<DecodedImage, std::string> decode_jpeg_preview_luma(const std::filesystem::path& path,
                                                                  std::uint32_t target);

}  // namespace zeph_core::decode
