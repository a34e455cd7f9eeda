// Photos stored turned, as a camera held on its side writes them, with the EXIF orientation
// tag that says how to turn them back (tests only). The stored picture is made from the EXIF
// standard's own wording of each value (where the stored row 0 and column 0 lie in the picture
// as seen), independently of the code that turns pictures.
//
//   auto jpeg = zeph_testing::tagged_jpeg(seen, Orientation::Rotate90, {.thumbnail_side = 160});
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <webp/mux.h>
#include <zlib.h>

#include "exif/orientation.h"
#include "testing/image_fixtures.h"
#include "testing/photo_folder.h"
#include "testing/tiff_writer.h"

namespace zeph_testing {

using zeph_core::exif::Orientation;

enum class Side { Top, Bottom, Left, Right };

// Where the stored row 0 and column 0 lie in the picture as seen.
inline std::pair<Side, Side> stored_row0_col0(Orientation o) {
  switch (o) {
    case Orientation::Normal:
      return {Side::Top, Side::Left};
    case Orientation::MirrorLeftRight:
      return {Side::Top, Side::Right};
    case Orientation::Rotate180:
      return {Side::Bottom, Side::Right};
    case Orientation::MirrorTopBottom:
      return {Side::Bottom, Side::Left};
    case Orientation::Transpose:
      return {Side::Left, Side::Top};
    case Orientation::Rotate90:
      return {Side::Right, Side::Top};
    case Orientation::Transverse:
      return {Side::Right, Side::Bottom};
    case Orientation::Rotate270:
      return {Side::Left, Side::Bottom};
  }
  return {Side::Top, Side::Left};
}

// Where the stored pixel (column c, row r) of a stored w x h picture is seen.
inline std::pair<std::uint32_t, std::uint32_t> seen_position(Orientation o, std::uint32_t w,
                                                             std::uint32_t h, std::uint32_t c,
                                                             std::uint32_t r) {
  const auto [row0, col0] = stored_row0_col0(o);
  const bool rows_across = row0 == Side::Top || row0 == Side::Bottom;
  const std::uint32_t sw = rows_across ? w : h, sh = rows_across ? h : w;
  if (rows_across) return {col0 == Side::Left ? c : sw - 1 - c, row0 == Side::Top ? r : sh - 1 - r};
  return {row0 == Side::Left ? r : sw - 1 - r, col0 == Side::Top ? c : sh - 1 - c};
}

// The picture a camera stores for `seen` when its tag is `o`.
inline Picture stored_for(const Picture& seen, Orientation o) {
  const bool swap = zeph_core::exif::swaps_sides(o);
  const std::uint32_t w = swap ? seen.height : seen.width, h = swap ? seen.width : seen.height;
  Picture out = blank(w, h, seen.channels);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      const auto [x, y] = seen_position(o, w, h, c, r);
      std::copy_n(seen.at(x, y), seen.channels, out.at(c, r));
    }
  return out;
}

// A picture no turn or mirror maps onto itself: a gradient, a white block near the top left
// corner and a black band along the bottom, their edges on the eighths of the sides.
inline Picture lopsided(std::uint32_t w, std::uint32_t h) {
  Picture p = gradient(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.at(x, y);
      const bool block = x * 8 >= w && x * 2 < w && y * 8 >= h && y * 8 < 3 * h;
      if (block) px[0] = px[1] = px[2] = 255;
      if (y * 8 >= 7 * h) px[0] = px[1] = px[2] = 0;
    }
  return p;
}

struct TaggedJpeg {
  int quality = 92;
  std::uint32_t thumbnail_side = 0;  // an EXIF thumbnail of the stored picture; 0: none
  bool exif_pixel_size = false;      // the stored picture's size in the EXIF directory
};

// The JPEG a camera writes for `seen` with tag `o`: the stored picture, an APP1 whose IFD0
// carries the tag (and, when asked, an EXIF thumbnail stored like the picture, or the stored
// size in the EXIF directory; not both).
inline std::string tagged_jpeg(const Picture& seen, Orientation o, TaggedJpeg opt = {}) {
  const Picture stored = stored_for(seen, o);
  const std::string photo = encode_jpeg(stored, {.quality = opt.quality});
  const auto tag = static_cast<std::uint16_t>(o);
  if (opt.thumbnail_side > 0) {
    const double k =
        static_cast<double>(opt.thumbnail_side) / std::max(stored.width, stored.height);
    const Picture small = photo_detail::shrink(
        stored, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(stored.width * k + 0.5)),
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(stored.height * k + 0.5)));
    return with_segment(photo,
                        exif_app1(encode_jpeg(small, {.quality = 90}), {.orientation = tag}));
  }
  TiffIfd ifd0;
  ifd0.ascii(0x010F, "Tidewright test camera").shorts(zeph_core::exif::kTagOrientation, {tag});
  if (opt.exif_pixel_size) {
    TiffIfd exif;
    exif.longs(0xA002, {stored.width}).longs(0xA003, {stored.height});
    ifd0.sub(0x8769, exif);
  }
  const std::string body = std::string("Exif\0\0", 6) + TiffWriter(false).build({ifd0});
  const std::size_t len = body.size() + 2;
  return with_segment(photo, std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) +
                                 static_cast<char>(len & 0xff) + body);
}

// A TIFF block whose IFD0 holds only the tag.
inline std::string orientation_block(Orientation o) {
  TiffIfd ifd0;
  ifd0.shorts(zeph_core::exif::kTagOrientation, {static_cast<std::uint16_t>(o)});
  return TiffWriter(false).build({ifd0});
}

// A PNG of the stored picture with the tag in an eXIf chunk after IHDR.
inline std::string tagged_png(const Picture& seen, Orientation o) {
  const std::string png = encode_png(stored_for(seen, o));
  const std::string block = orientation_block(o);
  std::string chunk = "eXIf" + block;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::size_t after_ihdr = 8 + 8 + 13 + 4;  // signature, IHDR head, data, CRC
  return png.substr(0, after_ihdr) + be32(static_cast<std::uint32_t>(block.size())) + chunk +
         be32(crc) + png.substr(after_ihdr);
}

// A lossless WebP of the stored picture with the tag in an "EXIF" chunk.
inline std::string tagged_webp(const Picture& seen, Orientation o) {
  const std::string webp = encode_webp(stored_for(seen, o));
  const std::string block = orientation_block(o);
  WebPData image{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  if (mux == nullptr) throw std::runtime_error("tagged_webp: mux failed");
  WebPData chunk{reinterpret_cast<const std::uint8_t*>(block.data()), block.size()};
  WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled{};
  std::string out;
  if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  if (out.empty()) throw std::runtime_error("tagged_webp: assemble failed");
  return out;
}

// A TIFF of the stored picture with the tag in IFD0.
inline std::string tagged_tiff(const Picture& seen, Orientation o) {
  return encode_tiff(stored_for(seen, o), false, static_cast<std::uint16_t>(o));
}

}  // namespace zeph_testing
