// Holding the preview-cache folder at or below its byte budget, oldest entries first.
#pragma once

#include <cstdint>
#include <filesystem>

#include "preview/cache_files.h"

namespace zeph_core::preview {

inline constexpr std::uint64_t kPreviewCacheBudget = std::uint64_t{1} << 30;

// Deletes the oldest entry files until the rest fit the budget. Ignores every error.
void prune_preview_cache(const std::filesystem::path& folder);

}  // namespace zeph_core::preview
