// Whole pictures encoded as PNG, WebP and HEIC with a given EXIF (TIFF) block, as a photo
// program writes them when it converts a camera JPEG (tests and benchmarks only).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "testing/image_fixtures.h"

namespace zeph_testing {

// An RGB PNG with the block in an eXIf chunk.
inline std::string png_picture_with_exif(const Picture& pic, const std::string& tiff) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png_picture_with_exif failed");
  }
  png_set_write_fn(png, &out, detail::png_append, detail::png_flush);
  png_set_IHDR(png, info, pic.width, pic.height, 8,
               pic.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_byte> exif(tiff.begin(), tiff.end());
  if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  png_write_info(png, info);
  const std::size_t stride = std::size_t{pic.width} * pic.channels;
  for (std::uint32_t y = 0; y < pic.height; ++y)
    png_write_row(png, const_cast<png_bytep>(pic.pixels.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A lossy WebP of an RGB picture with the block in an "EXIF" chunk.
inline std::string webp_picture_with_exif(const Picture& pic, const std::string& tiff,
                                          float quality = 90) {
  std::uint8_t* enc = nullptr;
  const std::size_t n =
      WebPEncodeRGB(pic.pixels.data(), static_cast<int>(pic.width), static_cast<int>(pic.height),
                    static_cast<int>(pic.width * 3), quality, &enc);
  if (n == 0) throw std::runtime_error("webp_picture_with_exif failed");
  WebPData image{enc, n};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  WebPFree(enc);
  if (!mux) throw std::runtime_error("webp_picture_with_exif: no mux");
  WebPData chunk{reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()};
  if (!tiff.empty()) WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled{};
  std::string out;
  if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
    out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  if (out.empty()) throw std::runtime_error("webp_picture_with_exif: assembly failed");
  return out;
}

// Whether libheif here can write HEVC (HEIC) files.
inline bool heic_encoder_available() {
  return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

// An HEVC HEIF of an RGB picture (even sides) whose primary image has the block as its
// 'Exif' item. Empty when no HEVC encoder is available.
inline std::string heic_picture_with_exif(const Picture& pic, const std::string& tiff,
                                          int quality = 85) {
  if (!heic_encoder_available()) return {};
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::string out;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
      heif_error_Ok) {
    heif_image* img = nullptr;
    const int w = static_cast<int>(pic.width), h = static_cast<int>(pic.height);
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                  pic.pixels.data() + static_cast<std::size_t>(y) * pic.width * 3,
                  std::size_t{pic.width} * 3);
    heif_encoder_set_lossy_quality(encoder, quality);
    // The fastest preset: these files are written for every run of a benchmark.
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(ctx, img, encoder, nullptr, &handle).code == heif_error_Ok) {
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
    }
    heif_image_release(img);
    heif_encoder_release(encoder);
  }
  heif_context_free(ctx);
  return out;
}

}  // namespace zeph_testing
