/*
 * Checks which files each clear scope deletes and how many bytes it reports. The tests lay out
 * files of known sizes, run the clear, then compare the sum and what is left on disk. Files are
 * mostly filler bytes, because clearing picks them by name and place; real databases appear only
 * where an open connection or the damage check matters. The refusal test also follows the scan
 * flag through a refused, a granted and a flagless call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "cache/clear.h"
#include "data_dir/data_dir.h"
#include "db/store.h"
#include "testing/cache_fixture.h"

namespace zeph_core::cache {
namespace {

namespace fs = std::filesystem;

class ClearFilesTest : public zeph_testing::CacheDirTest {
 protected:
  void SetUp() override {
    CacheDirTest::SetUp();
    // The preview folder and the metadata index are located through this override, so it must be
    // set before `thumbs()` or `meta()` is used.
    data_dir::set_data_dir_override(data_dir());
    fs::create_directories(hashes_dir());
  }
  // Makes a file of exactly `n` bytes, with its parent folders, so that `n` is what the clear
  // should add for it.
  fs::path put(const fs::path& p, std::size_t n) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
    return p;
  }
  fs::path thumbs() const { return data_dir::thumbs_dir(); }
  fs::path meta() const { return data_dir::meta_index_path(); }
  // The hash side: database 300, log 20, shm 30, legacy 100 + 50, journal 10, index 7.
  void fill_hash_side() const {
    put(db_file(), 300);
    put(fs::path(db_file().native() + "-wal"), 20);
    put(fs::path(db_file().native() + "-shm"), 30);
    put(hashes_dir() / "a.bin", 100);
    put(hashes_dir() / "b.f64", 50);
    put(hashes_dir() / "zeph-cache.db-journal", 10);
    put(meta(), 7);
  }
  // Only the direct files count, 1000 + 24 = 1024. The 500 bytes under "sub" go with `remove_all`,
  // which adds nothing to the total.
  void fill_previews() const {
    put(thumbs() / "one.webp", 1000);
    put(thumbs() / "two.webp", 24);
    put(thumbs() / "sub" / "inner.webp", 500);
  }
};

// 100 + 50 + 10 = 160. The database, its log files and the index are absent here and add 0;
// "c.BIN" stays because the suffix match is case-sensitive.
TEST_F(ClearFilesTest, HashScopeOfThePartsFixture) {
  put(hashes_dir() / "a.bin", 100);
  put(hashes_dir() / "b.f64", 50);
  put(hashes_dir() / "c.BIN", 5);
  put(hashes_dir() / "zeph-cache.db-journal", 10);
  EXPECT_EQ(clear_cache_files(CacheClearScope::Hash), 160u);
  EXPECT_FALSE(fs::exists(hashes_dir() / "a.bin"));
  EXPECT_FALSE(fs::exists(hashes_dir() / "b.f64"));
  EXPECT_FALSE(fs::exists(hashes_dir() / "zeph-cache.db-journal"));
  EXPECT_TRUE(fs::exists(hashes_dir() / "c.BIN"));
}

TEST_F(ClearFilesTest, ThumbsScopeEmptiesThePreviewFolderOnly) {
  fill_hash_side();
  fill_previews();
  EXPECT_EQ(clear_cache_files(CacheClearScope::Thumbs), 1024u);
  // The folder itself outlives the clear: `remove_file_counted` leaves directories alone, and only
  // the entries inside are deleted.
  EXPECT_TRUE(fs::is_directory(thumbs()));
  EXPECT_TRUE(fs::is_empty(thumbs()));
  for (const char* name : {"zeph-cache.db", "zeph-cache.db-wal", "zeph-cache.db-shm", "a.bin"})
    EXPECT_TRUE(fs::exists(hashes_dir() / name)) << name;
  EXPECT_TRUE(fs::exists(meta()));
}

TEST_F(ClearFilesTest, LinksInThePreviewFolderAreNeverFollowed) {
  put(data_dir() / "photos" / "keep.jpg", 3);
  put(data_dir() / "photos" / "deep" / "keep2.jpg", 3);
  fs::create_directories(thumbs() / "sub");
  // This link sits below a real folder, so `remove_all` meets it and must delete the link without
  // descending into "photos".
  fs::create_directory_symlink(data_dir() / "photos", thumbs() / "sub" / "inner-link");
  fs::create_directory_symlink(data_dir() / "photos", thumbs() / "linked-dir");
  clear_cache_files(CacheClearScope::Thumbs);
  EXPECT_FALSE(fs::exists(thumbs() / "sub"));
  EXPECT_TRUE(fs::exists(data_dir() / "photos" / "keep.jpg"));
  EXPECT_TRUE(fs::exists(data_dir() / "photos" / "deep" / "keep2.jpg"));
}

TEST_F(ClearFilesTest, AllIsHashThenThumbs) {
  fill_hash_side();
  fill_previews();
  // 517 bytes from the hash side plus 1024 from the previews, 1541 in all. Checking the sessions
  // and results stores adds nothing to the sum.
  EXPECT_EQ(clear_cache_files(CacheClearScope::All), 300u + 20 + 30 + 150 + 10 + 7 + 1024);
  EXPECT_TRUE(fs::is_empty(hashes_dir()));
  EXPECT_FALSE(fs::exists(meta()));
  EXPECT_TRUE(fs::is_empty(thumbs()));
}

TEST_F(ClearFilesTest, OpenDatabaseIsDeletedAndCounted) {
  { exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"); }
  const auto held = raw();  // another holder of the file
  const auto size = fs::file_size(db_file());
  // A lower bound, since companion files of the open database, if present, are counted too. The
  // size is read beforehand because the file is gone afterwards.
  EXPECT_GE(clear_cache_files(CacheClearScope::Hash), size);
  EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(ClearFilesTest, RefusedWhileAScanRuns) {
  fill_hash_side();
  std::atomic<bool> scanning{true};
  // The refusal returns before the releasing guard is built, which is why the flag is still set
  // afterwards.
  auto r = clear_cache_unless_scanning(CacheClearScope::All, &scanning);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot clear the cache while a scan is running");
  EXPECT_TRUE(fs::exists(db_file()));
  EXPECT_TRUE(scanning.load()) << "the scan's flag is not the clear's to release";
  scanning = false;
  auto ok = clear_cache_unless_scanning(CacheClearScope::Hash, &scanning);
  ASSERT_TRUE(ok.has_value());
  // The full 517 bytes also show that the refused call had deleted nothing.
  EXPECT_EQ(*ok, 300u + 20 + 30 + 150 + 10 + 7);
  EXPECT_FALSE(scanning.load()) << "released when the clear is done";
  EXPECT_TRUE(clear_cache_unless_scanning(CacheClearScope::Hash, nullptr).has_value());
}

// "all" is the user's way out of a damaged store: the stores that are not caches keep what
// they hold when sound, and go aside to be made afresh when not.
TEST_F(ClearFilesTest, AllChecksTheOtherStoresThoroughly) {
  const fs::path sessions = data_dir() / "sessions.db";
  const fs::path results = data_dir::results_db_path();
  {
    // A real database, closed at the end of this block, so that the thorough check has a sound
    // store to leave alone.
    auto c = db::Connection::open(sessions, db::kStoreOpenFlags);
    ASSERT_TRUE(c && c->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (1)"));
  }
  put(results, 4096);  // not a database
  for (CacheClearScope scope : {CacheClearScope::Hash, CacheClearScope::Thumbs})
    (void)clear_cache_files(scope);
  EXPECT_TRUE(db::damaged_copies(results).empty()) << "only \"all\" looks at them";
  (void)clear_cache_files(CacheClearScope::All);
  EXPECT_TRUE(db::damaged_copies(sessions).empty());
  // Opened without the create flag: had the store been moved away, this would fail rather than
  // make an empty file.
  auto c = db::Connection::open(sessions, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(c && c->exec("SELECT x FROM kept"));
  ASSERT_EQ(db::damaged_copies(results).size(), 1u);
  // The damaged file has only been moved aside; a new one appears when the store is next opened.
  EXPECT_FALSE(fs::exists(results));
}

// Without the fixture, this relies on no hash-cache folder being set. The database and legacy
// steps are then skipped, so "a.bin" stays and only the 5-byte index is counted.
TEST(ClearNoFolderTest, HashScopeWithoutFolderRemovesOnlyTheIndex) {
  zeph_testing::TempDir tmp;
  data_dir::set_data_dir_override(tmp.path());
  EXPECT_EQ(clear_cache_files(CacheClearScope::Hash), 0u);
  tmp.write("cache/meta_index.json", "12345");
  tmp.write("cache/hashes/a.bin", "1");
  EXPECT_EQ(clear_cache_files(CacheClearScope::Hash), 5u);
  EXPECT_TRUE(fs::exists(tmp / "cache/hashes/a.bin"));
}

}  // namespace
}  // namespace zeph_core::cache
