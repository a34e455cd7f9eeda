/*
 * Decodes a picture file by trying decoders in a fixed order and returning the first success. The
 * file is read whole once, and the fast JPEG path, the general decoder and the HEIF and AVIF
 * decoders work on those same bytes; raw files are read again from the path. The extension picks a
 * special decoder only after the general one has failed, and that decoder's error is then final.
 */
#include "decode/decode_image.h"

#include <chrono>

#include <fmt/format.h>

#include "decode/by_extension.h"
#include "decode/file_bytes.h"
#include "decode/jpeg_fast.h"
#include "decode/magic.h"
#include "log/facade.h"
#include "util/heap.h"

namespace zeph_core::decode {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::decode";

}  // namespace

std::expected<DecodedImage, std::string> decode_image(const std::filesystem::path& path) {
  auto start = std::chrono::steady_clock::now();
  util::keep_large_buffers_in_heap();
  const std::string shown = path_text(path);
  const std::string prefix = fmt::format("decode failed {}: ", shown);

  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(fmt::format("{}{}", prefix, bytes.error()));

  if (is_jpeg_extension(path)) {
    // A failure here is not reported; the same bytes go on to the general decoder.
    if (auto fast = decode_jpeg_fast(path, *bytes)) return std::move(*fast);
  }

  // Its error is used only in the last return, when the extension matches no special decoder.
  auto magic = decode_by_magic(*bytes);
  if (magic) {
    ZLOG_DEBUG("decode(magic) {} {}x{} in {}ms", shown, magic->width, magic->height,
               elapsed_ms(start));
    return std::move(*magic);
  }

  const std::string ext = extension_of(path);
  if (ext == "heic" || ext == "heif") {
    auto heif = decode_heif(*bytes);
    if (!heif) return std::unexpected(fmt::format("{}HEIC({}) {}", prefix, ext, heif.error()));
    ZLOG_DEBUG("decode(heic/{}) {} {}x{} in {}ms", ext, shown, heif->width, heif->height,
               elapsed_ms(start));
    return std::move(*heif);
  }
  if (ext == "avif" || ext == "avifs") {
    if (!is_avif_file(*bytes))
      return std::unexpected(fmt::format("{}AVIF({}) {}", prefix, ext, "not an AVIF file"));
    auto avif = decode_avif(*bytes);
    if (!avif) return std::unexpected(fmt::format("{}AVIF({}) {}", prefix, ext, avif.error()));
    ZLOG_DEBUG("decode(avif/{}) {} {}x{} in {}ms", ext, shown, avif->width, avif->height,
               elapsed_ms(start));
    return std::move(*avif);
  }
  if (is_raw_extension(ext)) {
    // clear() alone would keep the capacity, so the buffer is also shrunk before the raw decoder
    // needs memory. Nothing below may use the bytes.
    bytes->clear();
    bytes->shrink_to_fit();  // LibRaw reads the file itself
    auto raw = decode_raw(path);
    if (!raw) {
      if (raw.error().unusable)
        return std::unexpected(fmt::format("{}RAW({}) 無法轉換為圖像", prefix, ext));
      return std::unexpected(fmt::format("{}RAW({}) {}", prefix, ext, raw.error().text));
    }
    ZLOG_DEBUG("decode(raw/{}) {} {}x{} in {}ms", ext, shown, raw->width, raw->height,
               elapsed_ms(start));
    return std::move(*raw);
  }
  return std::unexpected(fmt::format("{}magic 無法識別 ({})", prefix, magic.error()));
}

}  // namespace zeph_core::decode
