// Camera raw through LibRaw: demosaiced at half size into 8-bit RGB, so previews and the
// analysis see a picture rather than the sensor mosaic.
#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "decode/by_extension.h"

namespace zeph_core::decode {

namespace {

// LibRaw's default callbacks print to standard error.
void quiet_data_error(void*, const char*, const int) {}
// A nonzero result would make LibRaw cancel the work.
int quiet_progress(void*, enum LibRaw_progress, int, int) {
  return 0;
}

// A LibRaw object is large, so it lives on the heap. Destroying it also releases what it holds for
// the open file.
std::unique_ptr<LibRaw> quiet_libraw() {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                      LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  raw->set_dataerror_handler(quiet_data_error, nullptr);
  raw->set_progress_handler(quiet_progress, nullptr);
  return raw;
}

}  // namespace

// The LibRaw calls must run in this order, each working on what the one before left in the object.
// Failures reported by LibRaw or thrown come back as false with a message; a finished picture of
// an unsupported shape comes back as true with no message.
std::expected<DecodedImage, RawFailure> decode_raw(const std::filesystem::path& path) {
  try {
    auto raw = quiet_libraw();
    auto& params = raw->imgdata.params;
    params.max_raw_memory_mb = 1024;
    // Each 2 x 2 Bayer cell becomes one pixel, so a 6000 x 4000 frame comes out as about 3000 x
    // 2000.
    params.half_size = 1;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    params.user_qual = 0;

    auto fail = [](int rc) { return std::unexpected(RawFailure{false, libraw_strerror(rc)}); };
    if (int rc = raw->open_file(path.c_str()); rc != LIBRAW_SUCCESS) return fail(rc);
    if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return fail(rc);
    if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) return fail(rc);
    int rc = LIBRAW_SUCCESS;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&rc);
    if (img == nullptr) return fail(rc);
    // LibRaw allocated the picture and must free it. The guard does so on every way out, including
    // an exception while the samples are copied.
    struct Freer {
      libraw_processed_image_t* p;
      ~Freer() { LibRaw::dcraw_clear_mem(p); }
    } freer{img};

    // Widened before multiplying: 65535 * 65535 would not fit in an int.
    const std::size_t pixels = std::size_t{img->width} * img->height;
    // The data_size check keeps the copy below inside LibRaw's buffer.
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || img->width == 0 || img->height == 0 ||
        (img->colors != 1 && img->colors != 3) || img->data_size < pixels * img->colors)
      return std::unexpected(RawFailure{true, {}});
    DecodedImage out;
    out.width = img->width;
    out.height = img->height;
    out.layout = img->colors == 3 ? PixelLayout::Rgb8 : PixelLayout::Gray8;
    out.u8.assign(img->data, img->data + pixels * img->colors);
    out.own_orientation = exif::Orientation::Normal;  // LibRaw turned it by the file's flip
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawFailure{false, libraw_strerror(LIBRAW_UNSUFFICIENT_MEMORY)});
  } catch (const std::exception& e) {
    return std::unexpected(RawFailure{false, e.what()});
  }
}

// Only opens the file, without unpacking the sensor data, so the size is neither halved nor turned
// as decode_raw's picture is.
std::optional<HeaderSize> raw_sensor_size(const std::filesystem::path& path) {
  try {
    auto raw = quiet_libraw();
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    const auto& sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0) return std::nullopt;
    return HeaderSize{sizes.width, sizes.height};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zeph_core::decode
