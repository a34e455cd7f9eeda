// Replacing a file so that no reader ever sees it half-written.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace zeph_core::files {

// Writes `bytes` to a temporary file unique to this call in the target's folder, flushes
// it to disk and renames it over `path`. On failure the temporary file is removed, the
// old file is left as it was, and the system error is returned. New files get `mode`.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes,
                                                           mode_t mode = 0600);

// Which step of a replacement failed: writing the temporary file, or renaming it into place.
enum class AtomicWriteStep : unsigned char { Write, Rename };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::error_code code;
};

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // Flush file and folder to disk. Files that are cheap to make again (previews) skip it.
  bool durable = true;
};

// write_file_atomically, telling which step failed. The temporary file is removed on failure.
std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              AtomicWriteOptions options);

// Creates `dir` and every missing parent with mode 0700 (existing folders are left
// alone). An empty path is nothing to create.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

}  // namespace zeph_core::files
