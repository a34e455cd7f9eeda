#include "preview/prune.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace zeph_core::preview {

std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry) {
  const std::filesystem::path& path = entry.path();
  const std::string ext = path.extension().string();
  if (ext != ".jpg" && ext != ".webp") return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return PreviewFile{secs, static_cast<std::uint64_t>(st.st_size), path};
}

void prune_preview_cache(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<PreviewFile> files;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto f = thumb_file_entry(*it)) files.push_back(std::move(*f));
  }
  // Oldest first; then smaller; then by path (component-wise, as path comparison does).
  std::sort(files.begin(), files.end(), [](const PreviewFile& a, const PreviewFile& b) {
    if (a.modified_secs != b.modified_secs) return a.modified_secs < b.modified_secs;
    if (a.size != b.size) return a.size < b.size;
    return a.path < b.path;
  });
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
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
