/*
 * Queries the file system for a candidate's size and modification time, and separately cuts a
 * lower-cased extension out of its path text without touching the disk.
 */
#include "search/file_facts.h"

#include <sys/stat.h>

#include <string_view>

#include "util/text.h"

namespace zeph_core::search {

std::optional<FileFacts> query_file_facts(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileFacts f;
  f.size = static_cast<std::uint64_t>(st.st_size);
  // Half a second before the epoch is held as tv_sec -1 with tv_nsec 500000000, so both fields are
  // left at zero rather than keeping a stray fraction.
  if (st.st_mtim.tv_sec >= 0) {
    f.modified_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  return f;
}

std::string photo_extension(const std::filesystem::path& path) {
  const std::string& whole = path.native();
  std::string_view name = whole;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return util::to_lower_full(name.substr(dot + 1)).value_or(std::string());
}

}  // namespace zeph_core::search
