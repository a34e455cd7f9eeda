/*
 * Turns a photo file into encoded preview bytes, without reading or writing the preview cache.
 * Both generators try the embedded pictures first and decode the photo itself only when neither is
 * large enough. The chosen picture is shrunk, turned upright and handed to the preferred encoder,
 * with the other format as fallback. Failures come back as error texts, and the calls share no
 * state here.
 */
#include "preview/generate.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "decode/area_fit.h"
#include "decode/decode_image.h"
#include "decode/exif_thumbnail.h"
#include "decode/jpeg_fast.h"
#include "decode/jpeg_scaled.h"
#include "decode/magic.h"
#include "decode/orient.h"
#include "decode/raw_preview.h"
#include "log/facade.h"
#include "preview/encode.h"

namespace zeph_core::preview {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::preview";

using decode::DecodedImage;
using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::uint32_t long_side(const DecodedImage& p) {
  return std::max(p.width, p.height);
}

// An embedded JPEG's picture: the fast decoder, then the general one; nothing when neither
// takes it.
std::optional<DecodedImage> decode_embedded(const std::filesystem::path& photo,
                                            const std::vector<std::uint8_t>& bytes) {
  if (auto fast = decode::decode_jpeg_fast(photo, bytes)) return std::move(*fast);
  if (auto general = decode::decode_by_magic(bytes)) return std::move(*general);
  return std::nullopt;
}

// Gives nothing when there is no thumbnail, when it cannot be decoded or when its long side is
// below min. The caller treats all three alike and moves on to the next source, so no error text
// comes from here.
std::optional<DecodedImage> exif_picture(const std::filesystem::path& photo, std::uint32_t min) {
  auto bytes = decode::read_exif_thumbnail(photo);
  if (!bytes) return std::nullopt;
  auto pic = decode_embedded(photo, *bytes);
  if (!pic || long_side(*pic) < min) return std::nullopt;
  return pic;
}

// Tried for each photo whose EXIF thumbnail did not serve, whatever its extension, and under the
// same size rule.
std::optional<DecodedImage> raw_picture(const std::filesystem::path& photo, std::uint32_t min) {
  auto bytes = decode::read_raw_preview(photo);
  if (!bytes) return std::nullopt;
  auto pic = decode_embedded(photo, *bytes);
  if (!pic || long_side(*pic) < min) return std::nullopt;
  return pic;
}

bool is_8bit(decode::PixelLayout layout) {
  using decode::PixelLayout;
  return layout == PixelLayout::Gray8 || layout == PixelLayout::GrayAlpha8 ||
         layout == PixelLayout::Rgb8 || layout == PixelLayout::Rgba8;
}

// Shrinks to fit side x side by area averaging; smaller pictures stay as they are.
DecodedImage fit_within(DecodedImage pic, std::uint32_t side) {
  // This return also skips the 8-bit conversion, so a small 16-bit picture reaches the encoders in
  // its own layout.
  if (long_side(pic) <= side) return pic;
  // The resize below gets 8-bit samples only; passing true keeps an alpha channel.
  if (!is_8bit(pic.layout)) pic = to_8bit_rgb(pic, true);
  const auto [w, h] = decode::fit_size(pic.width, pic.height, side);
  return decode::area_resize(pic, w, h);
}

// Fitted into side x side, then turned the way the photo is seen.
DecodedImage upright(const std::filesystem::path& photo, DecodedImage pic, std::uint32_t side) {
  // The orientation is read before pic is moved into fit_within. Fitting first leaves fewer pixels
  // to turn, and since the box is square a quarter turn cannot push the result out of it:
  // 4000x3000 at side 320 becomes 320x240, then 240x320.
  const auto o = decode::orientation_to_apply(pic, photo);
  return decode::turn_picture(fit_within(std::move(pic), side), o);
}

}  // namespace

std::expected<Bytes, std::string> generate_thumbnail(const std::filesystem::path& photo,
                                                     std::uint32_t bucket) {
  const auto start = Clock::now();
  // Half the bucket is enough for an embedded picture: 160 for 320, 256 for 512, 512 for 1024. The
  // floor of 64 matters only for buckets below 128.
  const std::uint32_t threshold = std::max<std::uint32_t>(bucket / 2, 64);
  std::optional<DecodedImage> picture;
  // Each condition assigns and tests at once, so the first source that yields a picture wins. The
  // logged time runs from the start of the call and includes the sources that were tried and
  // rejected.
  if ((picture = exif_picture(photo, threshold))) {
    ZLOG_DEBUG("thumb-source: embedded-jpeg {} {}x{} in {}ms", photo.string(), picture->width,
               picture->height, ms_since(start));
  } else if ((picture = raw_picture(photo, threshold))) {
    ZLOG_DEBUG("thumb-source: raw-embedded {} {}x{} in {}ms", photo.string(), picture->width,
               picture->height, ms_since(start));
  } else if (decode::is_jpeg_extension(photo)) {
    // An error here ends the call; a JPEG that fails this decode is not passed on to decode_image.
    auto scaled = decode::decode_jpeg_preview(photo, bucket);
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    picture = std::move(*scaled);
    ZLOG_DEBUG("thumb-source: scaled-jpeg {} {}x{} in {}ms", photo.string(), picture->width,
               picture->height, ms_since(start));
  } else {
    // Logged before the decode, so it has no size or time and appears even when the decode then
    // fails.
    ZLOG_DEBUG("thumb-source: full-decode {}", photo.string());
    auto full = decode::decode_image(photo);
    if (!full) return std::unexpected(std::move(full.error()));
    picture = std::move(*full);
  }
  const DecodedImage fitted = upright(photo, std::move(*picture), bucket);
  // A WebP error is dropped; the caller sees an error text only when the JPEG fallback fails too.
  if (auto webp = encode_webp_lossless(fitted)) return std::move(*webp);
  auto jpeg = encode_jpeg(fitted, 75);
  if (!jpeg) return std::unexpected("thumbnail encode failed: " + jpeg.error());
  return std::move(*jpeg);
}

std::expected<Bytes, std::string> generate_full_preview(const std::filesystem::path& photo) {
  const auto start = Clock::now();
  std::optional<DecodedImage> picture;
  if ((picture = exif_picture(photo, kFullEmbeddedMin))) {
    ZLOG_DEBUG("full-source: embedded-jpeg {} {}x{} in {}ms", photo.string(), picture->width,
               picture->height, ms_since(start));
  } else if ((picture = raw_picture(photo, kFullEmbeddedMin))) {
    ZLOG_DEBUG("full-source: embedded-raw {} {}x{} in {}ms", photo.string(), picture->width,
               picture->height, ms_since(start));
  } else {
    // This branch writes no "full-source" line, unlike the two embedded ones, and the tests rely
    // on that to tell which source was used.
    auto decoded = decode::is_jpeg_extension(photo)
                       ? decode::decode_jpeg_preview(photo, kFullPreviewSide)
                       : decode::decode_image(photo);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    picture = std::move(*decoded);
  }
  const DecodedImage fitted = upright(photo, std::move(*picture), kFullPreviewSide);
  // The encoders come in the reverse order of the thumbnails, and here it is the JPEG error that
  // is dropped.
  if (auto jpeg = encode_jpeg(fitted, 85)) return std::move(*jpeg);
  auto webp = encode_webp_lossless(fitted);
  if (!webp) return std::unexpected("full encode failed: " + webp.error());
  return std::move(*webp);
}

}  // namespace zeph_core::preview
