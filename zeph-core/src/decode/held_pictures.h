// What the analysis decode of a photo's whole picture leaves for the picture check, held within
// a budget of bytes (the FIFO analysis cache lets its rasters go after 1,200 photos): the
// analysis raster, of which the check makes its small picture, and, for a photo dear to decode,
// its grey picture as decode/seen_grey gives it at the check's side, of which it finds its
// key points. Either saves the check a decode of the photo; the raster also answers a later
// analysis decode of the same file (the keep order's inputs) once the FIFO has let it go.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "decode/analysis.h"
#include "decode/image.h"

namespace zeph_core::decode {

// The grey picture's long side: the picture check's.
inline constexpr std::uint32_t kHeldGreySide = 512;

struct HeldPicture {
  SharedAnalysisImage raster;
  std::shared_ptr<const DecodedImage> grey;  // none for a photo cheap to decode
};

// Pictures by file key. Over budget, the oldest of the photos cheap to decode again (JPEGs:
// DCT scaling) leave first, then the oldest of the dear ones (HEIC, PNG, WebP, TIFF, raw), and
// last those asked to stay longer (grouped photos, whose pictures are read again), oldest
// first. Bytes count the pixels of both + 128 per photo. Thread-safe; the lock is held only
// inside each call.
class HeldPictures {
 public:
  static constexpr std::uint64_t kEntryOverhead = 128;
  explicit HeldPictures(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

  // Replacing a key keeps its place; a picture larger than the whole budget is not held.
  void hold(const std::string& key, HeldPicture picture, bool dear);
  // The picture of the key, if held, leaves after every picture not asked to stay longer.
  void keep_longer(const std::string& key);
  std::optional<HeldPicture> find(const std::string& key) const;
  // (photos, bytes)
  std::pair<std::uint64_t, std::uint64_t> usage() const;
  void clear();

 private:
  struct Entry {
    HeldPicture picture;
    bool dear = false;
    bool longer = false;
    std::uint64_t queued = 0;  // its place in the queue it leaves by
  };
  // A queue holds a key with the place it was given; a key that has moved on to another queue,
  // or left and come back, is passed over.
  using Queue = std::deque<std::pair<std::string, std::uint64_t>>;
  Queue& queue_of(const Entry& e) { return e.longer ? longer_ : e.dear ? dear_ : cheap_; }
  bool drop_oldest();  // false when nothing is held

  const std::uint64_t budget_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  Queue cheap_, dear_, longer_;
  std::uint64_t places_ = 0;
  std::uint64_t bytes_ = 0;
};

// 64 MiB: a 4:3 photo costs 49 kB (its raster, 256 x 192), or 246 kB with its grey picture
// (512 x 384): about 260 dear photos with nothing cheap held, or 1,300 cheap ones.
inline constexpr std::uint64_t kHeldPicturesBudget = std::uint64_t{64} << 20;

// Whether the file's decode is dear: anything but a JPEG, which decodes DCT-scaled.
bool dear_to_decode(const std::filesystem::path& path);

// The process-wide store, filled by the analysis decodes (decode/analysis_cache.h).
HeldPictures& held_pictures();

// What the store holds of the file in its present state.
std::optional<HeldPicture> held_picture(const std::filesystem::path& path);

// Keeps what the store holds of the file in its present state longer (see keep_longer).
void keep_held_longer(const std::filesystem::path& path);

}  // namespace zeph_core::decode
