// The general decoder's per-format decoders (internal to the decode module). Each takes the
// whole file, returns the first picture or the reason, and allocates at most `limit` bytes
// for its output.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "decode/image.h"
#include "decode/magic.h"

namespace zeph_core::decode::formats {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<DecodedImage, std::string>;

Result decode_png(Bytes bytes, std::uint64_t limit);
Result decode_jpeg(Bytes bytes, std::uint64_t limit);
Result decode_gif(Bytes bytes, std::uint64_t limit);
Result decode_bmp(Bytes bytes, std::uint64_t limit);
Result decode_ico(Bytes bytes, std::uint64_t limit);
Result decode_pnm(Bytes bytes, std::uint64_t limit);
Result decode_hdr(Bytes bytes, std::uint64_t limit);
Result decode_tiff(Bytes bytes, std::uint64_t limit);
Result decode_webp(Bytes bytes, std::uint64_t limit);
Result decode_exr(Bytes bytes, std::uint64_t limit);
Result decode_qoi(Bytes bytes, std::uint64_t limit);
Result decode_farbfeld(Bytes bytes, std::uint64_t limit);

// BMP pixel data that starts at an info header (a BMP file after its 14-byte header, or an
// ICO entry, whose height counts the AND mask too).
Result decode_dib(Bytes dib, std::size_t pixel_offset, bool in_ico, std::uint64_t limit);

// "image of WxH pixels exceeds the memory limit" unless w*h*bytes_per_pixel fits the limit.
std::expected<void, std::string> check_alloc(std::uint64_t w, std::uint64_t h,
                                             std::uint64_t bytes_per_pixel, std::uint64_t limit);

// A picture with the layout and size, samples allocated (8, 16 or 32-bit by layout).
DecodedImage make_image(std::uint32_t w, std::uint32_t h, PixelLayout layout);

inline std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
inline std::uint32_t le32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}
inline std::uint16_t le16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace zeph_core::decode::formats
