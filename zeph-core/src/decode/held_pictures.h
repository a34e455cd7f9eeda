// The analysis rasters of photos analysed from their whole picture, held for the rest of a
// scan within a budget of bytes, after the FIFO analysis cache has let them go: the picture
// check makes its small pictures from them instead of decoding the photo again.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "decode/analysis.h"

namespace zeph_core::decode {

// Rasters by file key. Over budget, the oldest of the photos cheap to decode again (JPEGs:
// DCT scaling) leave first, then the oldest of the dear ones (HEIC, PNG, WebP, TIFF, raw).
// Bytes count width x height + 128 per raster. Thread-safe; the lock is held only inside each
// call.
class HeldPictures {
 public:
  static constexpr std::uint64_t kEntryOverhead = 128;
  explicit HeldPictures(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

  // Replacing a key keeps its place; a raster larger than the whole budget is not held.
  void hold(const std::string& key, SharedAnalysisImage image, bool dear);
  SharedAnalysisImage find(const std::string& key) const;
  // (rasters, bytes)
  std::pair<std::uint64_t, std::uint64_t> usage() const;
  void clear();

 private:
  struct Entry {
    SharedAnalysisImage image;
    bool dear = false;
  };
  void drop_oldest(std::deque<std::string>& queue);

  const std::uint64_t budget_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> cheap_, dear_;
  std::uint64_t bytes_ = 0;
};

// 48 MiB: about 1,000 rasters of 4:3 photos (256 x 192 bytes each).
inline constexpr std::uint64_t kHeldPicturesBudget = std::uint64_t{48} << 20;

// Whether the file's decode is dear: anything but a JPEG, which decodes DCT-scaled.
bool dear_to_decode(const std::filesystem::path& path);

// The process-wide store, filled by the analysis decodes (decode/analysis_cache.h).
HeldPictures& held_pictures();

// The whole-picture analysis raster of the file in its present state that the store holds.
SharedAnalysisImage held_picture(const std::filesystem::path& path);

}  // namespace zeph_core::decode
