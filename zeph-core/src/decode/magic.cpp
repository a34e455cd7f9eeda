#include "decode/magic.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "decode/magic_formats.h"

namespace zeph_core::decode {

namespace formats {

std::expected<void, std::string> check_alloc(std::uint64_t w, std::uint64_t h,
                                             std::uint64_t bytes_per_pixel, std::uint64_t limit) {
  // w and h are at most 32 bits each, so the product of the first two cannot overflow.
  std::uint64_t pixels = w * h;
  if (pixels != 0 && bytes_per_pixel > limit / pixels)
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
    default:
      img.u8.resize(n);
  }
  return img;
}

}  // namespace formats

namespace {

bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_by_magic(std::span<const std::uint8_t> bytes,
                                                         std::uint64_t alloc_limit) {
  using namespace std::string_view_literals;
  try {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return formats::decode_png(bytes, alloc_limit);
    if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return formats::decode_jpeg(bytes, alloc_limit);
    if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv))
      return formats::decode_gif(bytes, alloc_limit);
    if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8))
      return formats::decode_webp(bytes, alloc_limit);
    if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv) ||
        starts_with(bytes, "II+\0"sv) || starts_with(bytes, "MM\0+"sv))
      return formats::decode_tiff(bytes, alloc_limit);
    if (starts_with(bytes, "BM"sv)) return formats::decode_bmp(bytes, alloc_limit);
    if (starts_with(bytes, "\0\0\1\0"sv)) return formats::decode_ico(bytes, alloc_limit);
    if (starts_with(bytes, "\x76\x2f\x31\x01"sv)) return formats::decode_exr(bytes, alloc_limit);
    if (starts_with(bytes, "qoif"sv)) return formats::decode_qoi(bytes, alloc_limit);
    if (starts_with(bytes, "farbfeld"sv)) return formats::decode_farbfeld(bytes, alloc_limit);
    if (starts_with(bytes, "#?RADIANCE"sv) || starts_with(bytes, "#?RGBE"sv))
      return formats::decode_hdr(bytes, alloc_limit);
    if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
        (bytes[2] == ' ' || bytes[2] == '\t' || bytes[2] == '\n' || bytes[2] == '\r'))
      return formats::decode_pnm(bytes, alloc_limit);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return std::unexpected(std::string("The image format could not be determined"));
}

}  // namespace zeph_core::decode
