/*
 * Turns a folder listing into records of time, size and path, and puts such records in pruning
 * order. The listing passes each directory entry through the filter and keeps what it accepts,
 * unsorted. The full sort and the single insertion share one comparison, so both arrive at the
 * same order.
 */
#include "preview/cache_files.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace zeph_core::preview {
namespace {

// The pruning order: (time, size, path) ascending, the path compared by components.
bool preview_file_before(const PreviewFile& a, const PreviewFile& b) {
  if (a.modified_secs != b.modified_secs) return a.modified_secs < b.modified_secs;
  if (a.size != b.size) return a.size < b.size;
  return a.path < b.path;
}

}  // namespace

std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry) {
  const std::filesystem::path& path = entry.path();
  const std::string ext = path.extension().string();
  if (ext != ".jpg" && ext != ".webp") return std::nullopt;
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone fails here and yields nothing.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return PreviewFile{secs, static_cast<std::uint64_t>(st.st_size), path};
}

std::vector<PreviewFile> list_preview_cache_files(std::filesystem::directory_iterator listing) {
  std::vector<PreviewFile> out;
  // A failed step ends the listing: it cannot be resumed past an unreadable entry.
  std::error_code ec;
  for (const std::filesystem::directory_iterator end; listing != end && !ec; listing.increment(ec))
    if (auto f = thumb_file_entry(*listing)) out.push_back(std::move(*f));
  return out;
}

void sort_preview_files_by_age(std::vector<PreviewFile>& files) {
  std::stable_sort(files.begin(), files.end(), preview_file_before);
}

// Everything before the last entry must already be sorted. With times 1, 3, 5, 2 the scan stops
// after 1 and the rotation gives 1, 2, 3, 5.
void insert_preview_file_by_age(std::vector<PreviewFile>& files) {
  if (files.empty()) return;
  auto last = files.end() - 1;
  auto at = last;
  while (at != files.begin() && preview_file_before(*last, *(at - 1))) --at;
  std::rotate(at, last, files.end());
}

}  // namespace zeph_core::preview
