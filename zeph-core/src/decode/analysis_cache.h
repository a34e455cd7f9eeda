// The analysis decode of a photo, memoised per unchanged file in a process-wide cache.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode/analysis.h"
#include "decode/image.h"

namespace zeph_core::decode {

// Which source the analysis decodes used; process-wide, never reset. Cache hits count nowhere.
struct DecodeStats {
  std::uint64_t thumb_hit = 0;          // an embedded thumbnail was decoded and used
  std::uint64_t thumb_decode_fail = 0;  // an embedded thumbnail was found but did not decode
  std::uint64_t thumb_miss = 0;         // no embedded thumbnail
  std::uint64_t full_decode = 0;        // a full decode was attempted
};

// First in, first out: a hit does not renew an entry. Bytes count width x height + 128 per
// entry. Thread-safe; the lock is held only inside each call.
class DecodedImageCache {
 public:
  static constexpr std::size_t kCapacity = 1200;

  std::optional<Analysis> lookup(const std::string& key) const;
  // Replacing a key keeps its place in the queue; then the oldest keys beyond capacity leave.
  void insert(const std::string& key, Analysis entry);
  // (entries, bytes)
  std::pair<std::uint64_t, std::uint64_t> usage() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Analysis> entries_;
  std::deque<std::string> queue_;
  std::uint64_t bytes_ = 0;
};

// The decoders behind an analysis decode. `embedded_thumbnail` gives nothing when the file
// carries no thumbnail, an error when it carries one that does not decode.
struct AnalysisSources {
  std::function<std::optional<std::expected<DecodedImage, std::string>>(
      const std::filesystem::path&)>
      embedded_thumbnail;
  std::function<std::expected<DecodedImage, std::string>(const std::filesystem::path&)> full;
};

// The analysis raster and average colours of a photo as it is seen (turned by its orientation
// tag), from its embedded thumbnail when one decodes, else from a full decode (whose error
// text is returned unchanged; nothing is then cached or stored). Stores the colours in the
// hash cache on every miss; a raster of the whole picture is also held for the picture check
// (decode/held_pictures.h).
std::expected<Analysis, std::string> decode_for_analysis(const std::filesystem::path& path);

// The analysis of a photo that the process-wide cache still holds from this process's
// analysis decodes; none when it was never decoded or has left the cache since.
std::optional<Analysis> cached_analysis(const std::filesystem::path& path);

// The four counters, read one after another.
DecodeStats decode_stats() noexcept;

// (entries, bytes) of the process-wide decoded-image cache.
std::pair<std::uint64_t, std::uint64_t> decoded_cache_usage();

// The library's decoders: a JPEG's EXIF thumbnail (fast JPEG decoder, then the general one)
// or a HEIF's (and, when libheif reads AV1, an AVIF's) thumbnail item;
// for the full picture a JPEG decoded with DCT scaling at the largest reduction that keeps
// the long side at least 512 pixels, else (and for every other file) decode_image.
AnalysisSources library_analysis_sources();

// Replaces the decoders used by decode_for_analysis and starts afresh: the process's
// decoded-image cache and held pictures (decode/held_pictures.h) emptied, the four counters at 0
// (tests only).
void set_analysis_sources_for_testing(AnalysisSources sources);

}  // namespace zeph_core::decode
