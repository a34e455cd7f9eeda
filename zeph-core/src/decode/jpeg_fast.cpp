/*
 * Decodes a JPEG, from memory or from a file, to full-size RGB through the shared libjpeg loop,
 * with caps on side length and scan count. decode_jpeg_file reads the bytes and passes them to
 * decode_jpeg_fast, which words each failure stage; both put the same prefix before the reason.
 */
#include "decode/jpeg_fast.h"

#include <chrono>

#include <fmt/format.h>

#include "decode/file_bytes.h"
#include "decode/jpeg_common.h"
#include "log/facade.h"
#include "util/heap.h"

namespace zeph_core::decode {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::decode";

std::string fast_prefix(const std::filesystem::path& path) {
  return fmt::format("decode({}) failed {}: ", kFastDecoderTag, path_text(path));
}
}  // namespace

bool is_jpeg_extension(const std::filesystem::path& path) {
  std::string ext = extension_of(path);
  return ext == "jpg" || ext == "jpeg";
}

std::expected<DecodedImage, std::string> decode_jpeg_fast(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
  auto start = std::chrono::steady_clock::now();
  JpegOptions options;
  // A side of 16384 passes and one of 16385 fails, before any sample buffer is allocated.
  options.max_width = 16384;
  options.max_height = 16384;
  options.max_scans = 100;
  auto decoded = decode_jpeg_memory(bytes, options);
  if (!decoded) {
    // NoHeader and ZeroSize arrive with an empty text, so they get their wording here; the other
    // stages bring the decoder's own message.
    switch (decoded.error().stage) {
      case JpegStage::NoHeader:
        return std::unexpected(fmt::format("{}info 讀取失敗", fast_prefix(path)));
      case JpegStage::ZeroSize:
        return std::unexpected(fmt::format("{}零尺寸 JPEG", fast_prefix(path)));
      default:
        return std::unexpected(fmt::format("{}{}", fast_prefix(path), decoded.error().text));
    }
  }
  DecodedImage& image = decoded->image;
  // The caller may index three samples per pixel: gray_as_rgb keeps its default, so gray input
  // also fills three channels.
  if (image.u8.size() < image.pixel_count() * 3)
    return std::unexpected(
        fmt::format("{}RGB buffer mismatch ({}x{})", fast_prefix(path), image.width, image.height));
  ZLOG_DEBUG("decode_{} {} {}x{} in {}ms", kFastDecoderTag, path_text(path), image.width,
             image.height, elapsed_ms(start));
  return std::move(image);
}

std::expected<DecodedImage, std::string> decode_jpeg_file(const std::filesystem::path& path) {
  util::keep_large_buffers_in_heap();
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(fmt::format("{}{}", fast_prefix(path), bytes.error()));
  return decode_jpeg_fast(path, *bytes);
}

}  // namespace zeph_core::decode
