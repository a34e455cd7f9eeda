// One file of the preview cache folder as the pruning sees it. Kept below the preview and
// grouping code, which both need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeph_core::files {

struct PreviewFile {
  std::uint64_t modified_secs = 0;  // 0 when before 1970
  std::uint64_t size = 0;
  std::filesystem::path path;

  friend bool operator==(const PreviewFile&, const PreviewFile&) = default;
};

// An entry file ("jpg" or "webp", exactly) with its time and size; nothing for anything else
// or when its metadata cannot be read.
std::optional<PreviewFile> thumb_file_entry(const std::filesystem::directory_entry& entry);

}  // namespace zeph_core::files
