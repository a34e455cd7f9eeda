// Radiance HDR (RGBE), own small decoder: flat and run-length scan lines, -Y h +X w layout,
// as 32-bit float RGB.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

// The offset p moves through the header, the resolution line and the scan lines. Each scan line is
// first unpacked to four interleaved bytes per pixel and then converted to three floats.
Result decode_hdr(Bytes b, std::uint64_t limit) {
  std::size_t p = 0;
  bool format_ok = true;
  // Header lines up to the empty line, then the resolution line.
  while (true) {
    std::size_t end = p;
    while (end < b.size() && b[end] != '\n') ++end;
    // A line must end in a newline, so p = end + 1 is at most b.size() and the later b.size() - p
    // cannot wrap.
    if (end >= b.size()) return std::unexpected(std::string("HDR header truncated"));
    std::string line(reinterpret_cast<const char*>(b.data()) + p, end - p);
    p = end + 1;
    if (line.empty()) break;
    // A mismatch is only noted here and refused after the header. A header with no FORMAT line is
    // accepted.
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe") format_ok = false;
  }
  if (!format_ok) return std::unexpected(std::string("unsupported HDR format"));
  std::size_t end = p;
  while (end < b.size() && b[end] != '\n') ++end;
  if (end >= b.size()) return std::unexpected(std::string("HDR header truncated"));
  std::string res(reinterpret_cast<const char*>(b.data()) + p, end - p);
  p = end + 1;
  unsigned long h = 0, w = 0;
  char ys[3] = {0}, xs[3] = {0};
  // The text "-Y 480 +X 640" gives h = 480 and w = 640. The width 2 in %2s leaves room for the
  // terminator in the three-byte arrays.
  if (std::sscanf(res.c_str(), "%2s %lu %2s %lu", ys, &h, xs, &w) != 4 || std::strcmp(ys, "-Y") ||
      std::strcmp(xs, "+X"))
    return std::unexpected(std::string("unsupported HDR orientation"));
  if (w == 0 || h == 0 || w > 0xffffffffu || h > 0xffffffffu)
    return std::unexpected(std::string("HDR has an invalid size"));
  if (auto ok = check_alloc(w, h, 12 + 4, limit); !ok) return std::unexpected(ok.error());

  auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  DecodedImage img = make_image(uw, uh, PixelLayout::RgbF32);
  std::vector<std::uint8_t> line(std::size_t{uw} * 4);
  auto truncated = [] { return std::unexpected(std::string("HDR pixel data truncated")); };
  for (std::uint32_t y = 0; y < uh; ++y) {
    if (b.size() - p < 4) return truncated();
    // A run-length line starts with 2, 2 and the width in big-endian order, so 640 is 2, 2, 2,
    // 128. Anything else is a flat line whose first pixel is these four bytes, so p stays where it
    // is.
    bool rle = uw >= 8 && uw < 32768 && b[p] == 2 && b[p + 1] == 2 && !(b[p + 2] & 0x80) &&
               ((std::uint32_t{b[p + 2]} << 8) | b[p + 3]) == uw;
    if (rle) {
      p += 4;
      // The four components of a run-length line are stored one after the other, each for the
      // whole row, and are interleaved again here.
      for (unsigned c = 0; c < 4; ++c) {
        std::uint32_t x = 0;
        while (x < uw) {
          if (p >= b.size()) return truncated();
          unsigned count = b[p++];
          // A count above 128 is a run, so 131 repeats the next byte 3 times, while 1 to 128 gives
          // that many literal bytes. Zero is refused because x would never advance.
          if (count > 128) {
            count -= 128;
            if (p >= b.size() || count > uw - x)
              return std::unexpected(std::string("HDR run invalid"));
            std::uint8_t v = b[p++];
            for (unsigned k = 0; k < count; ++k) line[(x++) * 4 + c] = v;
          } else {
            if (count == 0 || count > uw - x || b.size() - p < count)
              return std::unexpected(std::string("HDR run invalid"));
            for (unsigned k = 0; k < count; ++k) line[(x++) * 4 + c] = b[p++];
          }
        }
      }
    } else {
      if ((b.size() - p) / 4 < uw) return truncated();
      std::memcpy(line.data(), b.data() + p, line.size());
      p += line.size();
    }
    float* out = img.f32.data() + std::size_t{y} * uw * 3;
    for (std::uint32_t x = 0; x < uw; ++x) {
      const std::uint8_t* e = &line[std::size_t{x} * 4];
      // The exponent has a bias of 128, and 8 more scales the byte mantissa by 1/256. With e[3] =
      // 129 the factor is 1/128, so a mantissa of 128 becomes 1.0. A zero exponent means black.
      float f = e[3] ? std::ldexp(1.0f, int{e[3]} - 136) : 0.0f;
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = e[c] * f;
    }
  }
  return img;
}

}  // namespace zeph_core::decode::formats
