// Synthetic pictures and their encodings, for tests that need image files (tests only).
//
//   auto pic = zeph_testing::gradient(64, 48);                 // 8-bit RGB
//   dir.write("a.jpg", zeph_testing::encode_jpeg(pic, {.quality = 85}));
//   dir.write("b.png", zeph_testing::encode_png(pic));
//   auto thumb = zeph_testing::encode_jpeg(zeph_testing::disc(16, 12));
//   dir.write("c.jpg", zeph_testing::with_segment(zeph_testing::encode_jpeg(pic),
//                                                  zeph_testing::exif_app1(thumb)));
//
// Encoders abort the test (throw std::runtime_error) when the library refuses; encoders
// that may be missing from the installed library (HEIC, AVIF) return nothing instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <avif/avif.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

// x265 keeps one allocation for the life of the process; without this, every test program
// that encodes a HEIC fails LeakSanitizer at exit. libnuma does the same with the CPU mask it
// reads when oneTBB asks for the machine's layout, which happens only on some machines.
extern "C" inline __attribute__((used, visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libnuma.so\n";
}

namespace zeph_testing {

// An 8-bit picture with 1 (gray), 2 (gray+alpha), 3 (RGB) or 4 (RGBA) interleaved channels.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;
  std::vector<std::uint8_t> pixels;

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (std::size_t{y} * width + x) * channels;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * channels;
  }
};

inline Picture blank(std::uint32_t w, std::uint32_t h, unsigned channels = 3) {
  return Picture{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels)};
}

// Red rises left to right, green top to bottom, blue is their mean; alpha (if any) opaque.
inline Picture gradient(std::uint32_t w, std::uint32_t h, unsigned channels = 3) {
  Picture p = blank(w, h, channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto r = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      auto g = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
      auto b = static_cast<std::uint8_t>((r + g) / 2);
      std::uint8_t* px = p.at(x, y);
      if (channels <= 2) {
        px[0] = b;
      } else {
        px[0] = r, px[1] = g, px[2] = b;
      }
      if (channels == 2 || channels == 4) px[channels - 1] = 255;
    }
  return p;
}

// The red and green of gradient() under a blue checker of 12 x 9 cells: edges that a
// shifted, cropped or wrongly scaled decode would move.
inline Picture tiles(std::uint32_t w, std::uint32_t h) {
  Picture p = gradient(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.at(x, y)[2] = ((x * 12 / w + y * 9 / h) % 2) ? 220 : 30;
  return p;
}

// Smooth gradients with seeded noise, so an encoded file has a camera-like size.
inline Picture photo_like(std::uint32_t w, std::uint32_t h) {
  auto pic = gradient(w, h);
  std::mt19937 rng(12345);
  for (auto& v : pic.pixels)
    v = static_cast<std::uint8_t>(std::clamp<int>(v + static_cast<int>(rng() % 33) - 16, 0, 255));
  return pic;
}

// Black and white squares of `cell` pixels, white first.
inline Picture checkerboard(std::uint32_t w, std::uint32_t h, std::uint32_t cell = 8,
                            unsigned channels = 3) {
  Picture p = blank(w, h, channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = ((x / cell + y / cell) % 2 == 0) ? 255 : 0;
      std::uint8_t* px = p.at(x, y);
      for (unsigned c = 0; c < channels; ++c) px[c] = v;
      if (channels == 2 || channels == 4) px[channels - 1] = 255;
    }
  return p;
}

// A filled disc of `colour` centred on a black background (radius: 40% of the short side).
inline Picture disc(std::uint32_t w, std::uint32_t h,
                    std::vector<std::uint8_t> colour = {255, 255, 255}, unsigned channels = 3) {
  Picture p = blank(w, h, channels);
  double cx = w / 2.0, cy = h / 2.0, r = 0.4 * std::min(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      bool in = dx * dx + dy * dy <= r * r;
      std::uint8_t* px = p.at(x, y);
      for (unsigned c = 0; c < channels; ++c) px[c] = in ? colour[c % colour.size()] : 0;
      if (channels == 2 || channels == 4) px[channels - 1] = 255;
    }
  return p;
}

// A picture of one colour (channels = colour's size).
inline Picture solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> colour) {
  Picture p = blank(w, h, static_cast<unsigned>(colour.size()));
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = colour[i % colour.size()];
  return p;
}

struct JpegEncoding {
  int quality = 90;
  bool progressive = false;
  bool cmyk = false;        // written as Adobe (inverted) CMYK, as print tools do
  bool many_scans = false;  // progressive with 190 scans (RGB pictures only)
};

// Gray (1 channel) or RGB (3 channels) pictures to a baseline or progressive JPEG.
inline std::string encode_jpeg(const Picture& pic, JpegEncoding opt = {}) {
  if (pic.channels != 1 && pic.channels != 3)
    throw std::runtime_error("encode_jpeg: 1 or 3 channels");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = pic.width;
  c.image_height = pic.height;
  bool cmyk = opt.cmyk && pic.channels == 3;
  c.input_components = cmyk ? 4 : static_cast<int>(pic.channels);
  c.in_color_space = cmyk ? JCS_CMYK : pic.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, opt.quality, TRUE);
  std::vector<jpeg_scan_info> scans;
  if (opt.many_scans && c.num_components == 3) {
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int comp = 0; comp < 3; ++comp)
      for (int k = 1; k < 64; ++k) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  } else if (opt.progressive) {
    jpeg_simple_progression(&c);
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{pic.width} * 4);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src = pic.at(0, c.next_scanline);
    JSAMPROW r = const_cast<JSAMPROW>(src);
    if (cmyk) {
      for (std::uint32_t x = 0; x < pic.width; ++x) {
        int R = src[x * 3], G = src[x * 3 + 1], B = src[x * 3 + 2];
        int k = 255 - std::max({R, G, B});
        auto ink = [&](int v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
        // Adobe CMYK stores 255 - ink.
        row[x * 4] = static_cast<std::uint8_t>(255 - ink(R));
        row[x * 4 + 1] = static_cast<std::uint8_t>(255 - ink(G));
        row[x * 4 + 2] = static_cast<std::uint8_t>(255 - ink(B));
        row[x * 4 + 3] = static_cast<std::uint8_t>(255 - k);
      }
      r = row.data();
    }
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

namespace detail {
inline void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<std::string*>(png_get_io_ptr(png));
  s->append(reinterpret_cast<const char*>(data), n);
}
inline void png_flush(png_structp) {}

inline std::string encode_png_rows(std::uint32_t w, std::uint32_t h, unsigned channels, int depth,
                                   const std::uint8_t* big_endian_rows) {
  static constexpr int kColor[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("encode_png failed");
  }
  png_set_write_fn(png, &out, png_append, png_flush);
  png_set_IHDR(png, info, w, h, depth, kColor[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::size_t stride = std::size_t{w} * channels * (depth / 8);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(big_endian_rows + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
}  // namespace detail

// An 8-bit PNG with the picture's channels.
inline std::string encode_png(const Picture& pic) {
  return detail::encode_png_rows(pic.width, pic.height, pic.channels, 8, pic.pixels.data());
}

// A 16-bit PNG: `samples` holds width x height x channels values.
inline std::string encode_png16(std::uint32_t w, std::uint32_t h, unsigned channels,
                                const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> be(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    be[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
    be[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
  }
  return detail::encode_png_rows(w, h, channels, 16, be.data());
}

// A lossless WebP of an RGB or RGBA picture.
inline std::string encode_webp(const Picture& pic) {
  std::uint8_t* out = nullptr;
  int stride = static_cast<int>(pic.width * pic.channels);
  std::size_t n = pic.channels == 4
                      ? WebPEncodeLosslessRGBA(pic.pixels.data(), static_cast<int>(pic.width),
                                               static_cast<int>(pic.height), stride, &out)
                      : WebPEncodeLosslessRGB(pic.pixels.data(), static_cast<int>(pic.width),
                                              static_cast<int>(pic.height), stride, &out);
  if (n == 0) throw std::runtime_error("encode_webp failed");
  std::string bytes(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return bytes;
}

namespace detail {
struct TiffSink {
  std::string data;
  toff_t pos = 0;
};
inline tmsize_t tiff_read(thandle_t, void*, tmsize_t) {
  return 0;
}
inline tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffSink*>(h);
  if (s->data.size() < s->pos + n) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, buf, static_cast<std::size_t>(n));
  s->pos += n;
  return n;
}
inline toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSink*>(h);
  s->pos = (whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0) + off;
  return s->pos;
}
inline int tiff_close(thandle_t) {
  return 0;
}
inline toff_t tiff_size(thandle_t h) {
  return static_cast<TiffSink*>(h)->data.size();
}
}  // namespace detail

// An uncompressed 8-bit TIFF of the picture. With `dng`, IFD0 also carries a DNG version,
// which makes it the smallest file a raw reader takes for a DNG (its picture is IFD0's).
// `orientation` other than 1 is written as IFD0's Orientation tag.
inline std::string encode_tiff(const Picture& pic, bool dng = false,
                               std::uint16_t orientation = 1) {
  detail::TiffSink sink;
  TIFF* t =
      TIFFClientOpen("fixture", "w", &sink, detail::tiff_read, detail::tiff_write,
                     detail::tiff_seek, detail::tiff_close, detail::tiff_size, nullptr, nullptr);
  if (t == nullptr) throw std::runtime_error("encode_tiff failed");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pic.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, pic.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, pic.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               pic.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, pic.height);
  if (orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (pic.channels == 2 || pic.channels == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (dng) {
    static const std::uint8_t kVersion[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  }
  for (std::uint32_t y = 0; y < pic.height; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(pic.at(0, y)), y, 0);
  TIFFClose(t);
  return sink.data;
}

struct ExifLayout {
  bool big_endian = false;        // "MM" instead of "II"
  bool with_length_tag = true;    // IFD1 tag 514
  std::int64_t length_delta = 0;  // added to the thumbnail length written in tag 514
  std::uint16_t orientation = 1;  // IFD0's Orientation tag
};

// An EXIF TIFF block: IFD0 with one entry, IFD1 pointing at `thumbnail`, then the thumbnail.
inline std::string exif_tiff_block(const std::string& thumbnail, ExifLayout layout = {}) {
  std::string b;
  auto u16 = [&](std::uint32_t v) {
    if (layout.big_endian)
      b.push_back(static_cast<char>(v >> 8)), b.push_back(static_cast<char>(v));
    else
      b.push_back(static_cast<char>(v)), b.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    if (layout.big_endian) {
      u16(v >> 16), u16(v & 0xffff);
    } else {
      u16(v & 0xffff), u16(v >> 16);
    }
  };
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                   std::uint32_t value) {
    u16(tag), u16(type), u32(count);
    if (type == 3) {  // SHORT: value in the first two bytes
      u16(value), u16(0);
    } else {
      u32(value);
    }
  };
  b += layout.big_endian ? "MM" : "II";
  u16(42);
  u32(8);
  // IFD0 at 8: one entry (Orientation), link to IFD1.
  const std::uint32_t ifd1 = 8 + 2 + 12 + 4;
  u16(1);
  entry(274, 3, 1, layout.orientation);
  u32(ifd1);
  // IFD1: Compression, offset, length; link 0.
  const std::uint32_t entries = layout.with_length_tag ? 3 : 2;
  const std::uint32_t data = ifd1 + 2 + 12 * entries + 4;
  u16(entries);
  entry(259, 3, 1, 6);
  entry(513, 4, 1, data);
  if (layout.with_length_tag)
    entry(514, 4, 1,
          static_cast<std::uint32_t>(static_cast<std::int64_t>(thumbnail.size()) +
                                     layout.length_delta));
  u32(0);
  b += thumbnail;
  return b;
}

// An APP1 segment (FF E1, length, "Exif" 00 00, TIFF block).
inline std::string exif_app1(const std::string& thumbnail, ExifLayout layout = {}) {
  std::string body = std::string("Exif\0\0", 6) + exif_tiff_block(thumbnail, layout);
  std::size_t len = body.size() + 2;
  if (len > 0xffff) throw std::runtime_error("exif_app1: thumbnail too large");
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xff) +
         body;
}

// An APP1 segment holding an XMP packet (to place before the EXIF one).
inline std::string xmp_app1(const std::string& packet = "<x:xmpmeta/>") {
  std::string body = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  std::size_t len = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xff) +
         body;
}

// The JPEG with `segment` inserted right after its FF D8.
inline std::string with_segment(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// A HEIC (x265) of an RGB picture, with a thumbnail item fitting `thumb_box` when that is
// above 0; nothing when the library has no HEVC encoder.
inline std::optional<std::string> encode_heic(const Picture& pic, int quality = 80,
                                              int thumb_box = 0) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return std::nullopt;
  }
  heif_encoder_set_lossy_quality(enc, quality);
  heif_image* img = nullptr;
  heif_image_create(static_cast<int>(pic.width), static_cast<int>(pic.height), heif_colorspace_RGB,
                    heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, static_cast<int>(pic.width),
                       static_cast<int>(pic.height), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x)
      for (int c = 0; c < 3; ++c)
        plane[y * stride + x * 3 + c] = pic.at(x, y)[pic.channels >= 3 ? c : 0];
  heif_image_handle* handle = nullptr;
  heif_error e = heif_context_encode_image(ctx, img, enc, nullptr, &handle);
  if (e.code == heif_error_Ok && thumb_box > 0)
    e = heif_context_encode_thumbnail(ctx, img, handle, enc, nullptr, thumb_box, nullptr);
  heif_image_handle_release(handle);
  heif_encoder_release(enc);
  heif_image_release(img);
  std::optional<std::string> out;
  if (e.code == heif_error_Ok) {
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                         static_cast<std::string*>(user)->append(static_cast<const char*>(data),
                                                                 size);
                         return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    std::string bytes;
    if (heif_context_write(ctx, &writer, &bytes).code == heif_error_Ok) out = std::move(bytes);
  }
  heif_context_free(ctx);
  return out;
}

// An AVIF of an RGB(A) picture, or nothing when the library has no AV1 encoder. The file can
// ask for its picture to be shown rotated (irot: anticlockwise quarter turns), then mirrored
// (imir mode 0: top and bottom exchanged, 1: left and right).
inline std::optional<std::string> encode_avif(const Picture& pic,
                                              std::optional<std::uint8_t> quarter_turns = {},
                                              std::optional<std::uint8_t> mirror_mode = {}) {
  if (avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_ENCODE) == nullptr)
    return std::nullopt;
  avifImage* img = avifImageCreate(pic.width, pic.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, img);
  rgb.format = pic.channels == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  std::vector<std::uint8_t> px = pic.pixels;
  rgb.pixels = px.data();
  rgb.rowBytes = pic.width * pic.channels;
  if (quarter_turns) {
    img->transformFlags |= AVIF_TRANSFORM_IROT;
    img->irot.angle = *quarter_turns;
  }
  if (mirror_mode) {
    img->transformFlags |= AVIF_TRANSFORM_IMIR;
    img->imir.mode = *mirror_mode;
  }
  std::optional<std::string> out;
  if (avifImageRGBToYUV(img, &rgb) == AVIF_RESULT_OK) {
    avifEncoder* enc = avifEncoderCreate();
    enc->speed = AVIF_SPEED_FASTEST;
    avifRWData data = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(enc, img, &data) == AVIF_RESULT_OK)
      out = std::string(reinterpret_cast<const char*>(data.data), data.size);
    avifRWDataFree(&data);
    avifEncoderDestroy(enc);
  }
  avifImageDestroy(img);
  return out;
}

}  // namespace zeph_testing
