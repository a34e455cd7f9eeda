// A whole write-and-read cycle of the preview cache with a picture of known content.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zeph_core::preview {

struct PreviewSelfCheckReport {
  std::uint64_t warm_ms = 0;
  std::string file;  // the entry file found: key, ".", "webp" or "jpg"
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t bytes = 0;
};

// Writes a 320 x 200 probe PNG into the folder, makes its 320 thumbnail twice (cold, then
// warm from the cache) and checks the entry file. The probe is removed afterwards unless
// making the thumbnail failed.
std::expected<PreviewSelfCheckReport, std::string> preview_cache_self_check(
    const std::filesystem::path& folder);

}  // namespace zeph_core::preview
