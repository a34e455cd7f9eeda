/*
 * Exercises the SQLite wrapper against real in-memory databases. The tests cover reuse and reset
 * of cached statements, error texts, binding and reading of each value type, and the ways a
 * transaction can end. Several of them use an inner scope so that a destructor runs before the
 * checks that follow it.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace zeph_core::db {
namespace {

// Each open of ":memory:" creates a separate, empty database that lives as long as its connection,
// so the tests share no tables.
Connection memory_db() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

TEST(Sqlite, CachedStatementsAreReusedAndResetWhenReleased) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2)"));
  sqlite3_stmt* first = nullptr;
  {
    auto st = c.cached("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(st);
    ASSERT_EQ((*st)->step(), StepResult::Row);  // left mid-run on purpose
    // The raw pointer stays usable after the borrowed handle is gone, because the cache still owns
    // the statement.
    first = (*st)->handle();
    EXPECT_TRUE(sqlite3_stmt_busy(first));
  }
  EXPECT_FALSE(sqlite3_stmt_busy(first));  // an open read would pin the write-ahead log
  auto again = c.cached("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(again);
  // The same SQLite handle shows that the text was not compiled a second time.
  EXPECT_EQ((*again)->handle(), first);
  ASSERT_EQ((*again)->step(), StepResult::Row);
  EXPECT_EQ((*again)->column_int64(0), 1);  // starts from the first row again
}

TEST(Sqlite, ErrorsCarryTheDatabaseText) {
  Connection c = memory_db();
  auto st = c.prepare("SELECT * FROM missing");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no such table: missing");
  // The table is created before the INSERT fails, so the error comes from the second statement in
  // the text.
  auto e = c.exec("CREATE TABLE t (v INTEGER NOT NULL); INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "NOT NULL constraint failed: t.v");
  // The create flag makes a missing file, not missing folders, so this open has to fail.
  auto bad = Connection::open("/nonexistent/dir/x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_FALSE(bad);
}

TEST(Sqlite, BindsAndReadsEveryType) {
  Connection c = memory_db();
  // The columns have no declared type, so SQLite stores each value with the type it was bound as.
  ASSERT_TRUE(c.exec("CREATE TABLE t (i, r, s, n, k)"));
  auto ins = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(ins);
  // bind_static does not copy, so this string must outlive the run below.
  const std::string kept = "in place";
  ASSERT_TRUE(ins->bind(1, std::int64_t{-7}) && ins->bind(2, 0.25) &&
              ins->bind(3, std::string_view("h\0i", 3)) && ins->bind_null(4) &&
              ins->bind_static(5, std::string_view(kept).substr(0, 2)));
  ASSERT_TRUE(ins->run());
  auto sel = c.prepare("SELECT i, r, s, n, k FROM t");
  ASSERT_EQ(sel->step(), StepResult::Row);
  EXPECT_EQ(sel->column_int64(0), -7);
  EXPECT_EQ(sel->column_double(1), 0.25);
  EXPECT_EQ(sel->column_text(2), std::string_view("h\0i", 3));
  EXPECT_EQ(sel->column_type(3), SQLITE_NULL);
  EXPECT_EQ(sel->column_text(4), "in");  // its length, not up to a terminator
  EXPECT_EQ(sel->step(), StepResult::Done);
}

TEST(Sqlite, BindsAndReadsBlobs) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec("CREATE TABLE t (n INTEGER, b)"));
  const std::vector<std::uint8_t> bytes{0, 255, 7, 0};
  auto ins = c.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  for (auto [n, blob] : {std::pair<std::int64_t, std::span<const std::uint8_t>>{1, bytes},
                         {2, std::span<const std::uint8_t>{}}}) {
    ASSERT_TRUE(ins->bind(1, n) && ins->bind_blob(2, blob));
    ASSERT_TRUE(ins->run());
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the next pass
    // would fail without this.
    ins->reset();
  }
  // typeof is selected as well because column_blob returns an empty span both for an empty blob
  // and for NULL.
  auto sel = c.prepare("SELECT b, typeof(b) FROM t ORDER BY n");
  ASSERT_EQ(sel->step(), StepResult::Row);
  EXPECT_EQ(sel->column_type(0), SQLITE_BLOB);
  const auto got = sel->column_blob(0);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), bytes);  // zeros included
  ASSERT_EQ(sel->step(), StepResult::Row);
  EXPECT_EQ(sel->column_text(1), "blob");  // an empty blob, not NULL
  EXPECT_TRUE(sel->column_blob(0).empty());
}

TEST(Sqlite, TransactionsRollBackUnlessCommitted) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec("CREATE TABLE t (v)"));
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
  }  // dropped: rolled back
  EXPECT_TRUE(c.autocommit());
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // A count of 1 with maximum 2 shows that the first insert was undone and the second one kept.
  auto n = c.prepare("SELECT count(*), max(v) FROM t");
  ASSERT_EQ(n->step(), StepResult::Row);
  EXPECT_EQ(n->column_int64(0), 1);
  EXPECT_EQ(n->column_int64(1), 2);
}

// The foreign key is deferred, so the INSERT succeeds and the violation appears only at COMMIT.
// SQLite leaves the transaction open after that failure, and it is the rollback inside commit that
// ends it.
TEST(Sqlite, FailedCommitRollsBack) {
  Connection c = memory_db();
  ASSERT_TRUE(
      c.exec("PRAGMA foreign_keys = ON; CREATE TABLE p (id PRIMARY KEY);"
             "CREATE TABLE t (v REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  auto tx = Transaction::begin(c);
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
  auto r = tx->commit();
  ASSERT_FALSE(r);
  // The text is that of the failed COMMIT, although a ROLLBACK has run since.
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(c.autocommit());
  auto n = c.prepare("SELECT count(*) FROM t");
  ASSERT_EQ(n->step(), StepResult::Row);
  EXPECT_EQ(n->column_int64(0), 0);
}

}  // namespace
}  // namespace zeph_core::db
