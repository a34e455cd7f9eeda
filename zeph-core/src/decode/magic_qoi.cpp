// QOI, own small decoder (the format's reference algorithm), as 8-bit RGB or RGBA.
#include <cstring>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

Result decode_qoi(Bytes b, std::uint64_t limit) {
  if (b.size() < 14) return std::unexpected(std::string("QOI header truncated"));
  // The fixed header is 14 bytes: width at 4, height at 8, channel count at 12, pixel data from
  // 14.
  std::uint32_t w = be32(b.data() + 4), h = be32(b.data() + 8);
  unsigned ch = b[12];
  if (w == 0 || h == 0) return std::unexpected(std::string("QOI has zero size"));
  if (ch != 3 && ch != 4) return std::unexpected(std::string("QOI channel count invalid"));
  if (auto ok = check_alloc(w, h, ch, limit); !ok) return std::unexpected(ok.error());
  DecodedImage img = make_image(w, h, ch == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);

  // The table of seen pixels and the previous pixel must start with the values the encoder
  // assumes: all zero, and opaque black.
  std::uint8_t index[64][4];
  std::memset(index, 0, sizeof index);
  std::uint8_t px[4] = {0, 0, 0, 255};
  std::size_t p = 14, run = 0;
  const std::size_t pixels = std::size_t{w} * h;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (p >= b.size()) return std::unexpected(std::string("QOI pixel data truncated"));
      std::uint8_t op = b[p++];
      // The two full-byte tags must be tested first, since their top bits are also those of a run.
      // The three-byte form keeps the previous alpha.
      if (op == 0xFE || op == 0xFF) {
        std::size_t n = op == 0xFE ? 3 : 4;
        if (b.size() - p < n) return std::unexpected(std::string("QOI pixel data truncated"));
        std::memcpy(px, b.data() + p, n);
        p += n;
      } else if ((op & 0xC0) == 0x00) {
        std::memcpy(px, index[op], 4);
      } else if ((op & 0xC0) == 0x40) {
        // Each two-bit difference has a bias of 2 and wraps at 256, so a field of 1 turns 0 into
        // 255.
        px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
      } else if ((op & 0xC0) == 0x80) {
        if (p >= b.size()) return std::unexpected(std::string("QOI pixel data truncated"));
        std::uint8_t b2 = b[p++];
        // Red and blue are stored relative to the green change. With op 0xA5 and b2 0x9A, green
        // changes by 5, red by 5 - 8 + 9 = 6 and blue by 5 - 8 + 10 = 7.
        int vg = (op & 0x3F) - 32;
        px[0] = static_cast<std::uint8_t>(px[0] + vg - 8 + ((b2 >> 4) & 0x0F));
        px[1] = static_cast<std::uint8_t>(px[1] + vg);
        px[2] = static_cast<std::uint8_t>(px[2] + vg - 8 + (b2 & 0x0F));
      } else {
        // The current pixel is the first of the run, so 0xC4 gives five equal pixels: this one and
        // 4 more.
        run = op & 0x3F;
      }
      // Every chunk stores its pixel here, or later index chunks would fetch the wrong colour.
      // Opaque black goes to slot 2805 % 64 = 53.
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
    }
    std::memcpy(img.u8.data() + i * ch, px, ch);
  }
  return img;
}

}  // namespace zeph_core::decode::formats
