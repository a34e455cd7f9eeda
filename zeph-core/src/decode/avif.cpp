// AVIF through libavif: our own brand check first, then the primary picture as 8-bit RGBA.
#include <cstring>

#include <avif/avif.h>

#include "decode/by_extension.h"
#include "decode/orient.h"

namespace zeph_core::decode {

// Reads the big-endian size of the leading box, then compares the major brand and each compatible
// brand that lies inside both the box and the buffer.
bool is_avif_file(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  std::uint64_t size = (std::uint64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  std::size_t header = 8;
  if (size == 1) {
    // The 64-bit size makes the header 16 bytes; 24 leaves room for the major brand and the minor
    // version.
    if (b.size() < 24) return false;
    size = 0;
    for (int i = 0; i < 8; ++i) size = size << 8 | b[8 + i];
    header = 16;
  } else if (size == 0) {
    size = b.size();  // the box runs to the end of the file
  }
  if (size < header + 8) return false;
  // A declared size beyond the buffer is cut to it, so the brand loop cannot read past the end.
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size()));
  auto brand_ok = [&](std::size_t at) {
    return std::memcmp(b.data() + at, "avif", 4) == 0 ||
           std::memcmp(b.data() + at, "avio", 4) == 0 || std::memcmp(b.data() + at, "avis", 4) == 0;
  };
  if (brand_ok(header)) return true;  // major brand
  // Skips the major brand and the minor version: with an 8-byte header the list starts at 16, so a
  // 16-byte box has no compatible brands.
  for (std::size_t at = header + 8; at + 4 <= end; at += 4)
    if (brand_ok(at)) return true;
  return false;
}

std::expected<DecodedImage, std::string> decode_avif(std::span<const std::uint8_t> bytes) {
  avifDecoder* dec = avifDecoderCreate();
  if (dec == nullptr) return std::unexpected(std::string("out of memory"));
  struct Closer {
    avifDecoder* d;
    ~Closer() { avifDecoderDestroy(d); }
  } closer{dec};
  dec->maxThreads = 1;
  // The decoder reads from the caller's bytes, which must stay valid until it is destroyed.
  avifResult r = avifDecoderSetIOMemory(dec, bytes.data(), bytes.size());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec);
  if (r == AVIF_RESULT_OK) r = avifDecoderNextImage(dec);
  if (r != AVIF_RESULT_OK) {
    // The message is copied into a string before closer destroys the decoder that holds the
    // diagnostics.
    std::string text = avifResultToString(r);
    if (dec->diag.error[0] != '\0') text += std::string(": ") + dec->diag.error;
    return std::unexpected(text);
  }
  const avifImage* img = dec->image;
  if (img->width == 0 || img->height == 0) return std::unexpected(std::string("AVIF 尺寸無效"));

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, img);
  // Format and depth determine the buffer size, so they are set before the pixels are allocated.
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  avifRGBImageAllocatePixels(&rgb);
  struct Pixels {
    avifRGBImage* p;
    ~Pixels() { avifRGBImageFreePixels(p); }
  } pixels{&rgb};
  const std::size_t row = std::size_t{img->width} * 4;
  // A failed allocation shows as null pixels and has to be caught before the conversion writes to
  // them.
  if (rgb.pixels == nullptr || avifImageYUVToRGB(img, &rgb) != AVIF_RESULT_OK || rgb.rowBytes < row)
    return std::unexpected(std::string("AVIF 像素緩衝區無效"));

  DecodedImage out;
  out.width = img->width;
  out.height = img->height;
  out.layout = PixelLayout::Rgba8;
  out.u8.resize(row * img->height);
  // Copied row by row because rowBytes may be larger than the packed row.
  for (std::uint32_t y = 0; y < img->height; ++y)
    std::memcpy(out.u8.data() + y * row, rgb.pixels + std::size_t{y} * rgb.rowBytes, row);
  // libavif reports the container's rotation and mirroring without applying them.
  const bool rotated = (img->transformFlags & AVIF_TRANSFORM_IROT) != 0;
  const bool mirrored = (img->transformFlags & AVIF_TRANSFORM_IMIR) != 0;
  // The pixels stay as stored and only the orientation is recorded. A missing mirror is passed as
  // nullopt because mode 0 is itself a valid mirror axis.
  out.own_orientation = orientation_of_transforms(
      rotated ? img->irot.angle : 0,
      mirrored ? std::optional<std::uint8_t>(img->imir.mode) : std::nullopt);
  return out;
}

}  // namespace zeph_core::decode
