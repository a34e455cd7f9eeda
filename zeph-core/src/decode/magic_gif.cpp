// GIF through giflib's record API: only the first frame is decoded, composited on the
// logical screen (transparent outside the frame).
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

struct Source {
  Bytes bytes;
  std::size_t pos = 0;
};

// giflib calls this for its input and finds the Source in UserData, where DGifOpen put it. The
// count is cut to the bytes left, so at the end of the data it returns a short count or 0, which
// giflib reports as a read error.
int read_gif(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  std::size_t take =
      std::min<std::size_t>(static_cast<std::size_t>(n), src->bytes.size() - src->pos);
  std::memcpy(out, src->bytes.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

std::string gif_error(int code) {
  // GifErrorString gives null for a code it does not know, and a std::string must not be built
  // from null.
  const char* text = GifErrorString(code);
  return text ? text : "GIF decode failed";
}

}  // namespace

Result decode_gif(Bytes bytes, std::uint64_t limit) {
  Source src{bytes};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, read_gif, &err);
  if (gif == nullptr) return std::unexpected(gif_error(err));
  // Closes the handle on every return below, early errors included. It is declared after src, so
  // it runs while src still exists.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e;
      DGifCloseFile(g, &e);
    }
  } closer{gif};

  // Pixel indices are 0 to 255, so -1 matches none of them until an extension names a transparent
  // index.
  int transparent = -1;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("GIF has no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
        return std::unexpected(gif_error(gif->Error));
      // ext[0] is the block length and the data starts at ext[1], whose lowest bit says that a
      // transparent index is present. The block 4, 1, 0, 0, 7 sets transparent to 7.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1))
        transparent = ext[4];
      // The remaining sub-blocks must be read until giflib gives null, or the next
      // DGifGetRecordType would start in the middle of this extension.
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
          return std::unexpected(gif_error(gif->Error));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    // A colour map of the frame's own takes precedence over the one for the whole screen.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::unexpected(std::string("GIF has no colour map"));
    auto fw = static_cast<std::uint32_t>(d.Width), fh = static_cast<std::uint32_t>(d.Height);
    std::uint32_t sw = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : fw;
    std::uint32_t sh = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : fh;
    if (sw == 0 || sh == 0) return std::unexpected(std::string("GIF has zero size"));
    if (auto ok = check_alloc(sw, sh, 4, limit); !ok) return std::unexpected(ok.error());

    DecodedImage img = make_image(sw, sh, PixelLayout::Rgba8);
    std::vector<GifPixelType> line(fw);
    // Places one frame row on the screen and clips what lies outside it. With Left 2, fx 3, y 1
    // and a screen 10 wide, the pixel starts at byte (10 + 5) * 4 = 60. Skipped pixels keep the
    // value make_image gave them.
    auto put_row = [&](std::uint32_t fy) {
      std::uint64_t y = std::uint64_t(d.Top) + fy;
      if (y >= sh) return;
      for (std::uint32_t fx = 0; fx < fw; ++fx) {
        std::uint64_t x = std::uint64_t(d.Left) + fx;
        if (x >= sw) break;
        int idx = line[fx];
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* p = img.u8.data() + (y * sw + x) * 4;
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        p[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For 10 rows the order is 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static constexpr std::uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR)
            return std::unexpected(gif_error(gif->Error));
          put_row(y);
        }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) {
        if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR)
          return std::unexpected(gif_error(gif->Error));
        put_row(y);
      }
    }
    return img;
  }
}

}  // namespace zeph_core::decode::formats
