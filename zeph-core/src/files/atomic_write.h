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

// Creates `dir` and every missing parent with mode 0700 (existing folders are left
// alone). An empty path is nothing to create.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

}  // namespace zeph_core::files
