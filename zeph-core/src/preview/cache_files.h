// The entry files of the preview cache folder as the pruning sees them: listed with their
// time and size, in the order they are pruned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zeph_core::preview {

struct PreviewFile {
  std::uint64_t modified_secs = 0;  // 0 when before 1970
  std::uint64_t size = 0;
  std::filesystem::path path;

  friend bool operator==(const PreviewFile&, const PreviewFile&) = default;
};

// An entry file ("jpg" or "webp", exactly) with its time and size; nothing for anything else
// or when its metadata cannot be read.
std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry);

// One entry per listed file that thumb_file_entry accepts, in listing order. Entries the
// listing fails to read are skipped; the listing is consumed.
std::vector<PreviewFile> list_preview_cache_files(std::filesystem::directory_iterator listing);

// Stable: oldest first, then smaller, then by path component by component.
void sort_preview_files_by_age(std::vector<PreviewFile>& files);
// One step of that order: moves the last entry left past every entry strictly later.
void insert_preview_file_by_age(std::vector<PreviewFile>& files);

}  // namespace zeph_core::preview
