// A hash-cache folder in a fresh temporary data directory, with a side connection to look
// at the database (tests only).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cache/db.h"
#include "cache/session.h"
#include "db/sqlite.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

// The hash cache's folder and session are process-wide: a test starts without a session and
// with its own folder (or none), whatever an earlier test of the program left.
inline void start_without_cache_session(std::optional<std::filesystem::path> dir) {
  zeph_core::cache::end_cache_session();
  zeph_core::cache::set_cache_dir(std::move(dir));
}

class NoCacheDirTest : public ::testing::Test {
 protected:
  void SetUp() override { start_without_cache_session(std::nullopt); }
};

class CacheDirTest : public ::testing::Test {
 protected:
  void SetUp() override { start_without_cache_session(hashes_dir()); }
  // Its folder goes with the test: nothing after it may write there.
  void TearDown() override { start_without_cache_session(std::nullopt); }

  std::filesystem::path data_dir() const { return tmp_.path(); }
  std::filesystem::path hashes_dir() const { return tmp_.path() / "cache" / "hashes"; }
  std::filesystem::path db_file() const { return hashes_dir() / "zeph-cache.db"; }

  // A separate connection to the database file, as another process would see it.
  zeph_core::db::Connection raw() const {
    std::filesystem::create_directories(hashes_dir());
    auto c = zeph_core::db::Connection::open(db_file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!c) throw std::runtime_error(c.error());
    c->set_busy_timeout(5000);
    return std::move(*c);
  }
  void exec(const std::string& sql) const {
    auto c = raw();
    auto r = c.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  // The first column of the first row as an integer; nothing on no row or an error.
  std::optional<std::int64_t> query_int(const std::string& sql) const {
    auto c = raw();
    auto st = c.prepare(sql);
    if (!st || st->step() != zeph_core::db::StepResult::Row) return std::nullopt;
    return st->column_int64(0);
  }

 private:
  TempDir tmp_;
};

}  // namespace zeph_testing
