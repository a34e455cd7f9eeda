// TIFF through libtiff from memory: first directory, as 8-bit gray, RGB or RGBA. Errors and
// warnings go to per-handle handlers (the global ones print and are process-wide).
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "decode/by_extension.h"
#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

struct Memory {
  Bytes bytes;
  toff_t pos = 0;
  char error[256] = {0};
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (n <= 0 || m->pos >= m->bytes.size()) return 0;
  std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  m->pos = base + off;
  return m->pos;
}
int close_proc(thandle_t) {
  return 0;
}
toff_t size_proc(thandle_t h) {
  return static_cast<Memory*>(h)->bytes.size();
}
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  *base = const_cast<std::uint8_t*>(m->bytes.data());
  *size = m->bytes.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Memory*>(user);
  if (m->error[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::snprintf(m->error, sizeof m->error, "%s%s%s", module ? module : "", module ? ": " : "",
                  text);
  }
  return 1;  // handled: the global handler must not print
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

}  // namespace

Result decode_tiff(Bytes bytes, std::uint64_t limit) {
  Memory mem{bytes};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return std::unexpected(std::string("out of memory"));
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &mem);
  TIFF* tif = TIFFClientOpenExt("memory", "r", &mem, read_proc, write_proc, seek_proc, close_proc,
                                size_proc, map_proc, unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  auto fail = [&](const char* fallback) {
    return std::unexpected(std::string(mem.error[0] ? mem.error : fallback));
  };
  if (tif == nullptr) return fail("cannot read TIFF header");
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};

  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (w == 0 || h == 0) return fail("TIFF has zero size");
  char why[1024] = {0};
  if (!TIFFRGBAImageOK(tif, why))
    return std::unexpected(std::string(why[0] ? why : "unsupported TIFF"));
  if (auto ok = check_alloc(w, h, 4, limit); !ok) return std::unexpected(ok.error());

  bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
              spp - extra_count == 1;
  bool alpha = extra_count > 0;
  PixelLayout layout = alpha ? PixelLayout::Rgba8 : gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  unsigned ch = alpha ? 4 : gray ? 1 : 3;

  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::Rgba8;
  img.u8.resize(std::size_t{w} * h * 4);
  // The raster's 32-bit words hold R, G, B, A in memory order on little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  // Rows as stored: the callers turn the picture by the orientation tag, once it is small.
  // libtiff flips the raster from the file's orientation to the one asked for, and would
  // leave the quarter turns of orientations 5 to 8 undone.
  std::uint16_t stored = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &stored);
  if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(img.u8.data()), stored,
                                 0))
    return fail("TIFF decode failed");
  if (ch != 4) {
    std::uint8_t* d = img.u8.data();
    const std::size_t n = std::size_t{w} * h;
    for (std::size_t i = 0; i < n; ++i)
      for (unsigned c = 0; c < ch; ++c) d[i * ch + c] = d[i * 4 + c];
    img.u8.resize(n * ch);
  }
  img.layout = layout;
  return img;
}

}  // namespace zeph_core::decode::formats

namespace zeph_core::decode {

std::optional<HeaderSize> tiff_first_size(const std::filesystem::path& path) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return std::nullopt;
  // Errors and warnings alike are dropped: a damaged file just has no size.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, formats::on_warning, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, formats::on_warning, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  if (tif == nullptr) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(tif);
  if (w == 0 || h == 0) return std::nullopt;
  return HeaderSize{w, h};
}

}  // namespace zeph_core::decode
