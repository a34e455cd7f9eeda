/*
 * Checks the cache session against an SQLite database in the fixture's data folder. Tests put and
 * get through the public functions while exec and query_int change or inspect the tables from
 * outside, which shows whether a value is only in memory, already written or read back. Triggers,
 * dropped tables and a deferred foreign key make a write-back fail at a chosen step. Captured log
 * lines are compared word for word, so rewording a message in the session code breaks expectations
 * here. The last tests drive SessionMap alone, without a database.
 */
#include "cache/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "cache/key.h"
#include "cache/picture_pairs.h"
#include "cache/session_map.h"
#include "cache/stats.h"
#include "testing/cache_fixture.h"
#include "testing/log_capture.h"

namespace zeph_core::cache {
namespace {

using zeph_testing::CacheDirTest;
using zeph_testing::LogCapture;

// Gives the tests file keys built the way the session builds them, so that a test can find or
// plant the exact row a get or put would use.
class CacheSessionTest : public CacheDirTest {
 protected:
  // A photo that does not exist: its key depends on the path alone.
  std::filesystem::path photo(int i) const {
    return data_dir() / "photos" / fmt::format("p{}.jpg", i);
  }
  static std::string file_key(const std::filesystem::path& p, std::uint64_t variant) {
    return cache_key("file", p, variant);
  }
  // Looks under the current hash version only, so a row filed under another variant reads as
  // absent.
  std::optional<std::int64_t> stored_dhash(const std::filesystem::path& p) const {
    return query_int("SELECT dhash FROM hashes WHERE key = '" + file_key(p, HASH_ALGO_VERSION) +
                     "'");
  }
  std::int64_t rows(const std::string& table) const {
    // A query that yields nothing becomes -1, which cannot be mistaken for an empty table.
    return query_int("SELECT count(*) FROM " + table).value_or(-1);
  }
  static void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the new size is on disk before
    // the next key is made.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // value() throws without an installed session, which fails the test instead of comparing zeros.
  static CacheSessionCounts counts() { return cache_session_counts().value(); }
  static std::size_t entries(CacheKind k) { return counts().entries[static_cast<int>(k)]; }
  // Rows key0..key{n-1} with dhash i in the hashes table, written by another connection.
  void fill_hashes(int n) const {
    // Opening the database first makes sure the table exists before rows are put into it.
    ASSERT_TRUE(open_cache_db());
    // The recursion adds i + 1 while it is below n, so n = 3 gives key0, key1 and key2 with the
    // values 0, 1 and 2.
    exec("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
         std::to_string(n) + ") INSERT INTO hashes SELECT 'key' || i, i FROM c");
  }
};

// Without a session each put is in its table as soon as it returns, and each get reads the table.
TEST_F(CacheSessionTest, DirectModeWithoutSession) {
  EXPECT_FALSE(cache_session_counts());
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{42});
  EXPECT_EQ(stored_dhash(photo(1)), 42);
  EXPECT_EQ(cache_get(CacheKind::DHash, photo(1)), CacheValue(std::int64_t{42}));
  // The other hash of the same photo shares the key but has its own table, so it misses.
  EXPECT_EQ(cache_get(CacheKind::PHash, photo(1)), std::nullopt);
  // Kind 3 without a strategy: stored under the empty strategy, never read back without one.
  cache_put(CacheKind::Score, photo(1), std::nullopt, 2.5);
  EXPECT_EQ(cache_get(CacheKind::Score, photo(1)), std::nullopt);
  EXPECT_EQ(cache_get(CacheKind::Score, photo(1), ""), CacheValue(2.5));
  // A value of another form is neither stored nor read.
  cache_put(CacheKind::Blake3, photo(1), std::nullopt, std::int64_t{1});
  EXPECT_EQ(rows("blakes"), 0);
}

TEST_F(CacheSessionTest, PutThenGetStaysInMemoryUntilWrittenBack) {
  begin_cache_session();
  AvgColors colors{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  const std::string blake(64, 'f');
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{-5});
  cache_put(CacheKind::PHash, photo(1), std::nullopt, std::int64_t{6});
  cache_put(CacheKind::AvgColors, photo(1), std::nullopt, colors);
  cache_put(CacheKind::Score, photo(1), "GroupMedoid", 0.75);
  cache_put(CacheKind::Score, photo(1), std::nullopt, 0.5);
  cache_put(CacheKind::Blake3, photo(1), std::nullopt, blake);
  cache_put(CacheKind::DHash, photo(2), std::nullopt, std::string("wrong form"));
  // Seven puts leave six dirty entries: the two scores differ in strategy and count apart, and the
  // string offered as a DHash is dropped.
  EXPECT_EQ(counts().dirty_count, 6u);

  // Answered from the session even with the database gone from under it.
  exec(
      "DROP TABLE hashes; DROP TABLE phashes; DROP TABLE avg_colors; DROP TABLE scores; "
      "DROP TABLE blakes;");
  EXPECT_EQ(cache_get(CacheKind::DHash, photo(1)), CacheValue(std::int64_t{-5}));
  EXPECT_EQ(cache_get(CacheKind::PHash, photo(1)), CacheValue(std::int64_t{6}));
  EXPECT_EQ(cache_get(CacheKind::AvgColors, photo(1)), CacheValue(colors));
  EXPECT_EQ(cache_get(CacheKind::Score, photo(1), "GroupMedoid"), CacheValue(0.75));
  EXPECT_EQ(cache_get(CacheKind::Score, photo(1), ""), CacheValue(0.5));
  // The map holds a score under the empty strategy, but a get without any strategy skips the map,
  // and the database has no table left to ask.
  EXPECT_EQ(cache_get(CacheKind::Score, photo(1)), std::nullopt);
  EXPECT_EQ(cache_get(CacheKind::Blake3, photo(1)), CacheValue(blake));
  // The refused value left no entry behind, and the read of the dropped table counts as a miss,
  // not an error.
  EXPECT_EQ(cache_get(CacheKind::DHash, photo(2)), std::nullopt);
}

TEST_F(CacheSessionTest, DirtyCountAndWriteBack) {
  begin_cache_session();
  LogCapture logs;
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{2});  // counted once
  cache_put(CacheKind::Score, photo(1), "A", 1.0);
  // One hash, put twice, and one score.
  EXPECT_EQ(counts().dirty_count, 2u);
  EXPECT_EQ(rows("hashes"), 0);

  checkpoint_cache_session();
  // The second put replaced the first value in the map, so only 2 reaches the table.
  EXPECT_EQ(stored_dhash(photo(1)), 2);
  EXPECT_EQ(rows("scores"), 1);
  EXPECT_EQ(counts().dirty_count, 0u);
  // Written entries stay in the map as clean ones, so later reads are still answered from memory.
  EXPECT_EQ(counts().clean[0], 1u);
  EXPECT_EQ(logs.messages(log::Level::Debug),
            std::vector<std::string>{"cache flush: 2 dirty rows"});

  // Nothing dirty: nothing written, nothing logged.
  exec("DELETE FROM hashes");
  checkpoint_cache_session();
  // Had the clean entry been written again, the deleted row would be back.
  EXPECT_EQ(rows("hashes"), 0);
  EXPECT_EQ(logs.lines().size(), 1u);
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "zeph_core::cache::session");
}

TEST_F(CacheSessionTest, ValuesFromTheDatabaseAreCleanAndAbsencesNotRemembered) {
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{11});  // direct
  begin_cache_session();
  EXPECT_EQ(entries(CacheKind::DHash), 1u);  // preloaded
  // With the row deleted, only the preloaded map can still give the answer.
  exec("DELETE FROM hashes");
  EXPECT_EQ(cache_get(CacheKind::DHash, photo(1)), CacheValue(std::int64_t{11}));

  // Read on demand: inserted clean, never written back.
  exec("INSERT INTO phashes VALUES ('" + file_key(photo(2), HASH_ALGO_VERSION) + "', 22)");
  EXPECT_EQ(cache_get(CacheKind::PHash, photo(2)), CacheValue(std::int64_t{22}));
  EXPECT_EQ(entries(CacheKind::PHash), 1u);
  EXPECT_EQ(counts().dirty_count, 0u);
  exec("DELETE FROM phashes");
  EXPECT_EQ(cache_get(CacheKind::PHash, photo(2)), CacheValue(std::int64_t{22}));
  end_cache_session();
  // The value read on demand was clean, so ending the session did not bring its deleted row back.
  EXPECT_EQ(rows("phashes"), 0);

  begin_cache_session();
  EXPECT_EQ(cache_get(CacheKind::Blake3, photo(3)), std::nullopt);
  // A miss leaves no entry, so the row inserted next is found by the following get.
  EXPECT_EQ(entries(CacheKind::Blake3), 0u);
  exec("INSERT INTO blakes VALUES ('" + file_key(photo(3), 0) + "', 'abc')");
  EXPECT_EQ(cache_get(CacheKind::Blake3, photo(3)), CacheValue(std::string("abc")));
}

// Uses a real file, because here the key has to follow the file's state. The inner braces close
// each stream, so the bytes are on disk before the key is made. Appending one byte takes the size
// from 3 to 4, so the change does not hang on the resolution of the file's timestamp.
TEST_F(CacheSessionTest, ChangedFileMisses) {
  begin_cache_session();
  const auto p = data_dir() / "real.jpg";
  { std::ofstream(p) << "abc"; }
  cache_put(CacheKind::DHash, p, std::nullopt, std::int64_t{9});
  EXPECT_TRUE(cache_get(CacheKind::DHash, p));
  { std::ofstream(p, std::ios::app) << "d"; }
  EXPECT_FALSE(cache_get(CacheKind::DHash, p));
}

// Replacing a session does not flush it, so the entry reaches neither the new session nor, when
// that one ends, the table.
TEST_F(CacheSessionTest, BeginningAgainDropsDirtyEntriesUnwritten) {
  begin_cache_session();
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  begin_cache_session();
  EXPECT_EQ(counts().dirty_count, 0u);
  end_cache_session();
  EXPECT_EQ(rows("hashes"), 0);
}

// Exactly 200000 rows is the most that is kept: the query could return 200001, but the count stops
// at 200000, which is not over the limit. The single rows in the other tables show that each table
// is loaded by itself.
TEST_F(CacheSessionTest, PreloadAtTheLimit) {
  fill_hashes(200000);
  exec("INSERT INTO blakes VALUES ('b', 'x'); INSERT INTO scores VALUES ('s', 'A', 1.0);");
  LogCapture logs;
  begin_cache_session();
  EXPECT_EQ(entries(CacheKind::DHash), 200000u);
  EXPECT_EQ(entries(CacheKind::Blake3), 1u);
  EXPECT_EQ(entries(CacheKind::Score), 1u);
  EXPECT_EQ(counts().clean[0], 200000u);
  EXPECT_TRUE(logs.messages(log::Level::Info).empty());
  EXPECT_TRUE(cache_has_dhash("key199999"));
}

// One good row past the limit empties the hash map, while the one row of blakes is still
// preloaded, as the limit holds for each table separately.
TEST_F(CacheSessionTest, PreloadOnePastTheLimit) {
  fill_hashes(200001);
  exec("INSERT INTO blakes VALUES ('b', 'x'); INSERT INTO hashes VALUES ('bad', 'text');");
  LogCapture logs;
  begin_cache_session();
  EXPECT_EQ(entries(CacheKind::DHash), 0u);
  EXPECT_EQ(entries(CacheKind::Blake3), 1u);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "zeph_core::cache::session");
  EXPECT_EQ(lines[0].message,
            "cache: table over PRELOAD_MAX_ROWS (200000) — skipped preload, reads go to db");
  // Reads go to the database instead.
  EXPECT_TRUE(cache_has_dhash("key200000"));
}

TEST_F(CacheSessionTest, PreloadSkipsRowsOfOtherTypes) {
  // Created beforehand with an untyped blake3 column, because a TEXT column would turn the 7
  // inserted below into the string '7' and the row would no longer be of a wrong type.
  exec("CREATE TABLE blakes (key TEXT PRIMARY KEY, blake3 NOT NULL)");
  ASSERT_TRUE(open_cache_db());
  exec(
      "INSERT INTO hashes VALUES ('a', 1), ('b', 'text'), ('c', 2.5);"
      "INSERT INTO scores VALUES ('s', 'A', 3), ('t', 'A', 'x');"
      "INSERT INTO blakes VALUES ('x', 7), ('y', 'hex');"
      "INSERT INTO avg_colors VALUES ('c', 300, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);");
  begin_cache_session();
  // Only 'a' is left: 'text' is no integer, and 2.5 cannot be turned into one without loss, so
  // SQLite keeps it as a real number.
  EXPECT_EQ(entries(CacheKind::DHash), 1u);
  // The whole number 3 is accepted as a score, the text 'x' is not.
  EXPECT_EQ(entries(CacheKind::Score), 1u);
  EXPECT_EQ(entries(CacheKind::Blake3), 1u);
  // The 300 has the right type and so passes; only its low byte, 44, is kept.
  EXPECT_EQ(entries(CacheKind::AvgColors), 1u);
}

// Picture sizes live under their own key variant, are written back with the rest and
// preloaded by the next session (rows of other types skipped); a failing row names its table.
TEST_F(CacheSessionTest, PixelSizesGoThroughTheSessionLikeTheOtherKinds) {
  begin_cache_session();
  const PixelSize size{1600, 1200, "jpeg"};
  cache_put(CacheKind::PixelSize, photo(1), std::nullopt, size);
  // A default-made size is a value like any other: it is counted, written and, at the end of the
  // test, found again as a hit and not as a miss.
  cache_put(CacheKind::PixelSize, photo(2), std::nullopt, PixelSize{});
  cache_put(CacheKind::PixelSize, photo(3), std::nullopt, std::int64_t{1});  // wrong form
  EXPECT_EQ(counts().dirty_count, 2u);
  EXPECT_EQ(cache_get(CacheKind::PixelSize, photo(1)), CacheValue(size));
  // The trigger refuses each insert into this table, so the rows fail when they are run, after the
  // statement has been prepared.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON pixel_sizes BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    LogCapture logs;
    checkpoint_cache_session();
    EXPECT_EQ(counts().dirty_count, 2u);
    // Two lines for the two refused rows and one for the transaction as a whole.
    EXPECT_EQ(logs.messages(log::Level::Warn).size(), 3u);
    EXPECT_EQ(logs.messages(log::Level::Warn)[0].rfind("cache flush pixel_sizes failed for ", 0),
              0u);
  }
  exec("DROP TRIGGER refuse");
  // Ending the session retries the write-back, and with the trigger gone both kept entries go in.
  end_cache_session();
  EXPECT_EQ(query_int("SELECT width FROM pixel_sizes WHERE key = '" +
                      file_key(photo(1), PIXEL_SIZE_VERSION) + "'"),
            1600);
  EXPECT_EQ(rows("pixel_sizes"), 2);

  exec("INSERT INTO pixel_sizes VALUES ('bad', 'wide', 1, 'png')");
  begin_cache_session();
  // The row with a text width was left out by the preload, which leaves the two written by the
  // first session.
  EXPECT_EQ(entries(CacheKind::PixelSize), 2u);
  EXPECT_EQ(counts().clean[static_cast<int>(CacheKind::PixelSize)], 2u);
  // With the table emptied, the hit below can only come from the preload.
  exec("DELETE FROM pixel_sizes");
  EXPECT_EQ(cache_get(CacheKind::PixelSize, photo(2)), CacheValue(PixelSize{}));
}

// Signatures share the hashes' key variant, are written back as 256-byte blobs and preloaded
// by the next session; a stored grid of another length reads as absent, preloaded or not.
TEST_F(CacheSessionTest, SignaturesGoThroughTheSessionLikeTheOtherKinds) {
  PictureSignature sig;
  // i * 7 is cut to a byte, so i = 37 gives 259 - 256 = 3. As 7 and 256 share no factor, all 256
  // bytes differ, and a shifted or shortened grid would not compare equal.
  for (int i = 0; i < 256; ++i) sig.v[i] = static_cast<std::uint8_t>(i * 7);
  begin_cache_session();
  cache_put(CacheKind::Signature, photo(1), std::nullopt, sig);
  cache_put(CacheKind::Signature, photo(2), std::nullopt, std::int64_t{1});  // wrong form
  EXPECT_EQ(counts().dirty_count, 1u);
  EXPECT_EQ(rows("signatures"), 0);
  EXPECT_EQ(cache_get(CacheKind::Signature, photo(1)), CacheValue(sig));
  end_cache_session();
  const std::string key = file_key(photo(1), HASH_ALGO_VERSION);
  EXPECT_EQ(query_int("SELECT length(grid) FROM signatures WHERE key = '" + key + "'"), 256);
  EXPECT_EQ(query_int("SELECT typeof(grid) = 'blob' FROM signatures"), 1);

  const std::string short_key = file_key(photo(3), HASH_ALGO_VERSION);
  // One byte short of a whole grid, filed under the key a get for photo 3 will use.
  exec("INSERT INTO signatures VALUES ('" + short_key + "', zeroblob(255))");
  begin_cache_session();
  // Only the 256-byte grid was taken into the map.
  EXPECT_EQ(entries(CacheKind::Signature), 1u);
  EXPECT_EQ(counts().clean[static_cast<int>(CacheKind::Signature)], 1u);
  // Deletes the good row alone. The short one stays, so the get for photo 3 really meets it in the
  // database and has to turn it down there.
  exec("DELETE FROM signatures WHERE key = '" + key + "'");
  EXPECT_EQ(cache_get(CacheKind::Signature, photo(1)), CacheValue(sig));  // from the preload
  EXPECT_EQ(cache_get(CacheKind::Signature, photo(3)), std::nullopt);     // read from the db
  EXPECT_EQ(cache_get(CacheKind::Signature, photo(4)), std::nullopt);
  EXPECT_EQ(cache_get(CacheKind::DHash, photo(1)), std::nullopt);  // its own table
}

// A pair's verdict is filed under both files' keys in either order, written back, preloaded by
// the next session, and asked again once either file changes.
TEST_F(CacheSessionTest, PicturePairVerdictsGoThroughTheSessionUnderBothFilesKeys) {
  const auto a = data_dir() / "a.jpg", b = data_dir() / "b.jpg";
  write_file(a, "one");
  write_file(b, "two");
  // A lambda, so that both file keys are made again at each use and a change to either file shows
  // in the pair key.
  const auto key = [&] { return picture_pair_key(picture_file_key(a), picture_file_key(b)); };
  EXPECT_EQ(key(), picture_pair_key(picture_file_key(b), picture_file_key(a)));
  // The same file lends its pairs another key than the one its hashes are filed under.
  EXPECT_NE(picture_file_key(a), cache_key("file", a, HASH_ALGO_VERSION));

  begin_cache_session();
  EXPECT_EQ(cache_get_picture_pair(key()), std::nullopt);
  // The verdict 0 is a real answer and has to stay apart from the empty result of a miss.
  cache_put_picture_pair(key(), 0);
  EXPECT_EQ(rows("picture_pairs"), 0);  // dirty until the write-back
  EXPECT_EQ(cache_get_picture_pair(key()), 0);
  end_cache_session();
  EXPECT_EQ(rows("picture_pairs"), 1);

  begin_cache_session();
  EXPECT_EQ(entries(CacheKind::PicturePair), 1u);
  EXPECT_EQ(cache_get_picture_pair(key()), 0);
  // From 3 bytes to 7, so the pair key differs and the stored verdict is no longer found.
  write_file(b, "changed");  // another size: another key
  EXPECT_EQ(cache_get_picture_pair(key()), std::nullopt);
  end_cache_session();
}

TEST_F(CacheSessionTest, WriteBackFailureKeepsEverythingForTheNextCheckpoint) {
  begin_cache_session();
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  cache_put(CacheKind::DHash, photo(2), std::nullopt, std::int64_t{2});
  cache_put(CacheKind::Score, photo(1), "A", 0.5);
  cache_put(CacheKind::Blake3, photo(1), std::nullopt, std::string("abc"));
  // Refuses the hashes only; the score and the digest could be written but share the transaction.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON hashes BEGIN SELECT RAISE(ABORT, 'injected'); END");

  LogCapture logs;
  checkpoint_cache_session();
  EXPECT_EQ(rows("hashes"), 0);
  EXPECT_EQ(rows("scores"), 0);  // rolled back with the failing rows
  EXPECT_EQ(rows("blakes"), 0);
  EXPECT_EQ(counts().dirty_count, 4u);
  auto warns = logs.messages(log::Level::Warn);
  // Two refused hashes give a line each, and the failed transaction gives the last one.
  ASSERT_EQ(warns.size(), 3u);
  std::vector<std::string> row_lines(warns.begin(), warns.begin() + 2);
  // The map is unordered, so the two row lines may come in either order; both lists are sorted
  // before they are compared.
  std::sort(row_lines.begin(), row_lines.end());
  std::vector<std::string> expected{
      "cache flush hashes failed for " + file_key(photo(1), HASH_ALGO_VERSION) + ": injected",
      "cache flush hashes failed for " + file_key(photo(2), HASH_ALGO_VERSION) + ": injected"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(row_lines, expected);
  EXPECT_EQ(warns[2], "cache flush: transaction failed — 4 dirty rows kept for retry");

  exec("DROP TRIGGER refuse");
  // A fifth entry, added between the failure and the retry, goes out together with the four that
  // were kept.
  cache_put(CacheKind::PHash, photo(3), std::nullopt, std::int64_t{3});
  checkpoint_cache_session();
  EXPECT_EQ(rows("hashes"), 2);
  EXPECT_EQ(rows("scores"), 1);
  EXPECT_EQ(rows("blakes"), 1);
  EXPECT_EQ(rows("phashes"), 1);
  EXPECT_EQ(counts().dirty_count, 0u);
  // Four kept entries and the new one.
  EXPECT_EQ(logs.messages(log::Level::Debug).back(), "cache flush: 5 dirty rows");
}

// Scores are keyed by file and strategy, so the key alone would not tell which row failed. The
// row's line comes first because the transaction's line is logged after all rows have been tried.
TEST_F(CacheSessionTest, ScoreRowFailureNamesKeyAndStrategy) {
  begin_cache_session();
  cache_put(CacheKind::Score, photo(1), "LargestFile", 1.0);
  exec("CREATE TRIGGER refuse BEFORE INSERT ON scores BEGIN SELECT RAISE(ABORT, 'no'); END");
  LogCapture logs;
  checkpoint_cache_session();
  EXPECT_EQ(
      logs.messages(log::Level::Warn).front(),
      "cache flush scores failed for " + file_key(photo(1), SCORE_VERSION) + "/LargestFile: no");
}

TEST_F(CacheSessionTest, FailedCommitKeepsTheFlags) {
  // A deferred foreign key passes every row and fails only at COMMIT.
  exec(
      "CREATE TABLE parent (id TEXT PRIMARY KEY);"
      "CREATE TABLE hashes (key TEXT PRIMARY KEY REFERENCES parent(id) DEFERRABLE INITIALLY "
      "DEFERRED, dhash INTEGER NOT NULL);");
  begin_cache_session();
  // SQLite keeps this setting per connection and normally has it off, so it is set on the shared
  // connection, the one the flush writes through.
  ASSERT_TRUE(with_shared_connection(
      [](db::Connection& c) { return c.exec("PRAGMA foreign_keys = ON").has_value(); }));
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  cache_put(CacheKind::Blake3, photo(1), std::nullopt, std::string("abc"));

  LogCapture logs;
  checkpoint_cache_session();
  EXPECT_EQ(rows("hashes"), 0);
  EXPECT_EQ(rows("blakes"), 0);
  EXPECT_EQ(counts().dirty_count, 2u);
  // A single line: no row failed by itself, so only the transaction is reported.
  EXPECT_EQ(
      logs.messages(log::Level::Warn),
      std::vector<std::string>{"cache flush: transaction failed — 2 dirty rows kept for retry"});
  EXPECT_TRUE(logs.messages(log::Level::Debug).empty());
  // The connection is usable again: the failed transaction did not stay open.
  EXPECT_TRUE(*with_shared_connection([](db::Connection& c) { return c.autocommit(); }));

  // Supplies the parent row that the hash's key refers to, after which the same entries can be
  // committed.
  exec("INSERT INTO parent VALUES ('" + file_key(photo(1), HASH_ALGO_VERSION) + "')");
  checkpoint_cache_session();
  EXPECT_EQ(rows("hashes"), 1);
  EXPECT_EQ(counts().dirty_count, 0u);
}

// The hashes are flushed before the blakes, so one row has already been inserted when the
// statement for the missing table cannot be prepared. The empty hashes table shows that this row
// was rolled back too.
TEST_F(CacheSessionTest, UnpreparableStatementFailsTheWriteBack) {
  begin_cache_session();
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  cache_put(CacheKind::Blake3, photo(1), std::nullopt, std::string("abc"));
  exec("DROP TABLE blakes");
  LogCapture logs;
  checkpoint_cache_session();
  EXPECT_EQ(rows("hashes"), 0);
  EXPECT_EQ(counts().dirty_count, 2u);
  auto warns = logs.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0], "cache flush blakes failed to prepare: no such table: blakes");
  EXPECT_EQ(warns[1], "cache flush: transaction failed — 2 dirty rows kept for retry");
}

// Runs with no cache folder set, so no connection can be opened.
class CacheSessionNoDb : public zeph_testing::NoCacheDirTest {};

TEST_F(CacheSessionNoDb, DatabaseUnavailable) {
  LogCapture logs;
  begin_cache_session();  // no folder set: empty maps, silently
  EXPECT_TRUE(logs.lines().empty());
  const std::filesystem::path p = "/nonexistent/p.jpg";
  cache_put(CacheKind::DHash, p, std::nullopt, std::int64_t{1});
  // The empty session is still installed and serves as a plain in-memory cache.
  EXPECT_EQ(cache_get(CacheKind::DHash, p), CacheValue(std::int64_t{1}));
  EXPECT_FALSE(cache_has_dhash(cache_key("file", "/nonexistent/q.jpg", 4)));
  checkpoint_cache_session();
  EXPECT_EQ(logs.messages(log::Level::Warn),
            std::vector<std::string>{
                "cache flush skipped: db unavailable — 1 dirty rows kept for retry"});
  // The flush gave up before any flag was cleared, so the entry still waits for a retry.
  EXPECT_EQ(cache_session_counts()->dirty_count, 1u);
  end_cache_session();  // the failed write-back loses the entry after its WARN line
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 2u);
  EXPECT_FALSE(cache_session_counts());
}

TEST_F(CacheSessionTest, EndingWithoutSessionStillClosesConnections) {
  // The callback's 0 comes back wrapped in an optional, which is true because it holds a value.
  // The call also leaves an idle connection in the pool for the end of the session to close.
  ASSERT_TRUE(with_pooled_connection([](db::Connection&) { return 0; }));
  const auto gen = connection_pool_state().generation;
  LogCapture logs;
  end_cache_session();
  EXPECT_TRUE(logs.lines().empty());
  // The generation moves on by one, which shows that the pool was cleared exactly once.
  EXPECT_EQ(connection_pool_state().generation, gen + 1);
  EXPECT_EQ(connection_pool_state().idle, 0u);
}

// Asks by finished key instead of by path, first while the entry exists only in the session and
// then, with the session gone, from the table.
TEST_F(CacheSessionTest, CacheHasDhash) {
  begin_cache_session();
  cache_put(CacheKind::DHash, photo(1), std::nullopt, std::int64_t{1});
  EXPECT_TRUE(cache_has_dhash(file_key(photo(1), HASH_ALGO_VERSION)));  // dirty, session only
  // The same photo under another variant is another key, so it is not found.
  EXPECT_FALSE(cache_has_dhash(file_key(photo(1), 0)));
  end_cache_session();
  EXPECT_TRUE(cache_has_dhash(file_key(photo(1), HASH_ALGO_VERSION)));  // now from the database
  EXPECT_FALSE(cache_has_dhash(file_key(photo(2), HASH_ALGO_VERSION)));
}

// 50,000 entries turning dirty trigger a write-back of their own.
TEST_F(CacheSessionTest, AutomaticCheckpointAt50000DirtyEntries) {
  begin_cache_session();
  LogCapture logs;
  const std::string base = (data_dir() / "p").native();
  // Stops one short of the step, so that the next two puts can show what counts and what does not.
  for (int i = 0; i < 49999; ++i)
    cache_put(CacheKind::DHash, base + std::to_string(i), std::nullopt, std::int64_t{i});
  // Replaces the value of an entry that is already dirty, so the count stays at 49999 and no flush
  // starts.
  cache_put(CacheKind::DHash, base + "0", std::nullopt, std::int64_t{-1});  // already dirty
  EXPECT_EQ(counts().dirty_count, 49999u);
  EXPECT_EQ(rows("hashes"), 0);
  // The 50000th dirty entry lies in another map, which shows that the count runs over all maps
  // together.
  cache_put(CacheKind::Blake3, base + "0", std::nullopt, std::string("abc"));
  EXPECT_EQ(counts().dirty_count, 0u);
  EXPECT_EQ(rows("hashes"), 49999);
  EXPECT_EQ(rows("blakes"), 1);
  // The value put last under this key was written, not the 0 from the loop.
  EXPECT_EQ(stored_dhash(base + "0"), -1);
  EXPECT_EQ(logs.messages(log::Level::Debug),
            std::vector<std::string>{"cache flush: 50000 dirty rows"});
}

TEST(SessionMapEviction, LogsWhatItRemoved) {
  SessionMap<std::int64_t, std::int64_t> map;  // integer keys keep the fixture cheap
  map.reserve(SESSION_MAP_CAP + 1);
  // The loop includes the cap itself, which makes 250001 clean entries; the dirty one below brings
  // the map to 250002.
  for (std::size_t i = 0; i <= SESSION_MAP_CAP; ++i)
    map.insert_clean(static_cast<std::int64_t>(i), 0);
  map.put_dirty(-1, 1);
  LogCapture logs;
  evict_clean_entries(map);
  // Of 250002 entries 250002 - 187500 = 62502 are removed, all of them clean, so the dirty entry
  // -1 is still there.
  EXPECT_EQ(map.size(), SESSION_MAP_TARGET);
  EXPECT_TRUE(map.contains(-1));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].target, "zeph_core::cache::session");
  EXPECT_EQ(lines[0].message, "cache mem: evicted 62502 clean entries (cap 250000)");
  evict_clean_entries(map);  // at the target: nothing more
  EXPECT_EQ(logs.lines().size(), 1u);
}

// In the first case 250001 - 187500 = 62501 clean entries go. In the second the same number is
// wanted, but only 10000 are clean, so the map stays above the cap with its 240001 dirty
// entries... under the target it never comes. In the third the size equals the cap, which is not
// over it, so nothing is removed.
TEST(SessionMapEviction, CutsBackCleanEntriesOnly) {
  struct Case {
    const char* name;
    std::size_t clean, dirty;
    std::size_t size_after;
  } cases[] = {
      {"over the cap, enough clean", 250001, 0, 187500},
      {"over the cap, too few clean", 10000, 240001, 240001},
      {"at the cap", 250000, 0, 250000},
  };
  for (const auto& c : cases) {
    SessionMap<std::int64_t, std::int64_t> map;  // integer keys keep the fixture cheap
    map.reserve(c.clean + c.dirty);
    for (std::size_t i = 0; i < c.clean; ++i) map.insert_clean(static_cast<std::int64_t>(i), 0);
    // Dirty keys run downwards from -1 and clean ones upwards from 0, so no key is used twice and
    // the sizes add up.
    for (std::size_t i = 0; i < c.dirty; ++i) map.put_dirty(-1 - static_cast<std::int64_t>(i), 0);
    LogCapture logs;
    evict_clean_entries(map);
    EXPECT_EQ(map.size(), c.size_after) << c.name;
    // A cut is logged once, and a call that removes nothing logs nothing.
    EXPECT_EQ(logs.lines().size(), c.size_after < c.clean + c.dirty ? 1u : 0u) << c.name;
    EXPECT_EQ(map.dirty_count(), c.dirty) << c.name;
  }
}

TEST(SessionMapEviction, AllDirtyMapPastTheCapStaysCheap) {
  // Each insert past the cap would walk the whole map if clean entries were not counted.
  SessionMap<std::int64_t, std::int64_t> map;  // integer keys keep the fixture cheap
  for (int i = 0; i < 300000; ++i) {
    map.put_dirty(i, i);
    // From the 250001st entry on the map is over the cap, so the last 50000 calls get past the
    // size check. The clean count of zero lets each return at once instead of walking more than
    // 250000 entries.
    ASSERT_EQ(map.evict_clean_entries(), 0u);
  }
  EXPECT_EQ(map.size(), 300000u);
}

TEST(SessionMap, FlagsFollowTheirRules) {
  SessionMap<std::string, int> map;
  EXPECT_TRUE(map.put_dirty("a", 1));
  EXPECT_FALSE(map.put_dirty("a", 2));  // already dirty
  map.insert_clean("a", 3);             // a read meeting a dirty entry keeps it dirty
  // The value is replaced although the entry stays dirty, so a write-back would now store 3.
  EXPECT_EQ(*map.find("a"), 3);
  EXPECT_EQ(map.dirty_count(), 1u);
  map.mark_all_clean();
  EXPECT_TRUE(map.put_dirty("a", 4));  // clean to dirty counts again
  map.insert_clean("b", 5);
  // "a" has turned dirty again, so "b" is the only clean entry.
  EXPECT_EQ(map.clean_count(), 1u);

  // Replacing keeps the new value whole (values that own memory too).
  SessionMap<std::string, std::string> texts;
  texts.put_dirty("k", "first");
  // try_emplace leaves its arguments alone when the key exists, so the string can still be moved
  // into the old entry; had it been moved from already, an empty text would be stored.
  texts.put_dirty("k", "second");
  EXPECT_EQ(*texts.find("k"), "second");
  texts.insert_clean("k", "third");
  EXPECT_EQ(*texts.find("k"), "third");
}

}  // namespace
}  // namespace zeph_core::cache
