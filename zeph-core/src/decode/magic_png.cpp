// PNG through libpng's full API: every bit depth, 16-bit kept, palette and tRNS expanded.
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

// One Reader serves libpng both as error pointer and as read pointer, so the callbacks share it
// with decode_png.
struct Reader {
  Bytes bytes;
  std::size_t pos = 0;
  char error[256] = {0};
};

// libpng requires that an error handler does not return. The message is copied into the Reader
// first, and the jump then lands at the setjmp in decode_png, which reports it.
void on_error(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// libpng expects exactly n bytes or an error. png_error does not return, so the copy runs only
// when enough bytes are left.
void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

}  // namespace

Result decode_png(Bytes bytes, std::uint64_t limit) {
  // Written after setjmp, read after a jump: kept behind a pointer that never changes.
  struct Work {
    Reader reader;
    DecodedImage image;
    std::vector<png_bytep> rows;
    std::string limit_error;
  };
  const auto work = std::make_unique<Work>();
  work->reader.bytes = bytes;

  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &work->reader, on_error, on_warning);
  if (png == nullptr) return std::unexpected(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(std::string("out of memory"));
  }
  // The direct call gives 0, and a jump from on_error comes back here with 1. It must precede the
  // libpng calls below, since any of them may fail by jumping.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(std::string(work->reader.error));
  }
  png_set_read_fn(png, &work->reader, on_read);
  // Lifts libpng's default limits on the sides up to the largest the format allows. Memory use is
  // bounded by check_alloc below instead.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 16u << 20);  // text and ICC chunks
  png_read_info(png, info);

  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info);
  int color = png_get_color_type(png, info);
  // These requests must come before png_read_update_info. Together they bring palette and
  // low-depth gray images to at least 8 bits per sample and turn tRNS into an alpha channel.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // native little-endian samples
  // With this set, png_read_image runs all the passes of an interlaced file itself.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // After the update, info describes the converted rows. A palette image with tRNS reports 4
  // channels of 8 bits here.
  int channels = png_get_channels(png, info);
  int out_depth = png_get_bit_depth(png, info);
  static constexpr PixelLayout k8[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8,
                                       PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Gray16, PixelLayout::GrayAlpha16,
                                        PixelLayout::Rgb16, PixelLayout::Rgba16};
  // This check also keeps channels - 1 inside the two layout tables.
  if (channels < 1 || channels > 4 || (out_depth != 8 && out_depth != 16)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(std::string("unsupported PNG pixel format"));
  }
  if (auto ok = check_alloc(w, h, std::uint64_t(channels) * (out_depth / 8), limit); !ok) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(ok.error());
  }
  // The libpng structs have no owner that frees them, so an allocation failure is caught here to
  // destroy them before returning.
  try {
    work->image = make_image(w, h, out_depth == 16 ? k16[channels - 1] : k8[channels - 1]);
    work->rows.resize(h);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(std::string("out of memory"));
  }
  // The stride is in bytes for both depths: 100 pixels of 16-bit RGB take 100 * 3 * 2 = 600.
  std::size_t stride = std::size_t{w} * channels * (out_depth / 8);
  auto* base =
      out_depth == 16 ? reinterpret_cast<png_bytep>(work->image.u16.data()) : work->image.u8.data();
  // The row pointers point into the image's buffer, so it must not be resized until png_read_image
  // is done.
  for (png_uint_32 y = 0; y < h; ++y) work->rows[y] = base + y * stride;
  png_read_image(png, work->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(work->image);
}

}  // namespace zeph_core::decode::formats
