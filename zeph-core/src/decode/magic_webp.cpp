// WebP through libwebp; animated files give their first frame through the demuxer.
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

// Turns the header check's status into the error text for the caller, with a general message for
// codes not listed.
std::string status_text(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP: not enough data";
    default:
      return "WebP decode failed";
  }
}

// Expects w and h to have passed check_alloc with four channels, as decode_webp does before
// calling it.
Result first_frame(Bytes bytes, std::uint32_t w, std::uint32_t h) {
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts))
    return std::unexpected(std::string("WebP: demux init failed"));
  // The colour mode must match the Rgba8 image below, because the frame is copied byte for byte.
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  // This only points at the caller's bytes, which must stay alive as long as the decoder.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (dec == nullptr) return std::unexpected(std::string("WebP: invalid animation"));
  struct Closer {
    WebPAnimDecoder* d;
    ~Closer() { WebPAnimDecoderDelete(d); }
  } closer{dec};
  WebPAnimInfo info;
  // The canvas must have the size already checked, since the copy below takes w * h * 4 bytes from
  // a buffer of the canvas size.
  if (!WebPAnimDecoderGetInfo(dec, &info) || info.canvas_width != w || info.canvas_height != h)
    return std::unexpected(std::string("WebP: invalid animation"));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec, &frame, &timestamp) || frame == nullptr)
    return std::unexpected(std::string("WebP: animation has no frame"));
  DecodedImage img = make_image(w, h, PixelLayout::Rgba8);
  // The frame buffer belongs to the decoder and is gone once closer deletes it, so the pixels are
  // copied before returning.
  std::memcpy(img.u8.data(), frame, img.u8.size());
  return img;
}

}  // namespace

Result decode_webp(Bytes bytes, std::uint64_t limit) {
  WebPBitstreamFeatures f;
  // Reads only the header, so size and format are known before any pixel memory is allocated.
  VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (st != VP8_STATUS_OK) return std::unexpected(status_text(st));
  if (f.width <= 0 || f.height <= 0) return std::unexpected(std::string("WebP has zero size"));
  auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  // An animation counts as four channels even without alpha, because first_frame always produces
  // RGBA.
  unsigned ch = f.has_alpha || f.has_animation ? 4 : 3;
  if (auto ok = check_alloc(w, h, ch, limit); !ok) return std::unexpected(ok.error());
  if (f.has_animation) return first_frame(bytes, w, h);

  DecodedImage img = make_image(w, h, ch == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  // The stride is in bytes: 100 pixels of RGB give 300.
  int stride = static_cast<int>(w * ch);
  // Both calls write straight into the image and return null on failure. They give no status code,
  // so a single message covers every cause.
  std::uint8_t* ok =
      ch == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.u8.data(), img.u8.size(), stride)
              : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.u8.data(), img.u8.size(), stride);
  if (ok == nullptr) return std::unexpected(std::string("WebP: bitstream error"));
  return img;
}

}  // namespace zeph_core::decode::formats
