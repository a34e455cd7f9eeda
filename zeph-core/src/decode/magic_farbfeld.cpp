// farbfeld: "farbfeld", width and height (big-endian 32-bit), then 16-bit big-endian RGBA.
#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

// Reads w * h * 4 samples after the 16-byte header and ignores further bytes; the signature is
// skipped, not compared.
Result decode_farbfeld(Bytes b, std::uint64_t limit) {
  if (b.size() < 16) return std::unexpected(std::string("farbfeld header truncated"));
  std::uint32_t w = be32(b.data() + 8), h = be32(b.data() + 12);
  if (w == 0 || h == 0) return std::unexpected(std::string("farbfeld has zero size"));
  if (auto ok = check_alloc(w, h, 8, limit); !ok) return std::unexpected(ok.error());
  const std::size_t samples = std::size_t{w} * h * 4;
  // Dividing the bytes left avoids doubling samples, and bounds every read in the loop.
  if ((b.size() - 16) / 2 < samples)
    return std::unexpected(std::string("farbfeld pixel data truncated"));
  DecodedImage img = make_image(w, h, PixelLayout::Rgba16);
  const std::uint8_t* p = b.data() + 16;
  // The high byte comes first: 0x12, 0x34 gives 0x1234.
  for (std::size_t i = 0; i < samples; ++i, p += 2)
    img.u16[i] = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  return img;
}

}  // namespace zeph_core::decode::formats
