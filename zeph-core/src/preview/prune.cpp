/*
 * Adds up the entry files of the cache folder and, above the budget, removes them in sorted order
 * until the excess is covered.
 */
#include "preview/prune.h"

#include <system_error>
#include <vector>

namespace zeph_core::preview {

void prune_preview_cache(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(folder, ec);
  // A missing or unreadable folder ends the prune quietly.
  if (ec) return;
  std::vector<PreviewFile> files = list_preview_cache_files(std::move(listing));
  sort_preview_files_by_age(files);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  // A total equal to the budget stays.
  if (total <= kPreviewCacheBudget) return;
  const std::uint64_t excess = total - kPreviewCacheBudget;
  std::uint64_t freed = 0;
  for (const auto& f : files) {
    std::error_code ignored;
    std::filesystem::remove(f.path, ignored);
    freed += f.size;  // counted whether or not the delete succeeded
    if (freed >= excess) break;
  }
}

}  // namespace zeph_core::preview
