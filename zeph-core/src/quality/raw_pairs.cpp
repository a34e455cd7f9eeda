/*
 * Matches RAW photos with their JPEG siblings in one pass over the list. Each path is reduced to a
 * key of folder and lower-cased stem, under which one RAW and one JPEG slot are filled; keys with
 * both slots taken become pairs.
 */
#include "quality/raw_pairs.h"

#include <filesystem>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "decode/file_bytes.h"
#include "util/text.h"

namespace zeph_core::quality {

std::vector<std::pair<std::string, std::string>> pair_raw_jpeg(
    const std::vector<model::PhotoFile>& photos) {
  struct Slots {
    const model::PhotoFile* raw = nullptr;
    const model::PhotoFile* jpeg = nullptr;
  };
  // The slots point into the caller's vector, which is not modified here, so the pointers hold
  // until the paths are copied out.
  std::unordered_map<std::string, Slots> by_key;
  for (const model::PhotoFile& photo : photos) {
    const std::filesystem::path path(photo.path);
    if (!path.has_filename()) continue;
    // stem() and extension() split at the last dot unless it begins the name.
    const auto stem = util::to_lower_full(path.stem().native());
    // A stem that cannot be lower-cased as text has no usable key.
    if (!stem) continue;
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    ext = util::to_lower_full(ext).value_or("");
    const std::string folder = util::lossy_utf8(path.parent_path().native());
    Slots& slots = by_key[fmt::format("{}|{}", folder, *stem)];
    if (decode::is_raw_extension(ext))
      slots.raw = &photo;
    else if (ext == "jpg" || ext == "jpeg")
      slots.jpeg = &photo;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, slots] : by_key)
    if (slots.raw && slots.jpeg) pairs.emplace_back(slots.raw->path, slots.jpeg->path);
  return pairs;
}

}  // namespace zeph_core::quality
