/*
 * Checks the cache views against real files and databases in temporary folders. The DirSize and
 * CacheInfo tests pass every path explicitly, so they need no configured cache folder. The
 * CacheStats tests use fixtures instead, because those figures come from the configured location
 * and its shared connection. The last tests cover the one-time purge of the old .bin and .f64
 * files, the same endings that the statistics count as leftovers.
 */
#include "cache/stats.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cache/clear.h"
#include "cache/db.h"
#include "cache/key.h"
#include "cache/session.h"
#include "testing/cache_fixture.h"
#include "testing/log_capture.h"

namespace zeph_core::cache {
namespace {

namespace fs = std::filesystem;
using zeph_testing::CacheDirTest;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// Writes exactly n bytes, so the expected totals can be added up by hand. The temporary stream
// closes at the end of the statement, and the full length is on disk before the next line runs.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(DirSize, SumsFilesAtEveryDepthWithoutFollowingFolderLinks) {
  TempDir tmp;
  EXPECT_EQ(dir_size(tmp / "missing"), 0u);
  write_bytes(tmp / "a", 10);
  write_bytes(tmp / "d1/b", 20);
  write_bytes(tmp / "d1/d2/c", 30);
  fs::create_directory_symlink(tmp.path(), tmp / "d1/loop");  // would never end if followed
  fs::create_symlink(tmp / "a", tmp / "d1/link_to_a");        // a file link counts its target
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  // The files give 10 + 20 + 30 = 60 and link_to_a adds the 10 of its target. The loop and the
  // dangling link add 0.
  EXPECT_EQ(dir_size(tmp.path()), 70u);
}

TEST(CacheInfo, BuiltFromTheDataDirectory) {
  TempDir data;
  CacheLocations where{data.path(), data / "cache" / "thumbs", data / "cache" / "meta_index.json"};
  // A new installation: nothing exists yet.
  CacheInfo info = read_cache_info(where);
  EXPECT_EQ(info.cache_dir, (data / "cache" / "hashes").string());
  EXPECT_EQ(info.db_path, (data / "cache" / "hashes" / "zeph-cache.db").string());
  EXPECT_EQ(info.db_bytes, 0u);
  EXPECT_EQ(info.total_bytes, 0u);
  EXPECT_EQ(info.hash_algo_version, 5u);
  // Asking for the figures must not create the folder, even though the database inspection ran on
  // a path inside it.
  EXPECT_FALSE(fs::exists(data / "cache"));

  const fs::path db = data / "cache" / "hashes" / "zeph-cache.db";
  fs::create_directories(db.parent_path());
  {
    // The block closes the connection before the file is measured, so the size is taken with no
    // writer open.
    auto c = db::Connection::open(db, db::kStoreOpenFlags);
    ASSERT_TRUE(c && c->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  }
  const std::uint64_t db_size = fs::file_size(db);
  write_bytes(data / "cache" / "thumbs" / "t.webp", 7);  // inside the cache folder: counted once
  write_bytes(data / "cache" / "meta_index.json", 3);
  info = read_cache_info(where);
  EXPECT_EQ(info.db_bytes, db_size);
  // 7 for the preview plus 3 for the index; counting the preview folder twice would give 17.
  EXPECT_EQ(info.total_bytes, db_size + 10);
  EXPECT_TRUE(info.damaged_files.empty());

  where.thumbs_dir = data / "elsewhere" / "thumbs";
  write_bytes(where.thumbs_dir / "t.jpg", 5);
  // The old preview still lies under the cache folder, so the extra is 7 + 3 + 5 = 15.
  EXPECT_EQ(read_cache_info(where).total_bytes, db_size + 15);
}

// The panel never shows a damaged database as a sound one: the hash cache's goes aside (the
// next scan makes it afresh) and every set-aside copy of our databases is named.
TEST(CacheInfo, NamesDamagedDatabasesSetAside) {
  TempDir data;
  CacheLocations where{data.path(), data / "cache" / "thumbs", data / "cache" / "meta_index.json"};
  write_bytes(data / "cache" / "hashes" / "zeph-cache.db", 100);  // not a database
  write_bytes(data / "sessions.db.damaged-20240101-000000", 5);
  // The companion of a set-aside copy gets no entry of its own, which is why three files are
  // expected below and not four.
  write_bytes(data / "sessions.db.damaged-20240101-000000-wal", 5);
  write_bytes(data / "cache" / "zeph.db.damaged-20240102-000000", 5);
  write_bytes(data / "cache" / "zeph.db.old", 5);  // not ours to name
  LogCapture logs;
  const CacheInfo info = read_cache_info(where);
  EXPECT_EQ(info.db_bytes, 0u);
  EXPECT_FALSE(fs::exists(data / "cache" / "hashes" / "zeph-cache.db"));
  // The order follows the list of stores in read_cache_info: sessions.db, then zeph.db, then the
  // hash cache. The indexes below rely on it.
  ASSERT_EQ(info.damaged_files.size(), 3u);
  EXPECT_EQ(info.damaged_files[0], (data / "sessions.db.damaged-20240101-000000").native());
  EXPECT_EQ(info.damaged_files[1], (data / "cache" / "zeph.db.damaged-20240102-000000").native());
  EXPECT_TRUE(
      fs::path(info.damaged_files[2]).filename().native().starts_with("zeph-cache.db.damaged-"));
  // Setting aside keeps the content: all 100 bytes are still there under the new name.
  EXPECT_EQ(zeph_testing::read_file(info.damaged_files[2]), std::string(100, 'x'));
  // Only the hash cache was moved during this call. The other copies already had their names, so
  // they cause no warning.
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 1u);
}

// The restore notes of the history, set aside when damaged, are named beside the databases.
TEST(CacheInfo, NamesDamagedRestoreNotesSetAside) {
  TempDir data;
  CacheLocations where{data.path(), data / "cache" / "thumbs", data / "cache" / "meta_index.json"};
  // The live notes and the delete manifest below are both left out of the list; only the copy with
  // the damaged suffix is named.
  write_bytes(data / "manifests" / "restored.jsonl", 5);
  write_bytes(data / "manifests" / "restored.jsonl.damaged-20240103-000000", 5);
  write_bytes(data / "manifests" / "delete-delete-1.json", 5);
  const CacheInfo info = read_cache_info(where);
  EXPECT_EQ(info.damaged_files,
            std::vector<std::string>{
                (data / "manifests" / "restored.jsonl.damaged-20240103-000000").native()});
}

// A folder where the hash cache should be is set aside like a damaged file and named, as are
// folders that a scan set aside in the other stores' places.
TEST(CacheInfo, NamesFoldersSetAsideInTheStoresPlaces) {
  TempDir data;
  CacheLocations where{data.path(), data / "cache" / "thumbs", data / "cache" / "meta_index.json"};
  // The inner folder makes this one non-empty, and finding it again at the end shows that the
  // whole tree was moved, not emptied or replaced.
  fs::create_directories(data / "cache" / "hashes" / "zeph-cache.db" / "inner");
  fs::create_directories(data / "sessions.db.damaged-20240101-000000" / "inner");
  LogCapture logs;
  const CacheInfo info = read_cache_info(where);
  EXPECT_EQ(info.db_bytes, 0u);
  ASSERT_EQ(info.damaged_files.size(), 2u);
  EXPECT_EQ(info.damaged_files[0], (data / "sessions.db.damaged-20240101-000000").native());
  EXPECT_TRUE(
      fs::path(info.damaged_files[1]).filename().native().starts_with("zeph-cache.db.damaged-"));
  EXPECT_TRUE(fs::is_directory(fs::path(info.damaged_files[1]) / "inner"));
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 1u);
}

// With no cache folder configured there is no database to open and no folder to list, so those
// figures must stay 0 without an error.
class CacheStatsNoDir : public zeph_testing::NoCacheDirTest {};

TEST_F(CacheStatsNoDir, CountsNothing) {
  TempDir data;
  write_bytes(data / "meta_index.json", 9);
  // The index is measured through the path given here, so its 9 bytes show up even without a cache
  // folder. The memo's 3 and 4 differ so that swapped fields would fail the test.
  CacheStats s = read_cache_stats({data.path(), data / "thumbs", data / "meta_index.json"}, {3, 4});
  EXPECT_EQ(s.db_size, 0u);
  EXPECT_EQ(s.wal_size, 0u);
  EXPECT_EQ(s.leftover_bins, 0u);
  EXPECT_EQ(s.hashes + s.phashes + s.scores + s.blakes, 0u);
  EXPECT_EQ(s.meta_index_size, 9u);
  EXPECT_EQ(s.decode_cache_entries, 3u);
  EXPECT_EQ(s.decode_cache_bytes, 4u);
  EXPECT_EQ(s.scan_session_bytes, 0u);
}

using CacheStatsTest = CacheDirTest;

TEST_F(CacheStatsTest, CountsRowsAndFiles) {
  // The purge ran (and left its marker) when the folder was set; these arrive later.
  write_bytes(hashes_dir() / "a.bin", 1);
  write_bytes(hashes_dir() / "b.f64", 1);
  // The upper-case ending does not match, so the expected leftover count is 2.
  write_bytes(hashes_dir() / "c.BIN", 1);
  const fs::path p = data_dir() / "p.jpg";
  cache_put(CacheKind::DHash, p, std::nullopt, std::int64_t{1});
  cache_put(CacheKind::PHash, p, std::nullopt, std::int64_t{1});
  // Two labels for the same picture make two rows in scores.
  cache_put(CacheKind::Score, p, "A", 1.0);
  cache_put(CacheKind::Score, p, "B", 1.0);
  // The colours entry adds nothing to the four counts checked below.
  cache_put(CacheKind::AvgColors, p, std::nullopt, AvgColors{});
  CacheStats s = read_cache_stats({data_dir(), {}, data_dir() / "none.json"}, {});
  EXPECT_EQ(s.hashes, 1u);
  EXPECT_EQ(s.phashes, 1u);
  EXPECT_EQ(s.scores, 2u);
  EXPECT_EQ(s.blakes, 0u);
  EXPECT_EQ(s.leftover_bins, 2u);
  EXPECT_GT(s.db_size, 0u);
  // The log's length is up to SQLite, so it is compared with the file itself and not a fixed
  // number. file_size throws if the log is missing, so this also proves that it exists.
  EXPECT_EQ(s.wal_size, fs::file_size(db_file().native() + "-wal"));
  EXPECT_EQ(s.meta_index_size, 0u);
}

// Unlike read_cache_info, which creates nothing, counting rows opens the shared connection and so
// brings the database into being. The empty index path simply measures as 0.
TEST_F(CacheStatsTest, CountingCreatesAMissingDatabase) {
  EXPECT_FALSE(fs::exists(db_file()));
  CacheStats s = read_cache_stats({data_dir(), {}, {}}, {});
  EXPECT_EQ(s.hashes, 0u);
  EXPECT_TRUE(fs::exists(db_file()));
}

TEST(PurgeLegacyCache, OncePerLocation) {
  TempDir data;
  const fs::path dir = data / "cache" / "hashes";
  write_bytes(dir / "a.bin", 100);
  write_bytes(dir / "b.f64", 50);
  write_bytes(dir / "c.BIN", 10);
  write_bytes(dir / "zeph-cache.db", 10);
  {
    LogCapture logs;
    // 100 + 50 bytes: the upper-case c.BIN and the database are neither removed nor counted.
    EXPECT_EQ(purge_legacy_cache(dir), 150u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].target, "zeph_core::cache::clear");
    EXPECT_EQ(logs.lines()[0].message, "purged 2 legacy cache file(s), freed 150 bytes");
  }
  EXPECT_TRUE(fs::exists(dir / "c.BIN"));
  EXPECT_TRUE(fs::exists(dir / "zeph-cache.db"));
  // The marker goes into the parent of the purged folder, not into the folder itself.
  EXPECT_EQ(zeph_testing::read_file(data / "cache" / ".legacy-bins-purged"), "v1\n");

  write_bytes(dir / "later.bin", 5);
  EXPECT_EQ(purge_legacy_cache(dir), 0u);  // the marker stops it
  EXPECT_TRUE(fs::exists(dir / "later.bin"));
}

TEST(PurgeLegacyCache, WritesTheMarkerWithoutLegacyFiles) {
  TempDir data;
  LogCapture logs;
  // The marker is written even when nothing was removed, so files that turn up later in this place
  // are left alone. With nothing purged, nothing is logged.
  EXPECT_EQ(purge_legacy_cache(data / "missing"), 0u);  // the folder need not exist
  EXPECT_EQ(zeph_testing::read_file(data / ".legacy-bins-purged"), "v1\n");
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace zeph_core::cache
