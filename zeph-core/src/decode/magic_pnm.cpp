// PNM (P1-P6), own small decoder: bitmaps and 8-bit gray and RGB stay 8-bit, larger maximum
// values give 16-bit samples; samples are scaled to the full range.
#include <optional>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

// A forward-only reader for the header and the ASCII samples. Binary samples are addressed
// directly from the final p.
struct Cursor {
  Bytes b;
  std::size_t p = 0;
  bool space(std::uint8_t c) const {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  // A comment is skipped up to its line break, which the next round then takes as white space.
  void skip() {
    while (p < b.size()) {
      if (space(b[p])) {
        ++p;
      } else if (b[p] == '#') {
        while (p < b.size() && b[p] != '\n' && b[p] != '\r') ++p;
      } else {
        break;
      }
    }
  }
  // A decimal number after optional white space and comments; nullopt when absent or huge.
  std::optional<std::uint32_t> number() {
    skip();
    // The 64-bit sum lets the limit be tested after each digit, before anything can wrap.
    std::uint64_t v = 0;
    std::size_t start = p;
    while (p < b.size() && b[p] >= '0' && b[p] <= '9') {
      v = v * 10 + (b[p] - '0');
      if (v > 0xffffffffu) return std::nullopt;
      ++p;
    }
    if (p == start) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
};

}  // namespace

// The caller must pass at least two bytes with a digit from 1 to 6 at index 1. The cursor starts
// behind these two.
Result decode_pnm(Bytes bytes, std::uint64_t limit) {
  Cursor c{bytes, 2};
  char kind = static_cast<char>(bytes[1]);
  bool bitmap = kind == '1' || kind == '4';
  bool ascii = kind <= '3';
  unsigned ch = (kind == '3' || kind == '6') ? 3 : 1;
  auto w = c.number(), h = c.number();
  // Bitmaps have no maximum value in their header, so reading one would consume pixel data.
  std::optional<std::uint32_t> maxval = bitmap ? std::optional<std::uint32_t>(1) : c.number();
  if (!w || !h || !maxval) return std::unexpected(std::string("PNM header invalid"));
  if (*w == 0 || *h == 0) return std::unexpected(std::string("PNM has zero size"));
  if (*maxval == 0 || *maxval > 65535)
    return std::unexpected(std::string("PNM maximum value invalid"));
  bool wide = *maxval > 255;
  if (auto ok = check_alloc(*w, *h, ch * (wide ? 2 : 1), limit); !ok)
    return std::unexpected(ok.error());
  if (!ascii) {
    // Exactly one white space byte ends a binary header. Calling skip() here would also eat pixels
    // whose value happens to be a space or '#'.
    if (c.p >= bytes.size() || !c.space(bytes[c.p]))
      return std::unexpected(std::string("PNM header invalid"));
    ++c.p;
  }
  PixelLayout layout = ch == 3 ? (wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8)
                               : (wide ? PixelLayout::Gray16 : PixelLayout::Gray8);
  // Packed bitmap rows are padded to whole bytes, so 10 pixels take 2 bytes.
  std::size_t row_bytes =
      kind == '4' ? (std::size_t{*w} + 7) / 8 : std::size_t{*w} * ch * (wide ? 2 : 1);
  // Dividing avoids an overflow in row_bytes * h. The divisor is not zero because a zero width was
  // refused above.
  if (!ascii && (bytes.size() - c.p) / row_bytes < *h)
    return std::unexpected(std::string("PNM pixel data truncated"));
  DecodedImage img = make_image(*w, *h, layout);
  const std::size_t n = std::size_t{*w} * *h * ch;
  const std::uint32_t mv = *maxval;
  // Values above the maximum are clamped, and half of mv is added to round to nearest. With mv =
  // 100, 50 becomes (12750 + 50) / 100 = 128. The largest product, 65535 * 65535 plus the
  // rounding, still fits 32 bits.
  auto scale = [&](std::uint32_t v) -> std::uint32_t {
    v = std::min(v, mv);
    return wide ? (v * 65535u + mv / 2) / mv : (v * 255u + mv / 2) / mv;
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    if (ascii) {
      if (kind == '1') {
        // ASCII bitmap digits may stand without gaps, so "0110" is four pixels. number() would
        // read it as one value.
        c.skip();
        if (c.p >= bytes.size() || (bytes[c.p] != '0' && bytes[c.p] != '1'))
          return std::unexpected(std::string("PNM pixel data truncated"));
        v = bytes[c.p++] - '0';
      } else {
        auto num = c.number();
        if (!num) return std::unexpected(std::string("PNM pixel data truncated"));
        v = *num;
      }
    } else if (kind == '4') {
      // The leftmost pixel is the highest bit. With width 10, i = 13 is y = 1, x = 3, which is bit
      // 4 of the third data byte.
      std::size_t y = i / *w, x = i % *w;
      v = (bytes[c.p + y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
    } else if (wide) {
      const std::uint8_t* p = bytes.data() + c.p + i * 2;
      // Two-byte samples are stored high byte first.
      v = (std::uint32_t{p[0]} << 8) | p[1];
    } else {
      v = bytes[c.p + i];
    }
    if (bitmap) v = v ? 0 : 1;  // 1 is black
    if (wide)
      img.u16[i] = static_cast<std::uint16_t>(scale(v));
    else
      img.u8[i] = static_cast<std::uint8_t>(scale(v));
  }
  return img;
}

}  // namespace zeph_core::decode::formats
