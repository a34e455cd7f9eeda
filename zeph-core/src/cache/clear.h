// File-level upkeep of the caches: the one-time purge of files of the older hash-cache format.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zeph_core::cache {

// Deletes one file when it exists and returns its size (counted even when the delete fails).
// A folder is neither deleted nor counted.
std::uint64_t remove_file_counted(const std::filesystem::path& path);

// Once per location (a marker ".legacy-bins-purged" in the folder's parent records it):
// deletes the folder's direct entries ending ".bin" or ".f64" and returns the bytes freed.
// Never fails.
std::uint64_t purge_legacy_cache(const std::filesystem::path& hash_cache_dir);

}  // namespace zeph_core::cache
