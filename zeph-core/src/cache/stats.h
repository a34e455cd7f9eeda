// Read-only views of the hash cache: the settings page's cache panel, the row and file
// statistics, and whether a dHash is cached for a key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "model/replies.h"

namespace zeph_core::cache {

// The reply records of the cache panel.
using model::CacheInfo;
using model::CacheStats;

// Where the data directory keeps what the views measure.
struct CacheLocations {
  std::filesystem::path data_dir;
  std::filesystem::path thumbs_dir;       // the preview cache folder
  std::filesystem::path meta_index_path;  // the metadata index file
};

// Entries and bytes of the decoded-image memo.
struct DecodedCacheUsage {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Built from the data directory (not from the hash-cache folder setting), creating nothing.
// Never fails: what cannot be read counts as 0.
CacheInfo read_cache_info(const CacheLocations& where);

// Row counts (through the shared connection, which creates the database when missing), file
// sizes and the memo's usage; scan_session_bytes is left 0 for the caller. Never fails.
CacheStats read_cache_stats(const CacheLocations& where, DecodedCacheUsage decoded);

// Total length of the files below the folder. Links to files count their target's length;
// links to folders are not followed (a link back up the tree would never end). 0 when the
// folder cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& folder);

// Whether a dHash row exists under the key (a "file" key with HASH_ALGO_VERSION): from the
// session's map when it holds the key, else from the database. False on any failure.
bool cache_has_dhash(std::string_view key);

bool dhash_row_exists(db::Connection& conn, std::string_view key);
// Rows of one of the fixed tables; 0 on any error.
std::uint64_t count_table_rows(db::Connection& conn, std::string_view table);

}  // namespace zeph_core::cache
