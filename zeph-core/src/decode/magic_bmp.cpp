// BMP and ICO, own small decoder: uncompressed and bit-field pictures of 1 to 32 bits per
// pixel (no RLE); ICO picks its largest entry, PNG or DIB.
#include <algorithm>
#include <bit>
#include <vector>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

// One colour channel of a packed pixel: where its bits lie and the largest value they hold. A zero
// mask means the channel is absent, and max is then 0 too.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;
  std::uint8_t get(std::uint32_t px) const noexcept {
    // Also keeps the division below from dividing by zero.
    if (mask == 0) return 0;
    std::uint64_t v = (px & mask) >> shift;
    // Adding half of max rounds to the nearest: 16 of 31 gives (4080 + 15) / 31 = 132, where plain
    // division would give 131.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

Channel channel(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // Returns before the shift, because a zero mask has 32 trailing zeros and shifting 32 bits by 32
  // is undefined.
  if (mask == 0) return c;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  // For mask 0x03e0 the shift is 5 and five bits are set, so max is 31. The 64-bit one allows a
  // mask of all 32 bits.
  c.max = (std::uint64_t{1} << std::popcount(mask >> c.shift)) - 1;
  return c;
}

}  // namespace

// All offsets count from the info header. The steps depend on each other: masks move the end of
// the header, the palette starts there, and an ICO's pixels start after the palette, replacing the
// pixel_offset passed in.
Result decode_dib(Bytes dib, std::size_t pixel_offset, bool in_ico, std::uint64_t limit) {
  if (dib.size() < 12) return std::unexpected(std::string("BMP header truncated"));
  std::uint32_t header = le32(dib.data());
  std::int64_t w, h;
  unsigned bpp, compression = 0;
  std::uint32_t colors_used = 0;
  std::size_t palette_entry = 4;
  // The 12-byte header has 16-bit sides and 3-byte palette entries; the longer ones have 32-bit
  // sides and 4-byte entries.
  if (header == 12) {
    w = le16(dib.data() + 4);
    h = static_cast<std::int16_t>(le16(dib.data() + 6));
    bpp = le16(dib.data() + 10);
    palette_entry = 3;
  } else if (header >= 40 && header <= dib.size()) {
    w = static_cast<std::int32_t>(le32(dib.data() + 4));
    h = static_cast<std::int32_t>(le32(dib.data() + 8));
    bpp = le16(dib.data() + 14);
    compression = le32(dib.data() + 16);
    colors_used = le32(dib.data() + 32);
  } else {
    return std::unexpected(std::string("unsupported BMP header"));
  }
  if (compression != 0 && compression != 3 && compression != 6)
    return std::unexpected("unsupported BMP compression " + std::to_string(compression));
  bool top_down = h < 0;
  // h is 64 bits wide, so even the lowest 32-bit height can be negated.
  if (top_down) h = -h;
  // A 32-row icon declares 64. Halving comes before the size check so that a declared height of 1
  // becomes 0 and is refused.
  if (in_ico) h /= 2;
  if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff)
    return std::unexpected(std::string("BMP has an invalid size"));
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return std::unexpected("unsupported BMP bit depth " + std::to_string(bpp));
  if (auto ok = check_alloc(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 4, limit);
      !ok)
    return std::unexpected(ok.error());

  // Bit fields: inside a V2+ header, or following a 40-byte one.
  std::size_t after_header = header;
  Channel r = channel(0x00ff0000), g = channel(0x0000ff00), b = channel(0x000000ff), a;
  // Without masks of their own, 16-bit pixels are read as 5 bits per channel with the top bit
  // unused.
  if (bpp == 16) r = channel(0x7c00), g = channel(0x03e0), b = channel(0x001f);
  bool has_alpha_mask = false;
  if (compression == 3 || compression == 6) {
    // Headers from 52 bytes up contain the masks at offset 40; shorter ones are followed by them.
    // A 40-byte header with three masks thus moves after_header to 52.
    std::size_t at = header >= 52 ? 40 : header;
    std::size_t count = header >= 56 || compression == 6 ? 4 : 3;
    if (dib.size() < at + 4 * count) return std::unexpected(std::string("BMP header truncated"));
    r = channel(le32(dib.data() + at));
    g = channel(le32(dib.data() + at + 4));
    b = channel(le32(dib.data() + at + 8));
    if (count == 4) a = channel(le32(dib.data() + at + 12));
    if (header < 52) after_header = at + 4 * count;
  } else if (header >= 56 && bpp == 32) {
    a = channel(le32(dib.data() + 52));
  }
  has_alpha_mask = a.mask != 0;

  std::vector<std::uint8_t> palette;  // RGB triples
  if (bpp <= 8) {
    // Zero colours used stands for the full palette of the bit depth, 16 entries at 4 bits.
    std::size_t n = colors_used ? colors_used : (1u << bpp);
    n = std::min<std::size_t>(n, 256);
    if (after_header > dib.size() || (dib.size() - after_header) / palette_entry < n)
      return std::unexpected(std::string("BMP palette truncated"));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = dib.data() + after_header + i * palette_entry;
      // Entries are stored blue, green, red; a fourth byte is ignored.
      palette.insert(palette.end(), {p[2], p[1], p[0]});
    }
    if (in_ico) pixel_offset = after_header + n * palette_entry;
  } else if (in_ico) {
    pixel_offset = after_header;
  }

  auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives (120 + 31) / 32 * 4
  // = 16 bytes.
  std::size_t stride = ((std::size_t{uw} * bpp + 31) / 32) * 4;
  std::size_t mask_stride = ((std::size_t{uw} + 31) / 32) * 4;
  // Bounds every row read in the loop below, and keeps the subtraction for the AND mask from
  // wrapping. The stride is at least 4 here because w is positive.
  if (pixel_offset > dib.size() || (dib.size() - pixel_offset) / stride < uh)
    return std::unexpected(std::string("BMP pixel data truncated"));
  // The mask is optional: unless all its rows are present, it is left unused.
  bool and_mask = in_ico && (dib.size() - pixel_offset - stride * uh) / mask_stride >= uh;

  bool rgba = in_ico || (bpp == 32 && has_alpha_mask);
  unsigned ch = rgba ? 4 : 3;
  DecodedImage img = make_image(uw, uh, rgba ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < uh; ++y) {
    std::uint32_t src_y = top_down ? y : uh - 1 - y;
    const std::uint8_t* row = dib.data() + pixel_offset + src_y * stride;
    std::uint8_t* out = img.u8.data() + std::size_t{y} * uw * ch;
    for (std::uint32_t x = 0; x < uw; ++x, out += ch) {
      std::uint8_t alpha = 255;
      if (bpp <= 8) {
        unsigned per_byte = 8 / bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives shift 8 - 4 * 2 = 0,
        // the low half of the byte.
        unsigned shift = 8 - bpp * (x % per_byte + 1);
        unsigned idx = (row[x / per_byte] >> shift) & ((1u << bpp) - 1);
        // A palette may be shorter than the bit depth allows; an index past its end becomes black.
        if (idx * 3 + 2 < palette.size()) {
          out[0] = palette[idx * 3];
          out[1] = palette[idx * 3 + 1];
          out[2] = palette[idx * 3 + 2];
        } else {
          out[0] = out[1] = out[2] = 0;
        }
      } else if (bpp == 24) {
        const std::uint8_t* p = row + std::size_t{x} * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      } else {
        std::uint32_t px =
            bpp == 16 ? le16(row + std::size_t{x} * 2) : le32(row + std::size_t{x} * 4);
        out[0] = r.get(px);
        out[1] = g.get(px);
        out[2] = b.get(px);
        if (a.mask) alpha = a.get(px);
        // The top byte is taken as alpha provisionally; any_alpha decides after the loop whether
        // it stands.
        if (in_ico && bpp == 32 && !a.mask) alpha = static_cast<std::uint8_t>(px >> 24);
      }
      if (alpha != 0) any_alpha = true;
      if (rgba) out[3] = alpha;
    }
  }
  // An ICO picture without alpha of its own takes transparency from its AND mask; one whose
  // alpha is all zero was never meant to be invisible.
  if (in_ico && (bpp < 32 || !any_alpha)) {
    for (std::uint32_t y = 0; y < uh; ++y) {
      std::uint32_t src_y = top_down ? y : uh - 1 - y;
      const std::uint8_t* mrow =
          and_mask ? dib.data() + pixel_offset + stride * uh + src_y * mask_stride : nullptr;
      for (std::uint32_t x = 0; x < uw; ++x) {
        // The highest bit is the leftmost pixel, and a set bit makes it transparent. Without a
        // mask every pixel turns opaque.
        bool clear = mrow && ((mrow[x / 8] >> (7 - x % 8)) & 1);
        img.u8[(std::size_t{y} * uw + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return img;
}

Result decode_bmp(Bytes bytes, std::uint64_t limit) {
  if (bytes.size() < 26) return std::unexpected(std::string("BMP header truncated"));
  std::uint32_t offset = le32(bytes.data() + 10);
  // Keeps offset - 14 from wrapping; decode_dib checks the upper bound.
  if (offset < 14) return std::unexpected(std::string("BMP pixel offset invalid"));
  return decode_dib(bytes.subspan(14), offset - 14, false, limit);
}

Result decode_ico(Bytes bytes, std::uint64_t limit) {
  if (bytes.size() < 6) return std::unexpected(std::string("ICO header truncated"));
  std::size_t count = le16(bytes.data() + 4);
  if (count == 0) return std::unexpected(std::string("ICO has no images"));
  if ((bytes.size() - 6) / 16 < count)
    return std::unexpected(std::string("ICO directory truncated"));
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + i * 16;
    // A side has one byte, in which 0 stands for 256.
    std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, bpp = le16(e + 6);
    // Area decides and depth breaks ties: 32 x 32 scores 262176 at 32 bits and 262152 at 8. The
    // cap at 255 keeps depth out of the area's bits, and among equals the first entry wins.
    std::uint64_t score = (w * h) << 8 | std::min<std::uint64_t>(bpp, 255);
    if (score > best_score) best_score = score, best = i;
  }
  const std::uint8_t* e = bytes.data() + 6 + best * 16;
  std::uint32_t size = le32(e + 8), offset = le32(e + 12);
  // The offset is tested first, so the subtraction cannot wrap.
  if (offset > bytes.size() || size > bytes.size() - offset)
    return std::unexpected(std::string("ICO image data out of bounds"));
  Bytes entry = bytes.subspan(offset, size);
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (entry.size() >= 8 && std::equal(kPng, kPng + 8, entry.begin()))
    return decode_png(entry, limit);
  return decode_dib(entry, 0, true, limit);
}

}  // namespace zeph_core::decode::formats
