// Holding the preview-cache folder at or below its byte budget, oldest entries first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeph_core::preview {

inline constexpr std::uint64_t kPreviewCacheBudget = std::uint64_t{1} << 30;

struct PreviewFile {
  std::uint64_t modified_secs = 0;  // 0 when unreadable or before 1970
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// An entry file ("jpg" or "webp", exactly) with its time and size; nothing for anything else
// or when its metadata cannot be read.
std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry);

// Deletes the oldest entry files until the rest fit the budget. Ignores every error.
void prune_preview_cache(const std::filesystem::path& folder);

}  // namespace zeph_core::preview
