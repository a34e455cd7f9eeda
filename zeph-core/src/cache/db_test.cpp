/*
 * Tests the SQLite-backed cache on real files: how opening creates a database or brings an older
 * one up to date, how typed values go into rows and come back, and how connections are lent out.
 * The schema tests write an old or foreign file with plain SQL, open it through the cache and then
 * look at its tables and rows. The later tests drive the connection pool, partly from several
 * threads whose order is fixed by atomics and barriers. They tell connections apart by their
 * SQLite handles and follow the pool through its open count, idle count and generation.
 */
#include "cache/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "cache/store.h"
#include "testing/cache_fixture.h"
#include "testing/log_capture.h"

namespace zeph_core::cache {
namespace {

using zeph_testing::CacheDirTest;
using zeph_testing::LogCapture;

// Lists column names in the order the table declares them, so comparing with a vector checks the
// order too. A table that does not exist yields no rows and so an empty list, as does a statement
// that cannot be prepared. The table name is pasted into the SQL text, so pass plain literal
// names.
std::vector<std::string> columns_of(db::Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto st = c.prepare("SELECT name FROM pragma_table_info('" + table + "')");
  while (st && st->step() == db::StepResult::Row) out.emplace_back(st->column_text(0));
  return out;
}

using CacheDb = CacheDirTest;

TEST_F(CacheDb, FirstOpenCreatesFolderFileAndSchema) {
  // Shows that the folder is not made by the fixture, so that finding the file later proves that
  // open_cache_db created both.
  ASSERT_FALSE(std::filesystem::exists(hashes_dir()));
  EXPECT_EQ(cache_db_path(), db_file());
  auto conn = open_cache_db();
  ASSERT_TRUE(conn);
  EXPECT_TRUE(std::filesystem::exists(db_file()));
  EXPECT_EQ(query_int("PRAGMA user_version"), 3);
  // The type filter matters because sqlite_master also lists indexes, among them the automatic
  // ones behind TEXT primary keys.
  EXPECT_EQ(query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
  auto raw_conn = raw();
  // The key plus five red, green, blue triples: 1 + 5 * 3 = 16.
  EXPECT_EQ(columns_of(raw_conn, "avg_colors").size(), 16u);
  EXPECT_EQ(columns_of(raw_conn, "pixel_sizes"),
            (std::vector<std::string>{"key", "width", "height", "format"}));
  EXPECT_EQ(columns_of(raw_conn, "signatures"), (std::vector<std::string>{"key", "grid"}));
  EXPECT_EQ(columns_of(raw_conn, "picture_pairs"), (std::vector<std::string>{"key", "verdict"}));
  // Private to the user, like the rest of the data directory.
  auto mode_of = [](const std::filesystem::path& p) {
    // The mask keeps the set-id and sticky bits along with the read, write and execute bits, so
    // the comparisons below demand the exact mode and fail on a single group or other bit.
    return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  EXPECT_EQ(mode_of(hashes_dir()), perms::owner_all);
  EXPECT_EQ(mode_of(hashes_dir().parent_path()), perms::owner_all);
  EXPECT_EQ(mode_of(db_file()), perms::owner_read | perms::owner_write);
  // In WAL mode SQLite creates the -wal file when the database is used and removes it when the
  // last connection closes. The write makes sure it exists, and conn, still open, keeps it there
  // for the check of its mode.
  write_cache_row_direct(CacheKind::DHash, "k", std::nullopt, std::int64_t{1});
  EXPECT_EQ(mode_of(db_file().native() + "-wal"), perms::owner_read | perms::owner_write);
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step() == db::StepResult::Row);
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST_F(CacheDb, MigratesOldSchemaWithoutQuadrantColumns) {
  // SQLite reports user_version 0 for a file that was never stamped, the same as for a new one.
  // Version 0 therefore has to work with an avg_colors table that already exists, not just with an
  // empty file.
  for (int old_version : {0, 1}) {
    SCOPED_TRACE(old_version);
    // Each round needs a new file, as CREATE TABLE would fail on the table left by the round
    // before. The connection of that round has gone out of scope by then.
    std::filesystem::remove_all(hashes_dir());
    exec(
        "CREATE TABLE avg_colors (key TEXT PRIMARY KEY, r INTEGER NOT NULL, g INTEGER NOT NULL, "
        "b INTEGER NOT NULL);"
        "INSERT INTO avg_colors VALUES ('old', 10, 20, 30);"
        "PRAGMA user_version = " +
        std::to_string(old_version));
    auto conn = open_cache_db();
    ASSERT_TRUE(conn);
    EXPECT_EQ(query_int("PRAGMA user_version"), 3);
    EXPECT_EQ(columns_of(*conn, "avg_colors"),
              (std::vector<std::string>{"key", "r", "g", "b", "r1", "g1", "b1", "r2", "g2", "b2",
                                        "r3", "g3", "b3", "r4", "g4", "b4"}));
    AvgColors expected;
    // The old row keeps its three values, and the twelve added columns must read the same as in an
    // AvgColors where nothing else was set.
    expected.v[0] = 10, expected.v[1] = 20, expected.v[2] = 30;
    EXPECT_EQ(read_cache_row(*conn, CacheKind::AvgColors, "old", std::nullopt),
              CacheValue(expected));
  }
}

// A version-2 file (five tables, quadrant columns in place) gains the pixel_sizes table and
// keeps its rows; nothing is altered twice.
TEST_F(CacheDb, MigratesVersionTwoByAddingThePixelSizeTable) {
  // Just two tables are made here; opening has to add the others. Because avg_colors already has
  // its quadrant columns, adding them again would fail in SQLite with a duplicate column, so the
  // migration must go by what the file already holds.
  exec(
      "CREATE TABLE hashes (key TEXT PRIMARY KEY, dhash INTEGER NOT NULL);"
      "CREATE TABLE avg_colors (key TEXT PRIMARY KEY, r INTEGER NOT NULL, g INTEGER NOT NULL, "
      "b INTEGER NOT NULL, r1 INTEGER NOT NULL DEFAULT 0, g1 INTEGER NOT NULL DEFAULT 0, "
      "b1 INTEGER NOT NULL DEFAULT 0, r2 INTEGER NOT NULL DEFAULT 0, g2 INTEGER NOT NULL DEFAULT "
      "0, b2 INTEGER NOT NULL DEFAULT 0, r3 INTEGER NOT NULL DEFAULT 0, g3 INTEGER NOT NULL "
      "DEFAULT 0, b3 INTEGER NOT NULL DEFAULT 0, r4 INTEGER NOT NULL DEFAULT 0, g4 INTEGER NOT "
      "NULL DEFAULT 0, b4 INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO hashes VALUES ('kept', 42);"
      "PRAGMA user_version = 2");
  auto conn = open_cache_db();
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_int("PRAGMA user_version"), 3);
  EXPECT_EQ(columns_of(*conn, "avg_colors").size(), 16u);
  EXPECT_EQ(columns_of(*conn, "pixel_sizes").size(), 4u);
  EXPECT_EQ(read_cache_row(*conn, CacheKind::DHash, "kept", std::nullopt),
            CacheValue(std::int64_t{42}));
  // The write is not handed conn, yet conn reads the row afterwards, so the row must have been
  // committed to the file.
  write_cache_row_direct(CacheKind::PixelSize, "p", std::nullopt, PixelSize{8, 6, "png"});
  EXPECT_EQ(read_cache_row(*conn, CacheKind::PixelSize, "p", std::nullopt),
            CacheValue(PixelSize{8, 6, "png"}));
}

// A version-3 file (six tables) gains the signatures table and keeps its rows and its
// version, so the program that made it still opens what this one leaves behind.
TEST_F(CacheDb, VersionThreeGainsTheSignatureTableAndStaysVersionThree) {
  // The rows use one key in three tables, which also shows that a key belongs to its table: 'kept'
  // is 42 as a dHash, -3 as a pHash and 8 by 6 as a pixel size.
  exec(
      "CREATE TABLE hashes (key TEXT PRIMARY KEY, dhash INTEGER NOT NULL);"
      "CREATE TABLE phashes (key TEXT PRIMARY KEY, phash INTEGER NOT NULL);"
      "CREATE TABLE pixel_sizes (key TEXT PRIMARY KEY, width INTEGER NOT NULL, "
      "height INTEGER NOT NULL, format TEXT NOT NULL);"
      "INSERT INTO hashes VALUES ('kept', 42);"
      "INSERT INTO phashes VALUES ('kept', -3);"
      "INSERT INTO pixel_sizes VALUES ('kept', 8, 6, 'png');"
      "PRAGMA user_version = 3");
  auto conn = open_cache_db();
  ASSERT_TRUE(conn);
  EXPECT_EQ(columns_of(*conn, "signatures"), (std::vector<std::string>{"key", "grid"}));
  EXPECT_EQ(columns_of(*conn, "picture_pairs"), (std::vector<std::string>{"key", "verdict"}));
  EXPECT_EQ(read_cache_row(*conn, CacheKind::DHash, "kept", std::nullopt),
            CacheValue(std::int64_t{42}));
  EXPECT_EQ(read_cache_row(*conn, CacheKind::PHash, "kept", std::nullopt),
            CacheValue(std::int64_t{-3}));
  EXPECT_EQ(read_cache_row(*conn, CacheKind::PixelSize, "kept", std::nullopt),
            CacheValue(PixelSize{8, 6, "png"}));
  PictureSignature sig;
  // The last of the 256 bytes is set, so a grid cut short on its way in or out would not compare
  // equal.
  sig.v[255] = 9;
  write_cache_row_direct(CacheKind::Signature, "s", std::nullopt, sig);
  EXPECT_EQ(read_cache_row(*conn, CacheKind::Signature, "s", std::nullopt), CacheValue(sig));
  // Both connections are given up before the file is inspected, so that it is judged as another
  // program would find it and not through state held by this one. SQLite also folds the -wal file
  // into the database when the last connection closes.
  conn.reset();
  drop_shared_connection();

  EXPECT_EQ(query_int("PRAGMA user_version"), 3);
  // Stands for a program that knows versions up to 3. Adding the new tables must not raise
  // user_version, or such a program would meet a number it does not know.
  constexpr db::StoreKind kVersionThreeProgram{"hash cache", 3};
  // An empty answer means that the inspection found nothing to object to. The two checks after it
  // make sure that the file is still in place and still has its row.
  EXPECT_EQ(db::inspect_store(db_file(), kVersionThreeProgram, /*thorough=*/true), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(db_file()));
  EXPECT_EQ(query_int("SELECT count(*) FROM hashes"), 1);
}

TEST_F(CacheDb, RowsRoundTripForEveryKind) {
  AvgColors colors;
  // Gives 0, 17, 34 and so on up to 238: all different and within a byte, so two swapped colour
  // columns would show.
  for (int i = 0; i < 15; ++i) colors.v[i] = static_cast<std::uint8_t>(17 * i);
  PictureSignature grid;
  // Runs from 255 down to 0, so each byte value occurs once, zero included, and any shift or
  // change of order would show.
  for (int i = 0; i < 256; ++i) grid.v[i] = static_cast<std::uint8_t>(255 - i);
  // All cases share the key k1. Where a kind occurs more than once, the later write has to replace
  // the row of the earlier one, so the order of the cases matters for the check after the loop.
  struct Case {
    CacheKind kind;
    std::optional<std::string_view> strategy;
    CacheValue value;
  } cases[] = {
      {CacheKind::DHash, std::nullopt, std::int64_t{0x0123456789abcdef}},
      {CacheKind::DHash, std::nullopt, std::bit_cast<std::int64_t>(0xfedcba9876543210ULL)},
      {CacheKind::PHash, std::nullopt, std::int64_t{-1}},
      {CacheKind::AvgColors, std::nullopt, colors},
      {CacheKind::Score, "SharpnessLaplacian", 12.5},
      {CacheKind::Blake3, std::nullopt, std::string(64, 'a')},
      {CacheKind::PixelSize, std::nullopt, PixelSize{4000, 3000, "jpeg"}},
      {CacheKind::PixelSize, std::nullopt, PixelSize{UINT32_MAX, 1, "tiff"}},
      {CacheKind::PixelSize, std::nullopt, PixelSize{}},  // a header that could not be read
      {CacheKind::Signature, std::nullopt, grid},
      {CacheKind::Signature, std::nullopt, PictureSignature{}},  // zero bytes kept
      {CacheKind::PicturePair, std::nullopt, std::int64_t{1}},
  };
  for (const auto& c : cases) {
    write_cache_row_direct(c.kind, "k1", c.strategy, c.value);
    // There are two layers of optional: the outer one is empty when no connection could be had,
    // the inner one when no usable row was found. The assertion tests the outer layer, and the
    // comparison fails on an empty inner one.
    auto got = with_shared_connection(
        [&](db::Connection& conn) { return read_cache_row(conn, c.kind, "k1", c.strategy); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.value) << static_cast<int>(c.kind);
  }
  // SQLite integers are signed, so a hash with its top bit set is stored as a negative number with
  // the same bits: 0xfedcba9876543210 becomes -81985529216486896. A negative value here also
  // proves that the second dHash replaced the first.
  EXPECT_LT(query_int("SELECT dhash FROM hashes WHERE key = 'k1'").value(), 0);  // top bit set
}

TEST_F(CacheDb, ReadsOfStoredValuesOfOtherTypes) {
  // A foreign schema without column affinity keeps a number in the blake3 column (and texts
  // and numbers as they are in the pixel sizes).
  exec(
      "CREATE TABLE blakes (key TEXT PRIMARY KEY, blake3 NOT NULL);"
      "CREATE TABLE pixel_sizes (key TEXT PRIMARY KEY, width NOT NULL, height NOT NULL, "
      "format NOT NULL)");
  // Opening must come between the two blocks of SQL: it adds the missing tables that the inserts
  // below need, while blakes and pixel_sizes stay in their loose foreign form.
  ASSERT_TRUE(open_cache_db());
  exec(
      "INSERT INTO hashes VALUES ('text', 'abc');"
      "INSERT INTO hashes VALUES ('real', 1.5);"
      "INSERT INTO phashes VALUES ('int', 7);"
      "INSERT INTO avg_colors VALUES ('c', 300, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1);"
      "INSERT INTO avg_colors VALUES ('ctext', 'x', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);"
      "INSERT INTO scores VALUES ('s', 'A', 3);"
      "INSERT INTO scores VALUES ('st', 'A', 'high');"
      "INSERT INTO scores VALUES ('s', '', 9.0);"
      "INSERT INTO blakes VALUES ('num', 42);"
      "INSERT INTO blakes VALUES ('blob', x'00ff');"
      "INSERT INTO pixel_sizes VALUES ('px', 640, 480, 'png');"
      "INSERT INTO pixel_sizes VALUES ('pxneg', -1, 480, 'png');"
      "INSERT INTO pixel_sizes VALUES ('pxbig', 4294967296, 480, 'png');"
      "INSERT INTO pixel_sizes VALUES ('pxtext', '640', 480, 'png');"
      "INSERT INTO pixel_sizes VALUES ('pxfmt', 640, 480, 7);"
      "INSERT INTO signatures VALUES ('sig', zeroblob(256));"
      "INSERT INTO signatures VALUES ('sigshort', zeroblob(255));"
      "INSERT INTO signatures VALUES ('siglong', zeroblob(257));"
      "INSERT INTO signatures VALUES ('sigempty', x'');"
      "INSERT INTO signatures VALUES ('sigtext', hex(zeroblob(128)));"
      "INSERT INTO signatures VALUES ('signum', 7);");
  // Colour numbers outside 0 to 255 do not spoil the row; their low eight bits are kept. 300 is
  // 256 + 44 and reads as 44, and -1 reads as 255.
  AvgColors low_bits{{44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 255}};
  struct Case {
    CacheKind kind;
    const char* key;
    std::optional<std::string_view> strategy;
    // Empty stands for a missing row and for an unusable value alike, so a caller cannot tell them
    // apart. Unlike colours, pixel sizes are checked for range: 4294967296 is one more than 32
    // bits hold and would wrap to 0 if merely cut. A signature must be a blob of exactly 256
    // bytes; 'sigtext' has 256 characters, since hex doubles 128 bytes, and so is refused for its
    // type and not its length.
    std::optional<CacheValue> expected;
  } cases[] = {
      {CacheKind::DHash, "text", std::nullopt, std::nullopt},
      {CacheKind::DHash, "real", std::nullopt, std::nullopt},
      {CacheKind::DHash, "absent", std::nullopt, std::nullopt},
      {CacheKind::PHash, "int", std::nullopt, std::int64_t{7}},
      {CacheKind::AvgColors, "c", std::nullopt, low_bits},
      {CacheKind::AvgColors, "ctext", std::nullopt, std::nullopt},
      {CacheKind::Score, "s", "A", 3.0},
      {CacheKind::Score, "st", "A", std::nullopt},
      {CacheKind::Score, "s", std::nullopt, std::nullopt},  // no strategy: no statement runs
      {CacheKind::Score, "s", "", 9.0},
      {CacheKind::Blake3, "num", std::nullopt, std::nullopt},
      {CacheKind::Blake3, "blob", std::nullopt, std::nullopt},
      {CacheKind::PixelSize, "px", std::nullopt, PixelSize{640, 480, "png"}},
      {CacheKind::PixelSize, "pxneg", std::nullopt, std::nullopt},
      {CacheKind::PixelSize, "pxbig", std::nullopt, std::nullopt},
      {CacheKind::PixelSize, "pxtext", std::nullopt, std::nullopt},
      {CacheKind::PixelSize, "pxfmt", std::nullopt, std::nullopt},
      {CacheKind::Signature, "sig", std::nullopt, PictureSignature{}},
      {CacheKind::Signature, "sigshort", std::nullopt, std::nullopt},
      {CacheKind::Signature, "siglong", std::nullopt, std::nullopt},
      {CacheKind::Signature, "sigempty", std::nullopt, std::nullopt},
      {CacheKind::Signature, "sigtext", std::nullopt, std::nullopt},
      {CacheKind::Signature, "signum", std::nullopt, std::nullopt},
  };
  auto conn = open_cache_db();
  for (const auto& c : cases)
    EXPECT_EQ(read_cache_row(*conn, c.kind, c.key, c.strategy), c.expected) << c.key;
}

TEST_F(CacheDb, DirectWrites) {
  LogCapture logs;
  // A score without a strategy is still stored. Reading differs: there, a missing strategy runs no
  // statement and answers nothing.
  write_cache_row_direct(CacheKind::Score, "k", std::nullopt, 1.0);
  EXPECT_EQ(query_int("SELECT count(*) FROM scores WHERE key = 'k' AND strategy = ''"), 1);

  // A value of another form writes nothing and logs nothing.
  write_cache_row_direct(CacheKind::DHash, "k", std::nullopt, std::string("x"));
  // The text given for a dHash and the number given for a BLAKE3 digest are dropped before they
  // reach the tables, where SQLite's loose typing might have accepted them.
  write_cache_row_direct(CacheKind::Blake3, "k", std::nullopt, std::int64_t{1});
  EXPECT_EQ(query_int("SELECT count(*) FROM hashes"), 0);
  EXPECT_EQ(query_int("SELECT count(*) FROM blakes"), 0);
  EXPECT_TRUE(logs.lines().empty());

  // The trigger makes the next insert fail in SQLite itself with a known text, which must turn up
  // at the end of the logged message.
  exec(
      "CREATE TRIGGER no_hashes BEFORE INSERT ON hashes BEGIN SELECT RAISE(ABORT, 'refused'); END");
  write_cache_row_direct(CacheKind::DHash, "k2", std::nullopt, std::int64_t{5});
  auto lines = logs.lines();
  // The capture has run since the start of the test, so a single line also means that the earlier
  // writes stayed silent.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "zeph_core::cache::store");
  EXPECT_EQ(lines[0].message, "cache store failed for key k2: refused");
}

// An own class is needed because GoogleTest wants all tests of one suite to share one fixture
// class, and this one starts without a cache directory.
class CacheDbNoDir : public zeph_testing::NoCacheDirTest {};

TEST_F(CacheDbNoDir, ReadsAnswerNothingAndWritesAreDropped) {
  LogCapture logs;
  EXPECT_FALSE(cache_dir());
  EXPECT_FALSE(cache_db_path());
  EXPECT_FALSE(open_cache_db());
  // The function returns a number, so the result would be non-empty if it had run; an empty result
  // means that it was never called.
  EXPECT_FALSE(with_pooled_connection([](db::Connection&) { return 1; }));
  EXPECT_EQ(connection_pool_state().open_count, 0u);
  write_cache_row_direct(CacheKind::DHash, "k", std::nullopt, std::int64_t{1});
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(CacheDb, UnusableFolderAnswersNothing) {
  // The folder's place is taken by a file: nothing can be created there.
  std::filesystem::create_directories(hashes_dir().parent_path());
  { std::ofstream(hashes_dir()) << "not a folder"; }
  EXPECT_FALSE(open_cache_db());
  EXPECT_FALSE(with_pooled_connection([](db::Connection&) { return 1; }));
  EXPECT_FALSE(with_shared_connection([](db::Connection&) { return 1; }));
  EXPECT_EQ(connection_pool_state().open_count, 0u);  // the failed open gave its slot back
}

TEST_F(CacheDb, ForeignFileAnswersNothing) {
  std::filesystem::create_directories(hashes_dir());
  { std::ofstream(db_file()) << std::string(4096, 'Z'); }
  LogCapture logs;
  auto conn = open_cache_db();  // opening is lazy; every statement then fails
  // Both outcomes of the opening are accepted. What counts is that a connection to such a file
  // yields no row.
  if (conn) {
    EXPECT_FALSE(read_cache_row(*conn, CacheKind::DHash, "k", std::nullopt));
  }
  // Folds the two layers into one: having no connection and having no row both end as an empty
  // value.
  EXPECT_EQ(with_pooled_connection([](db::Connection& c) {
              return read_cache_row(c, CacheKind::DHash, "k", std::nullopt);
            }).value_or(std::nullopt),
            std::nullopt);
  write_cache_row_direct(CacheKind::DHash, "k", std::nullopt, std::int64_t{1});
  // Counts the warnings of the opening, the reads and the write together. One in all means that a
  // broken file does not bring a warning for every failed access.
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 1u);
}

TEST_F(CacheDb, SettingTheDirectory) {
  // Leaves one idle connection in the pool and opens the shared one, so that the calls to
  // set_cache_dir have something to keep or to close.
  ASSERT_TRUE(with_pooled_connection([](db::Connection&) { return true; }));
  ASSERT_TRUE(with_shared_connection([](db::Connection&) { return true; }));
  sqlite3* shared = *with_shared_connection([](db::Connection& c) { return c.handle(); });
  const auto before = connection_pool_state();
  EXPECT_EQ(before.idle, 1u);

  // The same folder again changes nothing.
  set_cache_dir(hashes_dir());
  // An unchanged generation means that lent or idle connections stay current. The handle check
  // below shows that the shared connection was not reopened either.
  EXPECT_EQ(connection_pool_state().generation, before.generation);
  EXPECT_EQ(connection_pool_state().idle, 1u);
  EXPECT_EQ(*with_shared_connection([](db::Connection& c) { return c.handle(); }), shared);

  // Another folder closes the idle and shared connections and purges legacy files there.
  const auto other = data_dir() / "other" / "hashes";
  // The old file must be there before the directory is set, since the purge is part of that call.
  std::filesystem::create_directories(other);
  { std::ofstream(other / "old.bin") << "12345"; }
  set_cache_dir(other);
  // The generation moves on by exactly one. No connection is lent out at this point, so both
  // counts can drop to 0 at once.
  EXPECT_EQ(connection_pool_state().generation, before.generation + 1);
  EXPECT_EQ(connection_pool_state().idle, 0u);
  EXPECT_EQ(connection_pool_state().open_count, 0u);
  EXPECT_FALSE(std::filesystem::exists(other / "old.bin"));
  // The marker lies beside the hashes folder, not in it.
  EXPECT_EQ(zeph_testing::read_file(data_dir() / "other" / ".legacy-bins-purged"), "v1\n");
  EXPECT_EQ(cache_db_path(), other / "zeph-cache.db");
}

// Five readers at once with an empty pool: four read on their own pooled connections, the
// fifth on the shared one while it holds the pool, so a sixth waits for the fifth.
TEST_F(CacheDb, FiveConcurrentReadersOnAnEmptyPool) {
  // Opens the shared connection beforehand, so that its handle can be recognised among the five
  // collected below.
  sqlite3* shared = *with_shared_connection([](db::Connection& c) { return c.handle(); });
  // Without the barrier a quick reader could give its connection back before the last one asked
  // for one, and fewer than five handles would be seen. It also means that the test hangs, rather
  // than fails, if five readers cannot be inside together.
  std::barrier all_in(5);
  std::mutex mu;
  std::vector<sqlite3*> used;
  std::vector<std::thread> readers;
  for (int i = 0; i < 5; ++i) {
    readers.emplace_back([&] {
      auto r = with_pooled_connection([&](db::Connection& c) {
        {
          // The lock ends with the inner block, before the barrier. A thread that waited there
          // with the mutex held would keep the others from ever arriving.
          std::lock_guard lock(mu);
          used.push_back(c.handle());
        }
        all_in.arrive_and_wait();  // all five are reading at the same time
        return read_cache_row(c, CacheKind::DHash, "k", std::nullopt).has_value();
      });
      // Checks that a connection was had, not that a row was found: no row is stored, so r holds
      // false, and an optional that holds false still counts as true.
      EXPECT_TRUE(r);
    });
  }
  // After the joins no thread touches the list any more, so it is read below without the mutex.
  for (auto& t : readers) t.join();
  EXPECT_EQ(std::set<sqlite3*>(used.begin(), used.end()).size(), 5u);
  EXPECT_EQ(std::count(used.begin(), used.end(), shared), 1);
  const auto state = connection_pool_state();
  // The shared connection is not counted here: five readers were served, but the pool itself
  // opened four.
  EXPECT_EQ(state.open_count, 4u);
  EXPECT_EQ(state.idle, 4u);

  // With the pool warm, no further connection is opened.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(with_pooled_connection([](db::Connection&) { return 0; }));
  EXPECT_EQ(connection_pool_state().open_count, 4u);
}

TEST_F(CacheDb, SixthReaderWaitsWhileTheFifthHoldsThePool) {
  std::barrier four_in(5);  // four pooled readers and the test thread
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      with_pooled_connection([&](db::Connection&) {
        four_in.arrive_and_wait();
        while (!release) std::this_thread::yield();
        return 0;
      });
    });
  }
  // Once this returns, all four pooled connections are taken and stay taken until release is set,
  // so the next reader has to fall back on the shared one.
  four_in.arrive_and_wait();
  std::atomic<bool> fifth_in{false}, fifth_may_leave{false}, sixth_done{false};
  std::thread fifth([&] {
    with_pooled_connection([&](db::Connection&) {
      fifth_in = true;
      while (!fifth_may_leave) std::this_thread::yield();
      return 0;
    });
  });
  while (!fifth_in) std::this_thread::yield();
  // Started only after the fifth reports that it is inside. Otherwise the two could change places
  // and the checks would speak of the wrong thread.
  std::thread sixth([&] {
    with_pooled_connection([&](db::Connection&) { return 0; });
    sixth_done = true;
  });
  // Gives the sixth time to reach the pool. If it starts late, the check below still passes and
  // merely proves less, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sixth_done);  // queued on the pool behind the fifth
  release = true;            // the four pooled connections come back...
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sixth_done);  // ...but the pool is still held by the fifth
  // Has to be set before the joins: the fifth spins until it sees this flag, and the sixth waits
  // for the fifth.
  fifth_may_leave = true;
  fifth.join();
  sixth.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(sixth_done);
}

TEST_F(CacheDb, ClearWhileAReaderHoldsAConnection) {
  std::atomic<bool> holding{false}, go_on{false};
  sqlite3* held = nullptr;
  std::thread reader([&] {
    with_pooled_connection([&](db::Connection& c) {
      // The handle is stored before the flag is raised. held is a plain pointer, and the test
      // thread may read it just because it has seen the atomic flag set first.
      held = c.handle();
      holding = true;
      while (!go_on) std::this_thread::yield();
      return 0;
    });
  });
  while (!holding) std::this_thread::yield();
  // The pool is cleared while the reader is inside its function, so that connection cannot be
  // among the idle ones and stays open in the reader's hands.
  clear_connection_pool();
  // Up to four new connections may be opened meanwhile.
  sqlite3* fresh = *with_pooled_connection([](db::Connection& c) { return c.handle(); });
  // The comparison means something because the held connection is still open, so a new one cannot
  // have been given the same address.
  EXPECT_NE(fresh, held);
  // The count starts anew with the clearing: the new connection is in it, the one still held from
  // before is not.
  EXPECT_EQ(connection_pool_state().open_count, 1u);
  go_on = true;
  reader.join();
  EXPECT_EQ(connection_pool_state().idle, 2u);  // the old one came back under its generation
  // Taking from the pool closes the stale connection and gives the current one.
  EXPECT_EQ(*with_pooled_connection([](db::Connection& c) { return c.handle(); }), fresh);
  // Of the two idle connections the stale one was closed on the way, and the current one was lent
  // and returned, which leaves one.
  EXPECT_EQ(connection_pool_state().idle, 1u);
}

}  // namespace
}  // namespace zeph_core::cache
