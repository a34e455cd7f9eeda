/*
 * Measures the cache on disk and in its database, and answers whether one key has a cached dHash.
 * read_cache_info works from the paths it is handed, while read_cache_stats takes the database and
 * its folder from the configured cache location and the rows from the shared connection. The
 * helpers turn a failure into 0 or false, so callers add up results without checking them.
 */
#include "cache/stats.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cache/db.h"
#include "cache/key.h"
#include "cache/session_state.h"

namespace zeph_core::cache {
namespace {

namespace fs = std::filesystem;

// On failure file_size returns the largest possible value, which would wreck any sum, so it is
// replaced by 0.
std::uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    // A fresh error code for each folder: one that cannot be listed ends its own loop, and the
    // remaining folders are still counted.
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      // Looks at the entry itself, so a link to a folder is not taken for a folder and never joins
      // the pending list.
      auto own = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(own)) {
        pending.push_back(it->path());
        continue;
      }
      if (fs::is_symlink(own)) {
        auto target = fs::status(it->path(), entry_ec);
        if (entry_ec || fs::is_directory(target)) continue;
      }
      total += file_length(it->path());
    }
  }
  return total;
}

CacheInfo read_cache_info(const CacheLocations& where) {
  const fs::path cache = where.data_dir / "cache";
  const fs::path hashes = cache / "hashes";
  CacheInfo info;
  info.total_bytes = dir_size(cache);
  std::error_code ec;
  // A preview folder directly under the cache folder is already in the total.
  if (fs::is_directory(where.thumbs_dir, ec) && where.thumbs_dir.parent_path() != cache)
    info.total_bytes += dir_size(where.thumbs_dir);
  info.cache_dir = hashes.string();
  const fs::path db = hashes / "zeph-cache.db";
  info.db_path = db.string();
  // A damaged database is not shown as a sound one: it goes aside here (not created when
  // missing) and shows as 0 bytes until the next scan makes it afresh.
  (void)db::inspect_store(db, cache_store_kind(), /*thorough=*/false);
  // Must come after the inspection, which may have just moved the file away.
  info.db_bytes = file_length(db);
  info.hash_algo_version = HASH_ALGO_VERSION;
  // The restore notes beside the delete manifests are set aside the same way.
  for (const fs::path& store : {where.data_dir / "sessions.db", cache / "zeph.db", db,
                                where.data_dir / "manifests" / "restored.jsonl"})
    for (const fs::path& copy : db::damaged_copies(store)) info.damaged_files.push_back(copy);
  return info;
}

CacheStats read_cache_stats(const CacheLocations& where, DecodedCacheUsage decoded) {
  CacheStats stats;
  if (auto db = cache_db_path()) {
    stats.db_size = file_length(*db);
    stats.wal_size = file_length(fmt::format("{}-wal", db->native()));
  }
  if (auto dir = cache_dir()) {
    std::error_code ec;
    fs::directory_iterator it(*dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      // The match is case-sensitive and covers this folder only, not its subfolders.
      if (name.ends_with(".bin") || name.ends_with(".f64")) ++stats.leftover_bins;
    }
  }
  stats.meta_index_size = file_length(where.meta_index_path);
  (void)with_shared_connection([&](db::Connection& conn) {
    stats.hashes = count_table_rows(conn, "hashes");
    stats.phashes = count_table_rows(conn, "phashes");
    stats.scores = count_table_rows(conn, "scores");
    stats.blakes = count_table_rows(conn, "blakes");
    return true;
  });
  stats.decode_cache_entries = decoded.entries;
  stats.decode_cache_bytes = decoded.bytes;
  stats.scan_session_bytes = 0;
  return stats;
}

bool cache_has_dhash(std::string_view key) {
  {
    // The inner block releases the slot before the database is asked. A key absent from the map is
    // not yet a "no", since the row may exist only on disk.
    auto slot = session_slot().lock();
    if (!slot.poisoned() && *slot && !(*slot)->hashes.empty() &&
        (*slot)->hashes.contains(std::string(key)))
      return true;
  }
  return with_pooled_connection([&](db::Connection& conn) { return dhash_row_exists(conn, key); })
      .value_or(false);
}

bool dhash_row_exists(db::Connection& conn, std::string_view key) {
  auto st = conn.cached("SELECT 1 FROM hashes WHERE key = ?1");
  if (!st || !(*st)->bind(1, key)) return false;
  return (*st)->step() == db::StepResult::Row;
}

std::uint64_t count_table_rows(db::Connection& conn, std::string_view table) {
  // SQL cannot bind a table name as a parameter, so it is pasted into the text: pass fixed names
  // only.
  auto st = conn.cached(fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!st || (*st)->step() != db::StepResult::Row) return 0;
  auto n = (*st)->column_int64(0);
  // A negative value cast to unsigned would become a huge count.
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace zeph_core::cache
