/*
 * Exercises the folder key and the scan history, the latter against a real database file in a
 * temporary folder. The fixture points the data directory there for each of its tests, and fixed
 * clocks give the rows exact times, so order and pruning can be predicted. Raw SQL through the
 * same openers damages or inspects rows in ways the store's own calls do not offer. The cases
 * cover round trips, replacement, ordering, damaged content, open failures, a refused prune and a
 * competing writer.
 */
#include "sessions/store.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "db/store.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::sessions {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Captures secs by value, so the clock stays valid after this function returns.
WallClock at(std::int64_t secs) {
  return [secs] { return system_clock::time_point(seconds(secs)); };
}

// Each group holds the same photo twice, so file_count is twice the group count while files gets
// one entry per group: 3 groups give 6 and 3. The counts are set by hand, and skipped is a
// constant 3.
model::ScanOutput output_with_groups(std::size_t groups, std::uint64_t bytes_each = 100) {
  model::ScanOutput out;
  for (std::size_t i = 0; i < groups; ++i) {
    model::SimilarityGroup g;
    model::PhotoFile p;
    p.path = "/photos/" + std::to_string(i) + ".jpg";
    p.size = 1000 + i;
    g.photos = {p, p};
    g.reclaimable_bytes = bytes_each;
    g.algo = "dhash";
    out.groups.push_back(g);
    out.files.push_back(p);
  }
  out.file_count = groups * 2;
  out.group_count = groups;
  out.skipped = 3;
  return out;
}

class SessionStore : public ::testing::Test {
 protected:
  // Neither folder exists yet, so opening the database has to create both levels.
  void SetUp() override { data_dir::set_data_dir_override(dir_.path() / "data" / "nested"); }
  // The override lives outside the fixture, so left set it would carry over into whatever runs
  // next in the process.
  void TearDown() override { data_dir::set_data_dir_override(std::nullopt); }

  // Runs raw SQL on the file (tests only).
  void exec(const std::string& sql) {
    auto conn = open_sessions_table();
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<std::string> listed_folders() {
    auto rows = list_scan_session_rows();
    // ASSERT macros return without a value, so a function with a result has to use EXPECT and test
    // rows again before reading it.
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.folder);
    return out;
  }

  zeph_testing::TempDir dir_;
};

TEST(FolderKey, EqualAndDifferentFolders) {
  // BLAKE3 of the empty text starts af1349b9f5f9a1a6; "/" normalises to the empty text.
  EXPECT_EQ(folder_key(""), "af1349b9f5f9a1a6");
  EXPECT_EQ(folder_key("/"), "af1349b9f5f9a1a6");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/home/u/Pictures", "/home/u/Pictures/", true},
      {"/home/u/Pictures", "/home/u/Pictures///", true},
      {"/home/u/Pictures", "/home/u/pictures", false},
      // On this platform a backslash is part of a file name, not a separator.
      {"/home/u/Pictures", "\\home\\u\\Pictures", false},
      {"/home/u/a\\b", "/home/u/a/b", false},
      {"/home/u/相片", "/home/u/相片/", true},
  };
  for (const auto& c : cases) {
    const std::string ka = folder_key(c.a);
    EXPECT_EQ(ka.size(), 16u);
    EXPECT_EQ(ka.find_first_not_of("0123456789abcdef"), std::string::npos) << ka;
    EXPECT_EQ(ka == folder_key(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST_F(SessionStore, SaveListAndLoadRoundTrip) {
  auto out = output_with_groups(3, 250);
  // A value set here also proves that session_id survives the stored JSON.
  out.session_id = folder_key("/photos");
  auto meta = save_scan_session("/photos", out, at(1'700'000'000));
  ASSERT_TRUE(meta) << meta.error();
  // Two files in each of 3 groups make 6, 3 times 250 bytes make 750, and the helper's skipped is
  // 3.
  const ScanSessionMeta want{folder_key("/photos"), "/photos", 6, 3, 750, 3, 1'700'000'000};
  EXPECT_EQ(*meta, want);

  auto rows = list_scan_session_rows();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], want);

  auto loaded = read_scan_session(want.id);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->meta, want);
  EXPECT_EQ((*loaded)->output, out);
  EXPECT_TRUE((*loaded)->keeps.empty());
  EXPECT_TRUE((*loaded)->removed.empty());
  // The trailing slash checks that lookups go through the same normalised key as saves.
  EXPECT_TRUE(session_exists("/photos/"));
  EXPECT_FALSE(session_exists("/other"));

  // The data directory is private to the user.
  struct stat st {};
  ASSERT_EQ(::stat(sessions_db_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sessions_db_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The upper folder was created by the same open, so it must be private as well, not the
  // innermost one alone.
  ASSERT_EQ(::stat((dir_.path() / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder in the database's place (a mistaken copy, a restore gone wrong): it goes aside
// with a WARN and every later save works again, for root as well.
TEST_F(SessionStore, AFolderInTheDatabasesPlaceIsSetAsideAndSavesWorkAgain) {
  // The nested folder makes the obstacle non-empty and gives the test something to find in the
  // copy.
  std::filesystem::create_directories(sessions_db_path() / "inner");
  zeph_testing::LogCapture logs;
  auto out = output_with_groups(1, 100);
  // The second save meets the fresh database, so one copy and one warning are expected for two
  // saves.
  for (const char* folder : {"/photos", "/more"}) {
    auto meta = save_scan_session(folder, out, at(1'700'000'000));
    ASSERT_TRUE(meta) << meta.error();
  }
  auto rows = list_scan_session_rows();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2u);
  const auto copies = db::damaged_copies(sessions_db_path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(copies[0] / "inner"));
  const auto warns = logs.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find(copies[0].native()), std::string::npos) << warns[0];
}

TEST_F(SessionStore, CountsKeepTheirBitPatternAsSignedIntegers) {
  auto out = output_with_groups(1);
  // The summary takes this value as it is, though the output holds one group, so the extremes
  // reach the table.
  out.file_count = std::numeric_limits<std::uint64_t>::max();
  out.groups[0].reclaimable_bytes = std::uint64_t{1} << 63;
  ASSERT_TRUE(save_scan_session("/big", out, at(5)));

  auto conn = open_sessions_table();
  ASSERT_TRUE(conn);
  auto st = conn->prepare("SELECT file_count, reclaimable_bytes FROM scan_sessions");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step(), db::StepResult::Row);
  // All 64 bits set read as -1 in signed form, and the lone top bit as the smallest signed value.
  EXPECT_EQ(st->column_int64(0), -1);
  EXPECT_EQ(st->column_int64(1), std::numeric_limits<std::int64_t>::min());

  auto rows = list_scan_session_rows();
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].file_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*rows)[0].reclaimable_bytes, std::uint64_t{1} << 63);
}

TEST_F(SessionStore, NineFoldersInOneSecondPruneTheFirstInserted) {
  // All times are equal, so the rowid alone decides: of nine rows the first inserted, /f0, falls
  // outside the newest eight.
  for (int i = 0; i < 9; ++i)
    ASSERT_TRUE(save_scan_session("/f" + std::to_string(i), output_with_groups(1), at(100)));
  const std::vector<std::string> want = {"/f8", "/f7", "/f6", "/f5", "/f4", "/f3", "/f2", "/f1"};
  EXPECT_EQ(listed_folders(), want);
  EXPECT_FALSE(session_exists("/f0"));
}

TEST_F(SessionStore, PruneRemovesTheOldestTimeNotTheOldestRow) {
  // Saved first but with the newest time, so the second row is the oldest.
  ASSERT_TRUE(save_scan_session("/late", output_with_groups(1), at(900)));
  // These take times 100 to 107. The last save makes nine rows, and /f0 at 100 goes although /late
  // has the lower rowid.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(save_scan_session("/f" + std::to_string(i), output_with_groups(1), at(100 + i)));
  auto folders = listed_folders();
  ASSERT_EQ(folders.size(), 8u);
  EXPECT_EQ(folders.front(), "/late");
  EXPECT_FALSE(session_exists("/f0"));
  EXPECT_TRUE(session_exists("/f1"));
}

TEST_F(SessionStore, SavingAgainKeepsOneRowAndResetsTheReviewState) {
  ASSERT_TRUE(save_scan_session("/p", output_with_groups(2), at(10)));
  const std::string id = folder_key("/p");
  ASSERT_TRUE(update_session_state(id, {{0, 2}, {}}, {"/p/0.jpg"}));
  auto loaded = read_scan_session(id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->keeps, (std::vector<std::vector<std::uint64_t>>{{0, 2}, {}}));
  EXPECT_EQ((*loaded)->removed, std::vector<std::string>{"/p/0.jpg"});

  // Same key as /p, but the row takes the new spelling, count and time, and the review state
  // starts over.
  ASSERT_TRUE(save_scan_session("/p/", output_with_groups(5), at(20)));
  auto rows = list_scan_session_rows();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].folder, "/p/");
  EXPECT_EQ((*rows)[0].group_count, 5u);
  EXPECT_EQ((*rows)[0].created_ts, 20);
  loaded = read_scan_session(id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->output.groups.size(), 5u);
  EXPECT_TRUE((*loaded)->keeps.empty());
  EXPECT_TRUE((*loaded)->removed.empty());
}

// A rescan that finds nothing is the folder's newest scan: the saved one with its groups, all
// purged since, would otherwise be reopened, and at start-up in place of the newest.
TEST_F(SessionStore, AResultWithoutGroupsReplacesTheFolderRowAndIsTheNewest) {
  ASSERT_TRUE(save_scan_session("/p", output_with_groups(2), at(20)));
  ASSERT_TRUE(update_session_state(folder_key("/p"), {{1}, {0}}, {"/photos/0.jpg"}));
  ASSERT_TRUE(save_scan_session("/q", output_with_groups(1), at(25)));
  auto meta = save_scan_session("/p", output_with_groups(0), at(30));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->group_count, 0u);
  EXPECT_EQ(listed_folders(), (std::vector<std::string>{"/p", "/q"}));
  auto loaded = read_scan_session(meta->id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_TRUE((*loaded)->output.groups.empty());
  EXPECT_TRUE((*loaded)->keeps.empty());
  EXPECT_TRUE((*loaded)->removed.empty());
}

// Scans a second apart or less: the one saved last is listed first.
TEST_F(SessionStore, ARescanInTheSameSecondIsListedFirst) {
  ASSERT_TRUE(save_scan_session("/a", output_with_groups(1), at(100)));
  ASSERT_TRUE(save_scan_session("/b", output_with_groups(1), at(100)));
  // REPLACE deletes the old row and inserts a new one, so /a gets a rowid above that of /b and
  // wins the tie at 100.
  ASSERT_TRUE(save_scan_session("/a", output_with_groups(2), at(100)));
  EXPECT_EQ(listed_folders(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(SessionStore, APayloadGivenAsTextIsStoredAsItStands) {
  auto out = output_with_groups(2);
  out.session_id = folder_key("/p");
  const std::string text = model::serialize_scan_output(out);
  auto meta = save_scan_session_payload("/p", out, text, at(10));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->group_count, 2u);
  EXPECT_EQ(meta->reclaimable_bytes, 200u);
  {
    // Reads the column directly, since loading would compare the parsed result and not the text.
    auto conn = open_sessions_table();
    ASSERT_TRUE(conn);
    auto st = conn->prepare("SELECT payload FROM scan_sessions WHERE id = ?1");
    ASSERT_TRUE(st && st->bind(1, std::string_view(meta->id)));
    ASSERT_EQ(st->step(), db::StepResult::Row);
    EXPECT_EQ(st->column_text(0), text);
  }
  auto loaded = read_scan_session(meta->id);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->output, out);

  // Without groups the text is written as well, as for a record.
  ASSERT_TRUE(save_scan_session_payload("/q", output_with_groups(0), "{}", at(11)));
  // The text {} was not checked against the output on saving, so /q is listed with time 11, ahead
  // of /p at 10.
  EXPECT_EQ(listed_folders(), (std::vector<std::string>{"/q", "/p"}));
}

TEST_F(SessionStore, UnknownIdsAreNoErrors) {
  auto loaded = read_scan_session("0123456789abcdef");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(update_session_state("0123456789abcdef", {{0}}, {"/x"}));
  EXPECT_TRUE(delete_scan_session_row("0123456789abcdef"));

  ASSERT_TRUE(save_scan_session("/p", output_with_groups(1), at(1)));
  ASSERT_TRUE(delete_scan_session_row(folder_key("/p")));
  EXPECT_FALSE(session_exists("/p"));
}

TEST_F(SessionStore, DamagedReviewStateLoadsEmptyButADamagedPayloadFails) {
  ASSERT_TRUE(save_scan_session("/p", output_with_groups(1), at(1)));
  const std::string id = folder_key("/p");
  // The first value lacks its closing bracket and the second has text after the list, so two kinds
  // of damage are tried.
  exec("UPDATE scan_sessions SET keeps = '[[1,2]', removed = '[\"a\"] x'");
  auto loaded = read_scan_session(id);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE((*loaded)->keeps.empty());
  EXPECT_TRUE((*loaded)->removed.empty());

  // The payload now lacks groups, and unlike the review state it is not replaced by an empty
  // value, so the load fails.
  exec("UPDATE scan_sessions SET payload = '{\"files\":[]} '");
  loaded = read_scan_session(id);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("session payload parse: missing field `groups`"))
      << loaded.error();
}

TEST_F(SessionStore, ACountOfAnotherTypeFailsTheWholeListing) {
  ASSERT_TRUE(save_scan_session("/a", output_with_groups(1), at(1)));
  ASSERT_TRUE(save_scan_session("/b", output_with_groups(1), at(2)));
  // Text, a real and a blob: the INTEGER affinity of the column cannot turn these into integers,
  // so SQLite keeps them under their own storage class.
  for (const char* value : {"'many'", "1.5", "x'00'"}) {
    exec(std::string("UPDATE scan_sessions SET skipped = ") + value + " WHERE folder = '/a'");
    auto rows = list_scan_session_rows();
    ASSERT_FALSE(rows) << value;
    EXPECT_TRUE(rows.error().starts_with("session list: Invalid column type")) << rows.error();
    auto loaded = read_scan_session(folder_key("/a"));
    ASSERT_FALSE(loaded) << value;
    EXPECT_TRUE(loaded.error().starts_with("session read: ")) << loaded.error();
  }
}

TEST_F(SessionStore, ANullCountFailsTheListing) {
  // A table made elsewhere without the NOT NULL constraints is used as it is.
  {
    // open_sessions_db does not create the table, so the test can make its own; the later CREATE
    // TABLE IF NOT EXISTS then leaves it alone.
    auto conn = open_sessions_db();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(
        "CREATE TABLE scan_sessions (id TEXT PRIMARY KEY, folder TEXT, file_count INTEGER, "
        "group_count INTEGER, reclaimable_bytes INTEGER, skipped INTEGER, created_ts INTEGER, "
        "payload TEXT, keeps TEXT, removed TEXT);"
        "INSERT INTO scan_sessions VALUES ('k', '/a', NULL, 0, 0, 0, 1, '{}', '[]', '[]')"));
  }
  auto rows = list_scan_session_rows();
  ASSERT_FALSE(rows);
  // Columns count from 0 in kList: id, folder, then file_count at 2.
  EXPECT_EQ(rows.error(), "session list: Invalid column type Null at index: 2, name: file_count");
}

TEST_F(SessionStore, OpenFailuresCarryTheirPrefixes) {
  // The data directory sits below a regular file.
  dir_.write("plain", "x");
  // No folder can be made below a regular file, so the failure comes from creating the folder and
  // carries that prefix.
  data_dir::set_data_dir_override(dir_.path() / "plain" / "data");
  auto saved = save_scan_session("/p", output_with_groups(1), at(1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "sessions dir: Not a directory");
  EXPECT_FALSE(session_exists("/p"));

  // A folder in the database's place is set aside like a damaged file: the list works, empty.
  data_dir::set_data_dir_override(dir_.path() / "d2");
  std::filesystem::create_directories(dir_.path() / "d2" / "sessions.db");
  auto rows = list_scan_session_rows();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
  EXPECT_FALSE(session_exists("/p"));

  // A file that is not a database is set aside and made afresh: saving works again.
  data_dir::set_data_dir_override(dir_.path() / "d3");
  // Content without SQLite's file header; the copy must keep it byte for byte.
  dir_.write("d3/sessions.db", std::string(4096, 'z'));
  auto loaded = read_scan_session("x");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  ASSERT_TRUE(save_scan_session("/p", output_with_groups(1), at(1)));
  EXPECT_TRUE(session_exists("/p"));
  const auto copies = db::damaged_copies(dir_.path() / "d3" / "sessions.db");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(zeph_testing::read_file(copies[0]), std::string(4096, 'z'));
}

TEST_F(SessionStore, AFailedPruneStoresNothing) {
  ASSERT_TRUE(save_scan_session("/a", output_with_groups(1), at(1)));
  // The trigger fires when the prune is about to delete a row, and its ABORT makes that statement
  // fail.
  exec(
      "CREATE TRIGGER no_prune BEFORE DELETE ON scan_sessions BEGIN SELECT RAISE(ABORT, "
      "'prune refused'); END");
  // With /a these make 8 rows, so each prune finds nothing to delete and the trigger stays quiet
  // until the ninth save.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(save_scan_session("/f" + std::to_string(i), output_with_groups(1), at(2 + i)));
  auto saved = save_scan_session("/ninth", output_with_groups(1), at(50));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "session prune: prune refused");
  // The insert had already run in the same transaction, so its absence shows that it was undone
  // when the prune failed.
  EXPECT_FALSE(session_exists("/ninth"));
  EXPECT_EQ(listed_folders().size(), 8u);
}

TEST_F(SessionStore, ASaveWaitsForAnotherWriter) {
  ASSERT_TRUE(save_scan_session("/a", output_with_groups(1), at(1)));
  auto other = open_sessions_db();
  ASSERT_TRUE(other);
  // An exclusive transaction keeps other writers out, so the save below must wait until it ends.
  ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE"));
  // 300 ms stays well under the 5 s a connection waits on a lock, yet gives the save time to meet
  // it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)other->exec("COMMIT");
  });
  auto saved = save_scan_session("/b", output_with_groups(1), at(2));
  // Joined before the checks: the thread uses other by reference, and destroying a joinable
  // std::thread would end the program.
  release.join();
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_TRUE(session_exists("/b"));
}

}  // namespace
}  // namespace zeph_core::sessions
