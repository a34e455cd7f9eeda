/*
 * Turns a directory entry into a PreviewFile from its extension and one stat call, which follows a
 * link to its target.
 */
#include "files/preview_entry.h"

#include <string>

#include <sys/stat.h>

namespace zeph_core::files {

std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry) {
  const std::filesystem::path& path = entry.path();
  const std::string ext = path.extension().string();
  if (ext != ".jpg" && ext != ".webp") return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Cast directly, a negative time would wrap to a huge unsigned value.
  const auto secs = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return PreviewFile{secs, static_cast<std::uint64_t>(st.st_size), path};
}

}  // namespace zeph_core::files
