// Small image files carrying a given EXIF (TIFF) block, made with the codec libraries'
// own encoders (tests only). Each returns the file's bytes, empty on failure.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

// libx265 (behind libheif's HEVC encoder) keeps a few small allocations to the end of the
// process, as libnuma does with the CPU mask oneTBB has it read on some machines; they are
// not ours to free.
#define ZEPH_TESTING_LSAN_SUPPRESS_X265                  \
  extern "C" const char* __lsan_default_suppressions() { \
    return "leak:libx265.so\nleak:libnuma.so\n";         \
  }

namespace zeph_testing {

inline const std::string kExifApp1Prefix("Exif\0\0", 6);

// The WebP file with the block added as its "EXIF" chunk (none for an empty block); empty on
// failure.
inline std::string webp_add_exif_chunk(const std::uint8_t* webp, std::size_t size,
                                       const std::string& tiff) {
  WebPData image{webp, size};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  if (!mux) return {};
  WebPData chunk{reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()};
  if (!tiff.empty()) WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled{};
  std::string out;
  if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// Encodes the picture as the context's primary image, gives it the block as its 'Exif' item
// (none for an empty block) and returns the HEIF file; empty on failure.
inline std::string heif_encode_with_exif(heif_context* ctx, heif_image* img, heif_encoder* encoder,
                                         const std::string& tiff) {
  std::string out;
  heif_image_handle* handle = nullptr;
  if (heif_context_encode_image(ctx, img, encoder, nullptr, &handle).code != heif_error_Ok)
    return out;
  if (!tiff.empty())
    heif_context_add_exif_metadata(ctx, handle, tiff.data(), static_cast<int>(tiff.size()));
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, std::size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(handle);
  return out;
}

// An 8x8 grey baseline JPEG with the block in an APP1 "Exif\0\0" segment.
inline std::string jpeg_with_exif(const std::string& tiff) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  if (!tiff.empty()) {
    std::string app1 = kExifApp1Prefix + tiff;
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), mem_size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// A 4x4 grey PNG with the block in an eXIf chunk.
inline std::string png_with_exif(const std::string& tiff) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, 4, 4, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_byte> exif(tiff.begin(), tiff.end());
  if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  png_write_info(png, info);
  png_byte row[4] = {0, 80, 160, 240};
  for (int y = 0; y < 4; ++y) png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A 4x4 lossless WebP with the block in an "EXIF" chunk (extended format).
inline std::string webp_with_exif(const std::string& tiff) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 128);
  std::uint8_t* enc = nullptr;
  std::size_t enc_size = WebPEncodeLosslessRGB(rgb.data(), 4, 4, 12, &enc);
  if (enc_size == 0) return {};
  std::string out = webp_add_exif_chunk(enc, enc_size, tiff);
  WebPFree(enc);
  return out;
}

// A 64x64 HEVC HEIF whose primary image has the block as its 'Exif' item.
inline std::string heif_with_exif(const std::string& tiff) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::string out;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
      heif_error_Ok) {
    heif_image* img = nullptr;
    heif_image_create(64, 64, heif_colorspace_YCbCr, heif_chroma_420, &img);
    heif_image_add_plane(img, heif_channel_Y, 64, 64, 8);
    heif_image_add_plane(img, heif_channel_Cb, 32, 32, 8);
    heif_image_add_plane(img, heif_channel_Cr, 32, 32, 8);
    for (heif_channel ch : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
      int stride = 0;
      std::uint8_t* p = heif_image_get_plane(img, ch, &stride);
      int h = ch == heif_channel_Y ? 64 : 32;
      std::memset(p, 128, static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    }
    heif_encoder_set_lossy_quality(encoder, 50);
    out = heif_encode_with_exif(ctx, img, encoder, tiff);
    heif_image_release(img);
    heif_encoder_release(encoder);
  }
  heif_context_free(ctx);
  return out;
}

}  // namespace zeph_testing
