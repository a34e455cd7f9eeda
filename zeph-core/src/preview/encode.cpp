/*
 * Compresses a decoded picture into a WebP or JPEG file held in memory. Both encoders first obtain
 * an 8-bit picture with tightly packed rows: the caller's own when its layout fits, otherwise a
 * converted copy that must live until the encoding is done. WebP keeps an alpha channel, while
 * JPEG drops it without blending. The libraries write into buffers of their own, which are copied
 * into the returned vector and then released.
 */
#include "preview/encode.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <webp/encode.h>

#include <fmt/format.h>

namespace zeph_core::preview {
namespace {

using decode::DecodedImage;
using decode::PixelLayout;

bool has_alpha(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgba8:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32:
      return true;
    default:
      return false;
  }
}

std::uint8_t sample8(const DecodedImage& p, std::size_t i) {
  switch (p.layout) {
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      // Rounds to the nearest value: 32768 gives (8355840 + 32767) / 65535 = 128. The largest
      // sample makes 16744192 before the division, which fits in 32 bits.
      return static_cast<std::uint8_t>((std::uint32_t{p.u16[i]} * 255u + 32767u) / 65535u);
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: {
      const float v = p.f32[i];
      if (!(v > 0.0f)) return 0;  // NaN too
      if (v >= 1.0f) return 255;
      // Rounds half up: 0.5 gives floor(127.5 + 0.5) = 128.
      return static_cast<std::uint8_t>(std::floor(static_cast<double>(v) * 255.0 + 0.5));
    }
    default:
      return p.u8[i];
  }
}

// `mgr` must stay the first member: the library hands back only a pointer to it, and the error
// handler casts that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// The picture itself when the encoder takes its layout as it is, else its 8-bit copy in
// `scratch`: a full-size preview is tens of megabytes, not worth copying for nothing.
const DecodedImage& encodable(const DecodedImage& p, bool keep_alpha, DecodedImage& scratch) {
  const bool as_is =
      p.layout == PixelLayout::Rgb8 || (keep_alpha && p.layout == PixelLayout::Rgba8);
  if (as_is) return p;
  scratch = to_8bit_rgb(p, keep_alpha);
  return scratch;
}

// 8-bit RGB to baseline JPEG.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_jpeg(const DecodedImage& rgb,
                                                                      int quality) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  // The library's default handler exits the process. The replacement has to come after
  // jpeg_std_error, which fills in the whole table.
  err.mgr.error_exit = jpeg_error_exit;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = rgb.width;
  c.image_height = rgb.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults are derived from the input colour space, so that has to be set first. The quality
  // call then replaces the default quantisation tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The library advances next_scanline as rows are written, which is what ends the loop. At 3
  // bytes per pixel, row 2 of a picture 100 pixels wide starts at byte 600.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(rgb.u8.data() + std::size_t{c.next_scanline} * rgb.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // `mem` and `size` are valid only once jpeg_finish_compress has flushed the output. Destroying
  // the compressor does not release the buffer, so it is freed here after the copy.
  std::vector<std::uint8_t> out(mem, mem + size);
  std::free(mem);
  return out;
}

}  // namespace

DecodedImage to_8bit_rgb(const DecodedImage& p, bool keep_alpha) {
  const unsigned in = decode::channel_count(p.layout);
  const bool alpha = keep_alpha && has_alpha(p.layout);
  const unsigned out_ch = alpha ? 4 : 3;
  DecodedImage out;
  out.width = p.width;
  out.height = p.height;
  out.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  if (p.layout == out.layout) {
    out.u8 = p.u8;
    return out;
  }
  const std::size_t pixels = p.pixel_count();
  out.u8.resize(pixels * out_ch);
  // One or two channels mean gray, which is repeated into red, green and blue. Alpha is the last
  // input channel: for gray with alpha kept, pixel 3 reads samples 6 and 7 and fills bytes 12 to
  // 15.
  const bool gray = in <= 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t s = i * in;
    std::uint8_t* d = out.u8.data() + i * out_ch;
    if (gray) {
      d[0] = d[1] = d[2] = sample8(p, s);
    } else {
      d[0] = sample8(p, s), d[1] = sample8(p, s + 1), d[2] = sample8(p, s + 2);
    }
    if (alpha) d[3] = sample8(p, s + in - 1);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(
    const DecodedImage& picture) {
  DecodedImage scratch;
  const DecodedImage& rgb = encodable(picture, true, scratch);
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 0))
    return std::unexpected(std::string("webp config failed"));
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return std::unexpected(std::string("webp picture init failed"));
  // Must be set before the import, which then keeps ARGB pixels instead of converting them to YUV
  // and losing colour detail.
  pic.use_argb = 1;
  pic.width = static_cast<int>(rgb.width);
  pic.height = static_cast<int>(rgb.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool alpha = rgb.layout == PixelLayout::Rgba8;
  const int stride = static_cast<int>(rgb.width * (alpha ? 4 : 3));
  const int imported = alpha ? WebPPictureImportRGBA(&pic, rgb.u8.data(), stride)
                             : WebPPictureImportRGB(&pic, rgb.u8.data(), stride);
  // A failed import skips the encoder, and both kinds of failure share the error path below.
  const int ok = imported && WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return std::unexpected(fmt::format("webp encode error {}", code));
  }
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const DecodedImage& picture,
                                                                  int quality) {
  DecodedImage scratch;
  return encode_rgb_jpeg(encodable(picture, false, scratch), quality);
}

}  // namespace zeph_core::preview
