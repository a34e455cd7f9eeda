// The file-system facts of one candidate photo: size, modification time, extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zeph_core::search {

struct FileFacts {
  std::uint64_t size = 0;
  // Whole seconds since the Unix epoch, fraction dropped; 0 for a time before the epoch.
  std::int64_t modified_secs = 0;
  // The fraction of that second, in nanoseconds (0 with it).
  std::uint32_t modified_nanos = 0;
};

// Facts of a regular file, following links; nothing when the query fails or the path is
// not a regular file.
std::optional<FileFacts> query_file_facts(const std::filesystem::path& path) noexcept;

// The text after the last "." of the final name, fully lower-cased, without the dot; empty
// when there is none (".hidden" has none) or it is not valid UTF-8.
std::string photo_extension(const std::filesystem::path& path);

}  // namespace zeph_core::search
