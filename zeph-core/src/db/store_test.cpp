/*
 * Drives open_store and inspect_store against real SQLite files in temporary folders and checks
 * what is left on disk, what is logged and what error comes back. A test builds a file with
 * make_store or raw bytes, damages, locks or blocks it, opens it through the store, then compares
 * the folder, the set-aside copies and the captured warnings. Two pieces of state outlive a single
 * call and shape the results: the process-wide set of files already checked, which decides whether
 * an open runs quick_check, and the rename hook, which RenameHookScope installs and clears.
 */
#include "db/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace zeph_core::db {
namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::LogCapture;
using zeph_testing::read_file;
using zeph_testing::TempDir;

// The newest version is 2, so stored versions 0 to 2 pass the light check and 3 counts as damage.
constexpr StoreKind kKind{"test", 2};

// The same size and seed give the same bytes again, so a test can recompute what it wrote instead
// of keeping it.
std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Replaces the whole content of an existing file. The ASSERTs need a void function and leave only
// this helper, so the calling test runs on after a failure here.
void write_bytes(const fs::path& p, const std::string& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// A database of ours with some rows in it, closed again.
void make_store(const fs::path& file, int version = 1, int rows = 300) {
  // Opened through Connection, not open_store, so the file is not yet marked as checked and the
  // first store open of it still runs quick_check.
  auto c = Connection::open(file, kStoreOpenFlags);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(
      c->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL);"
              "CREATE INDEX t_v ON t(v);"));
  // One transaction around the inserts; without it each row would be a commit of its own, with its
  // own wait for the disk.
  ASSERT_TRUE(c->exec("BEGIN"));
  // Row 27, for example, is "row 27 " and a hundred times 'b' (27 % 26 = 1). At over 100 bytes a
  // row, table and index spread over many pages, which gives the damage below something to hit.
  for (int i = 0; i < rows; ++i)
    ASSERT_TRUE(c->exec("INSERT INTO t (v) VALUES ('row " + std::to_string(i) + " " +
                        std::string(100, 'a' + i % 26) + "')"));
  ASSERT_TRUE(c->exec("COMMIT"));
  ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(version)));
}

// Gives -1 when the table does not exist, because the prepare fails, and also when the read fails.
// A fresh database thus answers -1, where one with an empty table would answer 0.
std::int64_t row_count(Connection& c) {
  auto st = c.prepare("SELECT count(*) FROM t");
  if (!st || st->step() != StepResult::Row) return -1;
  return st->column_int64(0);
}

// Sorted, since a directory is listed in no particular order; bare file names, so the result
// compares with plain literals.
std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Store, DamagedFilesAreSetAsideAndMadeAfresh) {
  const std::uint32_t seed = 40;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    // Null where the wording is SQLite's own and is not pinned here.
    const char* reason;  // how the WARN line says why
  };
  // The cases fail at different depths: bytes without a database header, a file shorter than its
  // header says, a sound file with too high a version, and a good header over an unreadable
  // schema.
  const Case cases[] = {
      {"random bytes", [&](const fs::path& f) { write_bytes(f, random_bytes(16384, seed)); },
       "file is not a database"},
      {"truncated to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
       nullptr},
      {"a schema from the future",
       [](const fs::path& f) {
         // The connection closes when the lambda returns, so version 3 is in the file itself
         // before the store looks at it.
         auto c = Connection::open(f, kStoreOpenFlags);
         ASSERT_TRUE(c && c->exec("PRAGMA user_version = 3"));
       },
       "schema version 3 is newer than this program's 2"},
      {"its page one overwritten",
       [&](const fs::path& f) {
         // The first 100 bytes are SQLite's file header and stay. Noise fills 100 to 4095 (100 +
         // 3996 = 4096), so the file still looks like a database but the schema on its first page
         // cannot be read.
         std::string bytes = read_file(f);
         const std::string noise = random_bytes(4096 - 100, seed + 1);
         bytes.replace(100, noise.size(), noise);
         write_bytes(f, bytes);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    const fs::path file = tmp / "store.db";
    make_store(file);
    c.damage(file);
    // Taken after the damage, to show below that the copy holds exactly these bytes.
    const std::string damaged = read_file(file);
    LogCapture logs;
    auto conn = open_store(file, kKind);
    ASSERT_TRUE(conn) << conn.error();
    // A fresh, empty database of the same name, usable at once.
    EXPECT_EQ(row_count(*conn), -1);
    EXPECT_TRUE(conn->exec("CREATE TABLE fresh (x)"));
    const auto copies = damaged_copies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].filename().native().starts_with("store.db.damaged-"));
    // 15 is the length of YYYYMMDD-HHMMSS (8 + 1 + 6), so this also rules out a "-2" ending.
    EXPECT_EQ(copies[0].filename().native().size(), std::string("store.db.damaged-").size() + 15);
    EXPECT_EQ(read_file(copies[0]), damaged) << "set aside as it was, never changed";
    // The fresh file gets mode 0600 from create_private_file, which runs before SQLite opens it.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto warns = logs.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find(file.native()), std::string::npos) << warns[0];
    EXPECT_NE(warns[0].find(copies[0].native()), std::string::npos) << warns[0];
    if (c.reason) {
      EXPECT_NE(warns[0].find(c.reason), std::string::npos) << warns[0];
    }
    EXPECT_EQ(logs.lines()[0].target, "zeph_core::db");
  }
}

TEST(Store, SoundFilesAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::int64_t rows;
  };
  // A file of zero bytes is a valid empty database to SQLite, with version 0. Version 2 is the
  // boundary: only a version above newest_version is refused.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, -1},
      {"empty", [](const fs::path& f) { write_bytes(f, ""); }, -1},
      {"an older version", [](const fs::path& f) { make_store(f, 0); }, 300},
      {"the newest version", [](const fs::path& f) { make_store(f, 2); }, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.make(tmp / "store.db");
    LogCapture logs;
    // The first open goes through decide and quick_check and marks the name; the second returns
    // after the light check alone. Both must leave the file as it was.
    for (int open = 0; open < 2; ++open) {
      auto conn = open_store(tmp / "store.db", kKind);
      ASSERT_TRUE(conn) << conn.error();
      EXPECT_EQ(row_count(*conn), c.rows);
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<fs::path>{"store.db"});
    EXPECT_TRUE(logs.messages(Level::Warn).empty());
  }
}

TEST(Store, SideFilesGoAsideWithTheirDatabase) {
  TempDir tmp;
  const fs::path file = tmp / "store.db";
  make_store(file);
  // Another connection keeps the file open in write-ahead-log mode, its last changes (a
  // newer schema version among them) still in the log.
  auto holder = Connection::open(file, kStoreOpenFlags);
  // This connection must stay open: closing the last one would copy the log into the database and
  // delete it.
  ASSERT_TRUE(holder);
  // With automatic checkpoints off, the main file still says version 1 and only the log says 3.
  // The store sees the damage only by reading both.
  ASSERT_TRUE(
      holder->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                   "INSERT INTO t (v) VALUES ('in the log'); PRAGMA user_version = 3"));
  ASSERT_TRUE(fs::exists(file.native() + "-wal"));
  auto conn = open_store(file, kKind);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(row_count(*conn), -1);
  EXPECT_FALSE(fs::exists(file.native() + "-wal")) << "a fresh file must not meet the old log";
  const auto copies = damaged_copies(file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::exists(copies[0].native() + "-wal"));
  holder = std::move(conn);  // the old holder lets go of the set-aside files
  // The copy is whole: its log goes with it.
  auto copy = Connection::open(copies[0], SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(copy) << copy.error();
  // 300 rows from make_store and one that was only in the log; a copy without its log would give
  // 300.
  EXPECT_EQ(row_count(*copy), 301);

  // Damaged again within the same second: a name of its own, the first copy kept.
  write_bytes(file, random_bytes(8192, 8));
  // The name was marked as checked when the fresh file was opened, but the light check runs on
  // every open and finds that this is not a database.
  ASSERT_TRUE(open_store(file, kKind));
  const auto both = damaged_copies(file);
  ASSERT_EQ(both.size(), 2u);
  // Holds even if the clock moved on: both a "-2" ending and a later stamp sort after the first
  // name.
  EXPECT_EQ(both[0], copies[0]);
  EXPECT_EQ(read_file(both[1]), random_bytes(8192, 8));
}

// A database whose last changes (a newer schema version among them) are still in its
// write-ahead log, which the returned connection keeps open.
std::optional<Connection> store_with_log(const fs::path& file) {
  // An ASSERT cannot be used in a function that returns a value, so failure is an empty optional
  // for the caller to check. The caller must hold the connection for as long as it needs the log.
  make_store(file);
  auto holder = Connection::open(file, kStoreOpenFlags);
  if (!holder || !holder->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                               "INSERT INTO t (v) VALUES ('in the log'); PRAGMA user_version = 3"))
    return std::nullopt;
  return std::move(*holder);
}

// Renames of a set-aside fail as the hook says, until the end of the scope.
struct RenameHookScope {
  // The hook is global and runs while the decision lock is held, so it must not set a hook or open
  // a store itself. Declare the scope after the variables its lambda captures, so that it is
  // destroyed before them.
  explicit RenameHookScope(detail::RenameHook hook) { detail::set_rename_hook(std::move(hook)); }
  ~RenameHookScope() { detail::set_rename_hook({}); }
};

// A set-aside that fails part-way puts back what moved: the live database keeps its log, and
// nothing is made afresh beside it.
TEST(Store, ARenameThatFailsLeavesTheDatabaseAndItsLogInPlace) {
  // Each suffix stops the set-aside one stage later: at "" nothing has moved, at "-wal" the
  // database has to come back, at "-shm" the log and then the database.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE("the rename of store.db" + suffix + " fails");
    TempDir tmp;
    const fs::path file = tmp / "store.db";
    auto holder = store_with_log(file);
    ASSERT_TRUE(holder);
    const auto names = names_in(tmp.path());
    ASSERT_EQ(names, (std::vector<fs::path>{"store.db", "store.db-shm", "store.db-wal"}));
    const std::string database = read_file(file);
    const std::string log = read_file(file.native() + "-wal");
    const std::string failing = file.native() + suffix;
    // Matches only the source name. Putting a file back renames from the ".damaged-" name, so
    // those renames go through.
    RenameHookScope fault(
        [&](const std::string& from, const std::string&) { return from == failing ? EIO : 0; });
    LogCapture logs;
    auto conn = open_store(file, kKind);
    ASSERT_FALSE(conn);
    // The caller gets the reason the file is damaged; the rename error appears only in the
    // warning.
    EXPECT_EQ(conn.error(), "schema version 3 is newer than this program's 2");
    EXPECT_EQ(names_in(tmp.path()), names);
    // Compared as a bool, so a mismatch prints this message and not the binary content.
    EXPECT_TRUE(read_file(file) == database) << "the database changed";
    EXPECT_TRUE(read_file(file.native() + "-wal") == log) << "its log changed";
    const auto warns = logs.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find("cannot be set aside: " + failing + ": Input/output error"),
              std::string::npos)
        << warns[0];
    // What the log holds is still the database's.
    auto reader = Connection::open(file, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader) << reader.error();
    // The 301st row exists only in the log, so this count needs the log back under its old name.
    EXPECT_EQ(row_count(*reader), 301);
  }
}

// A name taken between the look and the rename (by the database's or its log's new name):
// the database and its side files go together to the next free name.
TEST(Store, ANameTakenMeanwhileMovesTheWholeSetToTheNextName) {
  for (const std::string suffix : {"", "-wal"}) {
    SCOPED_TRACE("store.db" + suffix + " meets a taken name");
    TempDir tmp;
    const fs::path file = tmp / "store.db";
    auto holder = store_with_log(file);
    ASSERT_TRUE(holder);
    std::string planted;
    // Plants a file at the target just before the rename and returns 0, so the real rename meets
    // it and fails with EEXIST. It does so once; planting at every try would use up all the names.
    RenameHookScope race([&](const std::string& from, const std::string& to) {
      if (planted.empty() && from == file.native() + suffix) {
        planted = to;
        write_bytes(to, "another program's file");
      }
      return 0;
    });
    LogCapture logs;
    auto conn = open_store(file, kKind);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(row_count(*conn), -1);
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(read_file(planted), "another program's file");
    // For "-wal" the planted name ends in that suffix, which is cut off to get the name the
    // database was to have; for "" the two are the same.
    const std::string base = planted.substr(0, planted.size() - suffix.size());
    const fs::path second = base + "-2";
    EXPECT_FALSE(fs::exists(file.native() + "-wal")) << "a fresh file must not meet the old log";
    EXPECT_TRUE(fs::exists(second.native() + "-wal"));
    EXPECT_TRUE(fs::exists(second.native() + "-shm"));
    // Looks at the half that was not planted: the log's name when the database's was taken,
    // otherwise the database's, which had already moved there and had to be put back.
    EXPECT_FALSE(fs::exists(base + (suffix.empty() ? "-wal" : "")))
        << "nothing of the set stays under the taken name";
    const auto warns = logs.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find("set aside as " + second.native() + ";"), std::string::npos)
        << warns[0];
    holder.reset();  // the old holder lets go of the set-aside files
    auto copy = Connection::open(second, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(row_count(*copy), 301) << "the copy reads whole";
  }
}

TEST(Store, ACorruptionMetLaterIsCheckedAtTheNextOpen) {
  TempDir tmp;
  const fs::path file = tmp / "store.db";
  // 2000 rows make well over 200,000 bytes, so the 20,000 overwritten from the middle lie far from
  // page one and inside the file.
  make_store(file, 1, 2000);
  ASSERT_TRUE(open_store(file, kKind));  // checked thoroughly once in this process
  // Damage deep in the table; the schema on page one still reads.
  std::string bytes = read_file(file);
  bytes.replace(bytes.size() / 2, 20000, random_bytes(20000, 9));
  write_bytes(file, bytes);
  {
    // The name is marked, so only the schema and the version are read, and both are intact.
    auto conn = open_store(file, kKind);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_TRUE(damaged_copies(file).empty()) << "a later open only reads the schema";
    // Needs every value of v and so runs into the damaged pages. The corruption error takes the
    // name out of the checked set, which makes the next open run quick_check.
    auto st = conn->prepare("SELECT sum(length(v)) FROM t");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->step(), StepResult::Error);
  }
  LogCapture logs;
  auto conn = open_store(file, kKind);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(damaged_copies(file).size(), 1u);
  EXPECT_EQ(row_count(*conn), -1);
  EXPECT_EQ(logs.messages(Level::Warn).size(), 1u);
}

TEST(Store, InspectionCreatesNothingAndRechecksWhenAskedTo) {
  TempDir tmp;
  const fs::path file = tmp / "store.db";
  // A missing file is answered before anything is opened.
  EXPECT_FALSE(inspect_store(file, kKind, true));
  EXPECT_FALSE(fs::exists(file));

  make_store(file, 1, 2000);
  // Not thorough, yet quick_check runs, as this is the first look at the file; it passes and marks
  // the name for the inspection after the damage.
  EXPECT_FALSE(inspect_store(file, kKind, false));
  std::string bytes = read_file(file);
  bytes.replace(bytes.size() / 2, 20000, random_bytes(20000, 10));
  write_bytes(file, bytes);
  EXPECT_FALSE(inspect_store(file, kKind, false)) << "checked before: the schema still reads";
  const auto aside = inspect_store(file, kKind, true);
  ASSERT_TRUE(aside);
  EXPECT_EQ(damaged_copies(file), std::vector<fs::path>{*aside});
  EXPECT_FALSE(fs::exists(file)) << "the next open makes the fresh one";
}

TEST(Store, ALockedDatabaseIsWaitedForAndNeverSetAside) {
  TempDir tmp;
  const fs::path file = tmp / "store.db";
  make_store(file);
  auto holder = Connection::open(file, kStoreOpenFlags);
  ASSERT_TRUE(holder);
  // An exclusive lock keeps readers out too, so even the light check has to wait.
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  const auto start = std::chrono::steady_clock::now();
  // The light check gives up as busy, which says nothing about the file's health, so open_store
  // returns the error without going on to decide.
  auto conn = open_store(file, StoreKind{"other test", 2});
  // The busy timeout is 5 s; the bound of 4 leaves room for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "database is locked");
  EXPECT_TRUE(damaged_copies(file).empty());
  ASSERT_TRUE(holder->exec("COMMIT"));
  auto later = open_store(file, kKind);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(row_count(*later), 300);
}

// What holds the store's name cannot be opened as a database at all: a folder (root too), or a
// file of the user's own that they may not read or write. It goes aside like a damaged file.
void expect_unopenable_set_aside(const std::function<void(const fs::path&)>& block,
                                 std::string_view reason) {
  TempDir tmp;
  const fs::path file = tmp / "store.db";
  block(file);
  LogCapture logs;
  // The plain open or the light check fails first; unusable_entry then finds the reason and sends
  // the file on to decide, which moves it without opening it.
  auto conn = open_store(file, kKind);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(conn->exec("CREATE TABLE fresh (x)"));
  EXPECT_TRUE(fs::is_regular_file(file));
  const auto copies = damaged_copies(file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].filename().native().starts_with("store.db.damaged-"));
  const auto warns = logs.messages(Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find(reason), std::string::npos) << warns[0];
  EXPECT_NE(warns[0].find(copies[0].native()), std::string::npos) << warns[0];
  // Once aside, the next open meets the fresh file and logs nothing.
  LogCapture again;
  EXPECT_TRUE(open_store(file, kKind));
  EXPECT_TRUE(again.messages(Level::Warn).empty());
}

TEST(Store, ANameHeldByAFolderIsSetAsideAndMadeAfresh) {
  expect_unopenable_set_aside(
      [](const fs::path& f) {
        // Not empty, so the rename has to carry a folder with its contents.
        fs::create_directories(f / "inner");
        write_bytes(f / "inner/kept.txt", "kept");
      },
      "a folder holds its name");
  // Also through the inspection that the storage listing runs.
  TempDir tmp;
  fs::create_directories(tmp / "store.db");
  const auto aside = inspect_store(tmp / "store.db", kKind, false);
  ASSERT_TRUE(aside);
  EXPECT_TRUE(fs::is_directory(*aside));
}

TEST(Store, AFileItsOwnerMayNotReadIsSetAsideAndMadeAfresh) {
  // Root may read and write a file of mode 0000, so this case exists only for an ordinary user.
  zeph_testing::expect_unprivileged([] {
    expect_unopenable_set_aside(
        [](const fs::path& f) {
          make_store(f);
          // Comes after make_store has closed the file, since no later open could write it.
          ASSERT_EQ(::chmod(f.c_str(), 0), 0);
        },
        "no permission to read and write it (mode 0000)");
  });
}

TEST(Store, AFileThatCannotBeSetAsideIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in read-only folders";
  TempDir tmp;
  const fs::path file = tmp / "ro/store.db";
  fs::create_directories(file.parent_path());
  write_bytes(file, random_bytes(8192, 11));
  // Without write permission on the folder the file can still be opened and judged, but not
  // renamed.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  LogCapture logs;
  auto conn = open_store(file, kKind);
  // Given back before the first ASSERT, so a failing test does not leave a folder that cannot be
  // emptied.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "file is not a database");
  EXPECT_EQ(read_file(file), random_bytes(8192, 11));
  ASSERT_EQ(logs.messages(Level::Warn).size(), 1u);
  EXPECT_NE(logs.messages(Level::Warn)[0].find("cannot be set aside"), std::string::npos);
}

}  // namespace
}  // namespace zeph_core::db
