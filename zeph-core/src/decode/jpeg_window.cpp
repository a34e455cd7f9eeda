/*
 * Decodes one rectangle of a JPEG's brightness as a gray picture without keeping the rest. The
 * caller gives the rectangle as the picture is seen, after its orientation is applied;
 * decode_jpeg_window_luma looks up that orientation and allocates the pixels, decode_region maps
 * the rectangle to the stored picture and reads those rows, and turn_picture turns the result
 * upright. Errors inside libjpeg jump back to decode_region's setjmp and leave it as text, an
 * empty text meaning success.
 */
#include "decode/jpeg_window.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "decode/file_bytes.h"
#include "decode/orient.h"
#include "decode/sniff.h"

namespace zeph_core::decode {
namespace {

using exif::Orientation;

// The progressive scans a picture may have, as for the other JPEG paths.
constexpr int kMaxScans = 100;

// `pub` must stay the first member: libjpeg hands the callbacks a pointer to it, which they cast
// back to Errors.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char own_text[128];
  bool ran_out;  // the data ended early: libjpeg fills the rest with grey
};

// libjpeg requires that this does not return, and its default handler would end the process.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

// Silences libjpeg, which would print its messages to stderr.
void output_message(j_common_ptr) {}

// Negative levels are warnings. Running out of data is one of them, not an error, so it has to be
// noted here; other warnings are let pass.
void emit_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
    reinterpret_cast<Errors*>(cinfo->err)->ran_out = true;
}

// The text is copied into Errors, which outlives the jump, and is cut to 127 characters if longer.
[[noreturn]] void fail_with(j_common_ptr cinfo, const char* text) {
  auto* err = reinterpret_cast<Errors*>(cinfo->err);
  std::snprintf(err->own_text, sizeof err->own_text, "%s", text);
  std::longjmp(err->jump, 1);
}

// libjpeg calls this through the progress monitor while it works, so a picture is stopped on
// reaching scan 101 instead of after all its scans have been read.
void check_scans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    fail_with(cinfo, "progressive JPEG has more scans than the limit of 100");
}

// The stored pixel that the seen pixel (x, y) shows; `w` and `h` are the stored sides.
std::pair<std::uint32_t, std::uint32_t> stored_pixel(Orientation o, std::uint32_t w,
                                                     std::uint32_t h, std::uint32_t x,
                                                     std::uint32_t y) noexcept {
  // (x, y) must lie inside the seen picture, or the unsigned subtractions wrap. For a stored 40x30
  // picture under Rotate90, the seen corner (0, 0) shows stored (0, 29), the bottom left.
  switch (o) {
    case Orientation::Normal:
      return {x, y};
    case Orientation::MirrorLeftRight:
      return {w - 1 - x, y};
    case Orientation::Rotate180:
      return {w - 1 - x, h - 1 - y};
    case Orientation::MirrorTopBottom:
      return {x, h - 1 - y};
    case Orientation::Transpose:
      return {y, x};
    case Orientation::Rotate90:
      return {y, h - 1 - x};
    case Orientation::Transverse:
      return {w - 1 - y, h - 1 - x};
    case Orientation::Rotate270:
      return {w - 1 - y, x};
  }
  return {x, y};
}

// Decodes the stored `region` of the picture into `out` (gray, region-sized). All libjpeg
// calls live in this frame; nothing with a destructor is made between setjmp and the last
// call that may jump.
std::string decode_region(std::FILE* file, const PixelRegion& region, exif::Orientation o,
                          PixelRegion& stored, DecodedImage& out) {
  jpeg_decompress_struct cinfo;
  Errors err;
  jpeg_progress_mgr progress;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&progress, 0, sizeof progress);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.output_message = output_message;
  err.pub.emit_message = emit_message;
  // Cleared before a jump can happen, as the handler below reads it to choose between our text and
  // libjpeg's.
  err.own_text[0] = '\0';
  err.ran_out = false;
  std::vector<std::uint8_t> row_buffer;  // made before setjmp: a jump back leaves it whole
  // Changed after setjmp and read after a jump, which gives a defined value only for a volatile
  // local.
  volatile bool created = false;

  if (setjmp(err.jump) != 0) {
    char text[JMSG_LENGTH_MAX];
    if (err.own_text[0] != '\0')
      std::snprintf(text, sizeof text, "%s", err.own_text);
    else
      (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
    if (created) jpeg_destroy_decompress(&cinfo);
    return text[0] != '\0' ? std::string(text) : std::string("decoder error");
  }
  jpeg_create_decompress(&cinfo);
  created = true;
  cinfo.mem->max_memory_to_use = 512L << 20;
  progress.progress_monitor = check_scans;
  cinfo.progress = &progress;
  jpeg_stdio_src(&cinfo, file);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "no JPEG header");
  const std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
  if (w == 0 || h == 0 || exceeds_pixel_limit(w, h))
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "picture size out of range");
  // Both keep brightness as a component of its own, which gray output can take directly.
  if (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_GRAYSCALE)
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "neither YCbCr nor grey");
  const bool swap = exif::swaps_sides(o);
  const std::uint64_t seen_w = swap ? h : w, seen_h = swap ? w : h;
  // The sums are made in 64 bits, so a large x plus width cannot wrap round to a small number. The
  // check has to precede stored_region, which relies on both corners being inside the picture.
  if (region.width == 0 || region.height == 0 || region.x + std::uint64_t{region.width} > seen_w ||
      region.y + std::uint64_t{region.height} > seen_h)
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "region outside the picture");
  stored = stored_region(region, w, h, o);

  cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.scale_num = cinfo.scale_denom = 1;
  jpeg_start_decompress(&cinfo);
  JDIMENSION x0 = stored.x, columns = stored.width;
  // Must come between the start and the first row read. It moves x0 left to a block edge: a region
  // at 100, 50 wide, starts at 96, so 54 columns are decoded and `skip` below is 4.
  jpeg_crop_scanline(&cinfo, &x0, &columns);  // widened to whole blocks
  // Sized after the crop, which updates output_width; gray takes one byte a pixel.
  row_buffer.resize(std::size_t{cinfo.output_width});
  if (stored.y > 0 && jpeg_skip_scanlines(&cinfo, stored.y) != stored.y)
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "the data ends before the region");
  std::uint8_t* const dst = out.u8.data();
  const std::size_t skip = stored.x - x0;
  for (std::uint32_t r = 0; r < stored.height; ++r) {
    JSAMPROW row = row_buffer.data();
    // On a truncated file libjpeg still reports a row and fills it with gray, so the flag is
    // checked after each row to keep filler out of the result.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || err.ran_out)
      fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "the data ends before the region");
    std::memcpy(dst + std::size_t{r} * stored.width, row_buffer.data() + skip, stored.width);
  }
  // Rows below the region are left unread, and jpeg_finish_decompress would treat that as an
  // error, so the decode is aborted.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

}  // namespace

PixelRegion stored_region(const PixelRegion& seen, std::uint32_t width, std::uint32_t height,
                          exif::Orientation o) noexcept {
  // An empty region has no last pixel; width - 1 would wrap.
  if (seen.width == 0 || seen.height == 0) return {};
  // Two opposite corners are mapped and put in order, since turning can swap them. In a stored
  // 40x30 picture under Rotate90, a seen 10x5 region at (0, 0) has corners at stored (0, 29) and
  // (4, 20), which gives a 5x10 region at (0, 20).
  const auto [ax, ay] = stored_pixel(o, width, height, seen.x, seen.y);
  const auto [bx, by] =
      stored_pixel(o, width, height, seen.x + seen.width - 1, seen.y + seen.height - 1);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) - std::min(ax, bx) + 1,
          std::max(ay, by) - std::min(ay, by) + 1};
}

std::expected<DecodedImage, std::string> decode_jpeg_window_luma(const std::filesystem::path& path,
                                                                 const PixelRegion& region) {
  const std::string prefix = fmt::format("decode(window) failed {}: ", path_text(path));
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::unexpected(prefix + std::strerror(errno));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  const Orientation o = orientation_to_apply(DecodedImage{}, path);
  const bool swap = exif::swaps_sides(o);
  DecodedImage stored_picture;
  // Shaped like the stored region, with sides exchanged for a quarter turn; decode_region writes
  // stored.width by stored.height bytes here and does not resize it.
  stored_picture.width = swap ? region.height : region.width;
  stored_picture.height = swap ? region.width : region.height;
  stored_picture.layout = PixelLayout::Gray8;
  try {
    stored_picture.u8.resize(stored_picture.pixel_count());
  } catch (const std::bad_alloc&) {
    return std::unexpected(prefix + "out of memory");
  }
  PixelRegion stored;
  if (auto failed = decode_region(file, region, o, stored, stored_picture); !failed.empty())
    return std::unexpected(prefix + failed);
  // Turning brings the sides back to region.width by region.height.
  return turn_picture(std::move(stored_picture), o);
}

}  // namespace zeph_core::decode
