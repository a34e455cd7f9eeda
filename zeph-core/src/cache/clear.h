// File-level upkeep of the caches: clearing them on the user's request, and the one-time
// purge of files of the older hash-cache format.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zeph_core::cache {

// Deletes one file when it exists and returns its size (counted even when the delete fails).
// A folder is neither deleted nor counted.
std::uint64_t remove_file_counted(const std::filesystem::path& path);

// Once per location (a marker ".legacy-bins-purged" in the folder's parent records it):
// deletes the folder's direct entries ending ".bin" or ".f64" and returns the bytes freed.
// Never fails.
std::uint64_t purge_legacy_cache(const std::filesystem::path& hash_cache_dir);

enum class CacheClearScope : std::uint8_t { Hash = 0, Thumbs = 1, All = 2 };

// Ends the cache session, then deletes the on-disk caches of the scope: the hash database
// with its companion files, legacy hash files and the metadata index (Hash), every entry of
// the preview folder (Thumbs), or both (All, which also checks the sessions and results
// databases thoroughly and sets a damaged one aside to be made afresh). The bytes freed,
// counting files whose delete failed. Never fails.
std::uint64_t clear_cache_files(CacheClearScope scope);

// The answer of a clear asked for while a scan runs.
inline constexpr const char* CLEAR_REFUSED_WHILE_SCANNING =
    "cannot clear the cache while a scan is running";

// clear_cache_files while holding the scan flag, taken with the same test-and-set a scan takes
// it with, so a scan and a clear never overlap (a scan's open database files would otherwise
// be deleted under it); a flag already taken answers CLEAR_REFUSED_WHILE_SCANNING. No flag:
// no scan can run.
std::expected<std::uint64_t, std::string> clear_cache_unless_scanning(CacheClearScope scope,
                                                                      std::atomic<bool>* scan_flag);

}  // namespace zeph_core::cache
