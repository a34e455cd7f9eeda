// The decoders an analysis decode uses: the EXIF thumbnail of a JPEG or the thumbnail item of a
// HEIF, else a JPEG decoded with DCT scaling, else the general full-size decode.
#include "decode/analysis_cache.h"

#include <cstdio>
#include <memory>

#include <libheif/heif.h>

#include "decode/by_extension.h"
#include "decode/decode_image.h"
#include "decode/exif_thumbnail.h"
#include "decode/file_bytes.h"
#include "decode/jpeg_common.h"
#include "decode/jpeg_fast.h"
#include "decode/jpeg_scaled.h"
#include "decode/magic.h"

namespace zeph_core::decode {
namespace {

// Twice the analysis raster's side: the later resize still has a factor of two to average.
constexpr std::uint32_t kScaledLongSide = 512;
constexpr int kMaxScans = 100;
constexpr std::uint64_t kScaledOutputLimit = std::uint64_t{512} << 20;

std::optional<std::expected<DecodedImage, std::string>> exif_thumbnail(
    const std::filesystem::path& path) {
  auto bytes = read_exif_thumbnail(path);
  if (!bytes) return std::nullopt;
  if (auto fast = decode_jpeg_fast(path, *bytes)) return std::move(*fast);
  auto general = decode_by_magic(*bytes);
  if (!general) return std::unexpected(std::move(general.error()));
  return std::move(*general);
}

bool heif_thumbnail_readable(const std::string& ext) {
  if (ext == "heic" || ext == "heif") return true;
  // AVIF goes through libheif only when it carries an AV1 decoder.
  static const bool av1 = heif_have_decoder_for_format(heif_compression_AV1) != 0;
  return av1 && (ext == "avif" || ext == "avifs");
}

// A JPEG's EXIF thumbnail, or the thumbnail item of a HEIF/AVIF file.
std::optional<std::expected<DecodedImage, std::string>> embedded_thumbnail(
    const std::filesystem::path& path) {
  if (is_jpeg_extension(path)) return exif_thumbnail(path);
  if (!heif_thumbnail_readable(extension_of(path))) return std::nullopt;
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;  // the full decode reports the reason
  return decode_heif_thumbnail(*bytes);
}

// The largest DCT reduction that keeps the long side at least 512 pixels; nothing (so the
// caller decodes at full size) when the file does not decode this way.
std::optional<DecodedImage> jpeg_dct_scaled(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  JpegOptions options;
  options.max_scans = kMaxScans;
  options.gray_as_rgb = false;
  options.choose_scale = jpeg_scale_for_target;
  options.scale_target = kScaledLongSide;
  options.max_output_bytes = kScaledOutputLimit;
  auto decoded = decode_jpeg_stream(file, options);
  if (!decoded) return std::nullopt;
  DecodedImage& image = decoded->image;
  const std::size_t pixels = image.pixel_count();
  const std::size_t per = pixels ? image.u8.size() / pixels : 0;
  if (per == 1) {
    image.layout = PixelLayout::Gray8;
  } else if (per == 3) {
    image.layout = PixelLayout::Rgb8;
  } else {
    return std::nullopt;
  }
  return std::move(image);
}

std::expected<DecodedImage, std::string> full_picture(const std::filesystem::path& path) {
  if (is_jpeg_extension(path))
    if (auto scaled = jpeg_dct_scaled(path)) return std::move(*scaled);
  return decode_image(path);  // its error texts are the ones callers report
}

}  // namespace

AnalysisSources library_analysis_sources() {
  return AnalysisSources{&embedded_thumbnail, &full_picture};
}

}  // namespace zeph_core::decode
