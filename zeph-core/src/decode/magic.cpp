/*
 * Chooses one decoder from the first bytes and passes it the whole input and the limit; if that
 * decoder fails, its error is the answer and no other format is tried. The helpers in formats
 * serve the decoders in two steps: check_alloc judges a declared size, then make_image allocates
 * the samples. Running out of memory on the way becomes an ordinary error.
 */
#include "decode/magic.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "decode/magic_formats.h"
#include "decode/sniff.h"

namespace zeph_core::decode {

namespace formats {

std::expected<void, std::string> check_alloc(std::uint64_t w, std::uint64_t h,
                                             std::uint64_t bytes_per_pixel, std::uint64_t limit) {
  // w and h are at most 32 bits each, so the product of the first two cannot overflow.
  std::uint64_t pixels = w * h;
  // Dividing the limit avoids a product that could wrap. At 4 bytes per pixel and 16 MiB, this
  // term accepts 2048 x 2048 (quotient 4) and refuses 2049 x 2048 (quotient 3). Zero pixels skip
  // the division and this term, so decoders reject empty sizes themselves.
  if (exceeds_pixel_limit(w, h) || (pixels != 0 && bytes_per_pixel > limit / pixels))
    return std::unexpected(fmt::format("image of {}x{} pixels exceeds the memory limit", w, h));
  return {};
}

DecodedImage make_image(std::uint32_t w, std::uint32_t h, PixelLayout layout) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  std::size_t n = img.sample_count();
  switch (layout) {
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      img.u16.resize(n);
      break;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32:
      img.f32.resize(n);
      break;
    // Every layout not named above gets 8-bit samples; a new wider layout needs its own case.
    default:
      img.u8.resize(n);
  }
  return img;
}

}  // namespace formats

std::expected<DecodedImage, std::string> decode_by_magic(std::span<const std::uint8_t> bytes,
                                                         std::uint64_t alloc_limit) {
  try {
    switch (magic_format(bytes)) {
      case MagicFormat::Png:
        return formats::decode_png(bytes, alloc_limit);
      case MagicFormat::Jpeg:
        return formats::decode_jpeg(bytes, alloc_limit);
      case MagicFormat::Gif:
        return formats::decode_gif(bytes, alloc_limit);
      case MagicFormat::Webp:
        return formats::decode_webp(bytes, alloc_limit);
      case MagicFormat::Tiff:
        return formats::decode_tiff(bytes, alloc_limit);
      case MagicFormat::Bmp:
        return formats::decode_bmp(bytes, alloc_limit);
      case MagicFormat::Ico:
        return formats::decode_ico(bytes, alloc_limit);
      case MagicFormat::Exr:
        return formats::decode_exr(bytes, alloc_limit);
      case MagicFormat::Qoi:
        return formats::decode_qoi(bytes, alloc_limit);
      case MagicFormat::Farbfeld:
        return formats::decode_farbfeld(bytes, alloc_limit);
      case MagicFormat::Hdr:
        return formats::decode_hdr(bytes, alloc_limit);
      case MagicFormat::Pnm:
        return formats::decode_pnm(bytes, alloc_limit);
      // Leaves the switch for the error at the end.
      case MagicFormat::None:
        break;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return std::unexpected(std::string("The image format could not be determined"));
}

}  // namespace zeph_core::decode
