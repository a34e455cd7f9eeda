/*
 * Exercises the remembered keep choices against real SQLite files in a temporary data folder. The
 * fixture redirects the data folder for each test, so the functions under test and the helper
 * connections meet in the same sessions.db. Besides results, the tests check log lines, the number
 * of look-up statements run, rollback, lock waits and concurrent use. Some tests open their own
 * connection to plant triggers, bad rows or a foreign table before calling the functions.
 */
#include "keep_memory/keep_memory.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "db/store.h"
#include "sessions/store.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::keep_memory {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KeepMemory : public ::testing::Test {
 protected:
  // The "data" subfolder is named but not created here, which lets a test tell from its absence
  // that nothing opened the database.
  void SetUp() override { data_dir::set_data_dir_override(dir_.path() / "data"); }
  void TearDown() override { data_dir::set_data_dir_override(std::nullopt); }

  // Counts the rows of all folders together. It goes through open_keep_table, so it also creates
  // the table when that is missing.
  std::int64_t row_count() {
    auto conn = open_keep_table();
    EXPECT_TRUE(conn);
    auto st = conn->prepare("SELECT COUNT(*) FROM keep_decisions");
    EXPECT_TRUE(st && st->step() == db::StepResult::Row);
    return st->column_int64(0);
  }

  zeph_testing::TempDir dir_;
};

// The number of parameters of every look-up statement run on any connection opened while alive.
class LookupTrace {
 public:
  // SQLite runs an auto extension on each connection opened after registration, which is how
  // connections made inside the tested functions get traced. The active trace is set first, so an
  // early callback finds it.
  LookupTrace() {
    active_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~LookupTrace() {
    // Cancelling stops new connections from being hooked, but those already open keep the
    // callback; that is why on_trace checks for a null active_.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    active_ = nullptr;
  }
  std::vector<std::size_t> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

 private:
  static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_trace, nullptr);
    return SQLITE_OK;
  }
  static int on_trace(unsigned, void*, void*, void* x) {
    const std::string_view sql(static_cast<const char*>(x));
    // For this event SQLite passes the SQL with its placeholders unexpanded. The filter repeats
    // the opening words of lookup_sql, so rewording that query leaves the trace empty.
    if (active_ != nullptr && sql.starts_with("SELECT path, size, keep FROM keep_decisions")) {
      std::lock_guard lock(active_->mu_);
      // One placeholder is the folder key: 501 question marks mean 500 paths.
      active_->runs_.push_back(static_cast<std::size_t>(std::ranges::count(sql, '?')) - 1);
    }
    return 0;
  }
  // The SQLite callbacks are plain functions without an object, so they reach the trace through
  // this pointer. Only one trace can be alive at a time.
  static inline LookupTrace* active_ = nullptr;
  std::mutex mu_;
  std::vector<std::size_t> runs_;
};

// A clock that stands still at the given Unix second, so a stored ts can be compared exactly.
sessions::WallClock at(std::int64_t secs) {
  return [secs] { return std::chrono::system_clock::time_point(std::chrono::seconds(secs)); };
}

TEST_F(KeepMemory, EmptyInputsNeverCreateTheFile) {
  auto hits = read_keep_decisions("/p", {});
  ASSERT_TRUE(hits);
  EXPECT_THAT(*hits, IsEmpty());
  EXPECT_TRUE(write_keep_decisions("/p", {}));
  // Even the data folder is missing, so neither call got as far as opening a connection.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data"));
}

TEST_F(KeepMemory, RecallsMatchingSizesAndDropsDriftedOnes) {
  zeph_testing::LogCapture logs;
  ASSERT_TRUE(write_keep_decisions(
      "/p", {{"/p/a.jpg", 10, true}, {"/p/b.jpg", 20, false}, {"/p/c.jpg", 30, true}}));
  EXPECT_THAT(logs.messages(log::Level::Info), ElementsAre("keep memory: wrote 3 decisions"));

  // The folder is written as "/p" and read as "/p/", which must lead to the same key. Of the four
  // paths, a and b match, c was stored with 30 and asked for with 31, and none.jpg has no row.
  auto hits = read_keep_decisions(
      "/p/", {{"/p/a.jpg", 10}, {"/p/b.jpg", 20}, {"/p/c.jpg", 31}, {"/p/none.jpg", 1}});
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_THAT(*hits,
              ElementsAre(KeepDecisionHit{"/p/a.jpg", true}, KeepDecisionHit{"/p/b.jpg", false}));
  EXPECT_TRUE(logs.contains("keep memory: size drift for /p/c.jpg, dropping stale decision"));
  // The drifted row is still there: dropping a stale decision does not delete it.
  EXPECT_EQ(row_count(), 3);

  // The new size brings the choice back.
  ASSERT_TRUE(write_keep_decisions("/p", {{"/p/c.jpg", 31, false}}));
  hits = read_keep_decisions("/p", {{"/p/c.jpg", 31}});
  ASSERT_TRUE(hits);
  EXPECT_THAT(*hits, ElementsAre(KeepDecisionHit{"/p/c.jpg", false}));

  // A path asked for twice with different sizes is matched against the later one.
  hits = read_keep_decisions("/p", {{"/p/a.jpg", 10}, {"/p/a.jpg", 11}});
  ASSERT_TRUE(hits);
  // The size index holds 11 for a.jpg while the row holds 10, so the matching first request does
  // not help.
  EXPECT_THAT(*hits, IsEmpty());
}

// Trailing slashes do not change the key, but letter case and backslashes do. The photo path stays
// the same throughout, so only the folder can cause a miss.
TEST_F(KeepMemory, FolderKeysDecideWhoSharesDecisions) {
  ASSERT_TRUE(write_keep_decisions("/home/u/Pics", {{"/home/u/Pics/x.jpg", 5, true}}));
  const std::vector<KeepLookup> ask = {{"/home/u/Pics/x.jpg", 5}};
  for (const char* folder : {"/home/u/Pics/", "/home/u/Pics//"}) {
    auto hits = read_keep_decisions(folder, ask);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 1u) << folder;
  }
  for (const char* folder : {"/home/u/pics", "\\home\\u\\Pics"}) {
    auto hits = read_keep_decisions(folder, ask);
    ASSERT_TRUE(hits);
    EXPECT_THAT(*hits, IsEmpty()) << folder;
  }
}

TEST_F(KeepMemory, TheLaterOfTwoDecisionsForOnePathWins) {
  ASSERT_TRUE(
      write_keep_decisions("/p", {{"/p/a.jpg", 10, true}, {"/p/a.jpg", 12, false}}, at(77)));
  // Both decisions share folder and path, so the second updated the row of the first; asking with
  // size 12 then finds it.
  EXPECT_EQ(row_count(), 1);
  auto hits = read_keep_decisions("/p", {{"/p/a.jpg", 12}});
  ASSERT_TRUE(hits);
  EXPECT_THAT(*hits, ElementsAre(KeepDecisionHit{"/p/a.jpg", false}));
  auto conn = open_keep_table();
  ASSERT_TRUE(conn);
  auto st = conn->prepare("SELECT ts FROM keep_decisions");
  ASSERT_TRUE(st && st->step() == db::StepResult::Row);
  EXPECT_EQ(st->column_int64(0), 77);
}

TEST_F(KeepMemory, LookUpsRunInChunksOfFiveHundred) {
  std::vector<KeepDecision> decisions;
  std::vector<KeepLookup> requests;
  for (int i = 0; i < 1200; ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".jpg";
    decisions.push_back({path, i, i % 2 == 0});
    requests.push_back({path, i});
  }
  // Asked for again in the last chunk: it comes back twice.
  requests[1100].path = requests[3].path;
  // The size must be 3 as well: the later size wins for the whole request, so any other value
  // would lose both hits for this path.
  requests[1100].size = 3;
  ASSERT_TRUE(write_keep_decisions("/p", decisions));

  // Must exist before the read opens its connection, since a connection already open would not be
  // traced.
  LookupTrace trace;
  auto hits = read_keep_decisions("/p", requests);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_THAT(trace.runs(), ElementsAre(500u, 500u, 200u));
  // There are 1199 distinct paths, and /p/3.jpg is found once in the first chunk and once in the
  // third, which makes 1200.
  ASSERT_EQ(hits->size(), 1200u);
  // Chunks come back in request order.
  const auto first_chunk_end = hits->begin() + 500;
  EXPECT_TRUE(std::all_of(hits->begin(), first_chunk_end, [](const KeepDecisionHit& h) {
    // Skipping "/p/" leaves text such as "42.jpg", and stoi stops at the dot. Only membership in
    // the first chunk is checked, because order inside a chunk is not fixed.
    return std::stoi(h.path.substr(3)) < 500;
  }));
  // 3 is odd, so its stored choice is false.
  EXPECT_EQ(std::count(hits->begin(), hits->end(), KeepDecisionHit{"/p/3.jpg", false}), 2);
}

TEST_F(KeepMemory, AFailedDecisionStoresNoneOfTheCall) {
  ASSERT_TRUE(write_keep_decisions("/p", {{"/p/0.jpg", 1, true}}));
  {
    auto conn = open_keep_table();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("CREATE TRIGGER refuse_third BEFORE INSERT ON keep_decisions "
                   "WHEN NEW.path = '/p/3.jpg' BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  }
  std::vector<KeepDecision> five;
  // The paths run from /p/1.jpg to /p/5.jpg until the first is replaced below. The third entry
  // trips the trigger, after two rows have gone through and with two still to come.
  for (int i = 1; i <= 5; ++i) five.push_back({"/p/" + std::to_string(i) + ".jpg", i, true});
  // The first one updates an existing row; it must be rolled back too.
  five[0] = {"/p/0.jpg", 2, false};
  zeph_testing::LogCapture logs;
  auto stored = write_keep_decisions("/p", five);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keep memory write: injected");
  // The "wrote" line is logged only after a successful commit.
  EXPECT_FALSE(logs.contains("wrote"));
  EXPECT_EQ(row_count(), 1);
  // Asking with the old size proves the rollback: a surviving update would have left size 2 and
  // given no hit.
  auto hits = read_keep_decisions("/p", {{"/p/0.jpg", 1}});
  ASSERT_TRUE(hits);
  EXPECT_THAT(*hits, ElementsAre(KeepDecisionHit{"/p/0.jpg", true}));
}

TEST_F(KeepMemory, ForgetCountsTheRowsOfTheFolderOnly) {
  zeph_testing::LogCapture logs;
  // Forgetting in a fresh data folder succeeds with 0 and, unlike an empty read or write, creates
  // the database.
  auto none = delete_keep_decisions("/p");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "sessions.db"));

  ASSERT_TRUE(write_keep_decisions("/p", {{"/p/a", 1, true}, {"/p/b", 2, false}}));
  ASSERT_TRUE(write_keep_decisions("/q", {{"/q/a", 1, true}}));
  auto removed = delete_keep_decisions("/p/");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  // The row left over belongs to /q.
  EXPECT_EQ(row_count(), 1);
  EXPECT_THAT(logs.messages(log::Level::Info),
              ElementsAre("keep memory: forgot 0 decisions", "keep memory: wrote 2 decisions",
                          "keep memory: wrote 1 decisions", "keep memory: forgot 2 decisions"));
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "zeph_core::keep_memory");
}

TEST_F(KeepMemory, ErrorsCarryTheirPrefixes) {
  {
    auto conn = open_keep_table();
    ASSERT_TRUE(conn);
    // An INTEGER column in an ordinary SQLite table keeps text it cannot convert, so 'big' is
    // stored as text and the typed column read refuses it.
    ASSERT_TRUE(conn->exec("INSERT INTO keep_decisions VALUES ('" + sessions::folder_key("/p") +
                           "', '/p/a', 'big', 1, 0)"));
  }
  auto hits = read_keep_decisions("/p", {{"/p/a", 1}});
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error(), "keep memory read: Invalid column type Text at index: 1, name: size");

  // A foreign table of that name without the key makes the upsert fail to prepare.
  data_dir::set_data_dir_override(dir_.path() / "other");
  {
    auto conn = sessions::open_sessions_db();
    // Opened without open_keep_table, so the foreign table can take the name first; the later
    // CREATE TABLE IF NOT EXISTS then leaves it alone.
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE keep_decisions (folder_key, path, size, keep, ts)"));
  }
  auto stored = write_keep_decisions("/p", {{"/p/a", 1, true}});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("keep memory write: ")) << stored.error();

  // A file that is not a database is set aside; the fresh one remembers again.
  data_dir::set_data_dir_override(dir_.path() / "bad");
  dir_.write("bad/sessions.db", std::string(4096, 'z'));
  auto forgot = delete_keep_decisions("/p");
  ASSERT_TRUE(forgot) << forgot.error();
  ASSERT_TRUE(write_keep_decisions("/p", {{"/p/a", 1, true}}));
  // Two calls opened the database, but only the first met the damaged file, so there is one copy.
  EXPECT_EQ(db::damaged_copies(dir_.path() / "bad" / "sessions.db").size(), 1u);
}

TEST_F(KeepMemory, ALockedDatabaseFailsAfterTheWaitAndStoresNothing) {
  // Creates the table up front. The create step inside the write then has nothing to change, and
  // the lock is first met by the upsert.
  ASSERT_TRUE(open_keep_table());
  auto other = sessions::open_sessions_db();
  ASSERT_TRUE(other);
  // Another writer holds the write lock; readers may still read.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  const auto start = std::chrono::steady_clock::now();
  auto stored = write_keep_decisions("/p", {{"/p/a", 1, true}});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keep memory write: database is locked");
  // The lower bound shows that the call waited for the lock instead of failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  ASSERT_TRUE(other->exec("COMMIT"));
  EXPECT_EQ(row_count(), 0);
}

TEST_F(KeepMemory, SessionsAndDecisionsWrittenTogetherSeeNoBusyErrors) {
  std::mutex mu;
  std::vector<std::string> errors;
  // Called from four threads, so the error list needs the lock; the check after the joins can read
  // it without.
  auto note = [&](const std::string& e) {
    std::lock_guard lock(mu);
    errors.push_back(e);
  };
  auto save_sessions = [&](int t) {
    for (int i = 0; i < 15; ++i) {
      model::ScanOutput out;
      out.groups.resize(1);
      out.groups[0].reclaimable_bytes = 1;
      out.group_count = 1;
      auto r = sessions::save_scan_session("/s" + std::to_string(t) + "/" + std::to_string(i), out);
      if (!r) note(r.error());
    }
  };
  auto store_decisions = [&](int t) {
    for (int i = 0; i < 15; ++i) {
      std::vector<KeepDecision> d;
      // Each round rewrites the same 20 paths with the round number as size, so every round after
      // the first updates rows instead of adding them.
      for (int k = 0; k < 20; ++k) d.push_back({"/k/" + std::to_string(k), i, k % 2 == 0});
      if (auto r = write_keep_decisions("/k" + std::to_string(t), d); !r) note(r.error());
      if (auto r = read_keep_decisions("/k" + std::to_string(t), {{"/k/1", i}}); !r)
        note(r.error());
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(save_sessions, 0);
  threads.emplace_back(save_sessions, 1);
  threads.emplace_back(store_decisions, 0);
  threads.emplace_back(store_decisions, 1);
  for (auto& t : threads) t.join();
  EXPECT_THAT(errors, IsEmpty());
  auto rows = sessions::list_scan_session_rows();
  ASSERT_TRUE(rows);
  // Thirty different folders were saved, yet eight rows are listed.
  EXPECT_EQ(rows->size(), 8u);
  // Two decision threads with their own folder and 20 paths each leave 40 rows.
  EXPECT_EQ(row_count(), 40);
}

}  // namespace
}  // namespace zeph_core::keep_memory
