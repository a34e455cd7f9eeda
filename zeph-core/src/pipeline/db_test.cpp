#include "pipeline/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/pref.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

PhotoFile photo(std::string path, std::uint64_t size, std::optional<float> score = std::nullopt) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.composite_score = score;
  return p;
}

SimilarityGroup group(std::string algo, std::vector<PhotoFile> photos) {
  SimilarityGroup g;
  g.algo = std::move(algo);
  g.photos = std::move(photos);
  return g;
}

db::Connection open_raw(const std::filesystem::path& path) {
  auto c = db::Connection::open(path, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// One text per photo row: path|cluster|algo|score|override, in path order.
std::vector<std::string> photo_rows(const std::filesystem::path& path) {
  auto c = open_raw(path);
  auto st = c.prepare(
      "SELECT path, ifnull(cluster_id, 'null'), ifnull(algo, 'null'), "
      "ifnull(composite_score, 'null'), ifnull(user_override, 'null') FROM photos ORDER BY path");
  EXPECT_TRUE(st.has_value());
  std::vector<std::string> out;
  while (st->step() == db::StepResult::Row) {
    std::string row;
    for (int i = 0; i < 5; ++i) {
      if (i) row += '|';
      row += st->column_text(i);
    }
    out.push_back(row);
  }
  return out;
}

std::int64_t scalar(const std::filesystem::path& path, const std::string& sql) {
  auto c = open_raw(path);
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  EXPECT_EQ(st->step(), db::StepResult::Row) << sql;
  return st->column_int64(0);
}

class ResultsDbTest : public ::testing::Test {
 protected:
  zeph_testing::TempDir tmp;
  std::filesystem::path db = tmp / "cache/zeph.db";
};

TEST_F(ResultsDbTest, FirstScanCreatesSchemaAndRows) {
  // The preference read comes first on a fresh machine and only creates an empty file.
  std::filesystem::create_directories(db.parent_path());
  EXPECT_EQ(read_user_pref(db), 0.0f);
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_EQ(std::filesystem::file_size(db), 0u);

  std::vector<PhotoFile> photos{photo("/p/a.jpg", 10, 0.5f), photo("/p/b.jpg", 20),
                                photo("/p/c.jpg", 30)};
  std::vector<SimilarityGroup> groups{group("dhash", {photos[0], photos[1]})};
  zeph_testing::LogCapture log;
  ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());

  const auto id = scalar(db, "SELECT id FROM clusters");
  const auto rows = photo_rows(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], fmt::format("/p/a.jpg|{}|dhash|0.5|null", id));
  EXPECT_EQ(rows[1], fmt::format("/p/b.jpg|{}|dhash|null|null", id));
  EXPECT_EQ(rows[2], "/p/c.jpg|null|null|null|null");
  EXPECT_EQ(scalar(db, "SELECT photo_count FROM clusters"), 2);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                   "'idx_photos_%'"),
            2);
  EXPECT_TRUE(log.contains("pipeline.stage5: wrote 3 photos / 1 clusters → " + db.native()));
  EXPECT_EQ(scalar(db, "PRAGMA page_size"), 16384);
}

TEST_F(ResultsDbTest, RescanKeepsUserOverrideAndRefreshesScores) {
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 10, 0.5f), photo("/p/b.jpg", 20)};
  photos[0].blake3 = "aa";
  photos[1].blake3 = "bb";
  ASSERT_TRUE(write_pipeline_results(db, photos, {}).has_value());
  {
    auto c = open_pipeline_db(db);
    ASSERT_TRUE(c.has_value());
    std::vector<std::pair<std::string, bool>> keep{{"/p/a.jpg", true}, {"/p/none.jpg", false}};
    zeph_testing::LogCapture log;
    ASSERT_TRUE(write_user_overrides(*c, keep).has_value());
    EXPECT_TRUE(log.contains("pipeline.stage6: batch user overrides n=2"));
    c->exec("UPDATE photos SET scanned_at = '2000-01-01 00:00:00'");
  }
  photos[0].composite_score = 0.75f;
  photos[0].blake3 = "cc";  // rewritten in place: a new hash takes the other update
  std::vector<SimilarityGroup> groups{group("blake3", photos)};
  ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());
  const auto id = scalar(db, "SELECT id FROM clusters");
  EXPECT_EQ(photo_rows(db)[0], fmt::format("/p/a.jpg|{}|blake3|0.75|1", id));
  EXPECT_EQ(photo_rows(db)[1], fmt::format("/p/b.jpg|{}|blake3|null|null", id));
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos WHERE scanned_at = '2000-01-01 00:00:00'"), 0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos WHERE blake3 = 'cc' AND path = '/p/a.jpg'"), 1);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos WHERE blake3 = 'bb' AND path = '/p/b.jpg'"), 1);
  // Through the index, too, only the new hash is found.
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM photos INDEXED BY idx_photos_blake3 "
                   "WHERE blake3 IN ('aa', 'cc')"),
            1);
}

TEST_F(ResultsDbTest, SecondFolderDetachesFirstAndLastGroupWins) {
  std::vector<PhotoFile> first{photo("/one/a.jpg", 1), photo("/one/b.jpg", 2)};
  ASSERT_TRUE(write_pipeline_results(db, first, std::vector{group("dhash", first)}).has_value());
  const auto old_id = scalar(db, "SELECT id FROM clusters");

  std::vector<PhotoFile> second{photo("/two/a.jpg", 1), photo("/two/b.jpg", 2),
                                photo("/two/c.jpg", 3)};
  std::vector<SimilarityGroup> groups{group("dhash", {second[0], second[1]}),
                                      group("phash", {second[1], second[2]})};
  ASSERT_TRUE(write_pipeline_results(db, second, groups).has_value());

  EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"), 2);
  EXPECT_EQ(scalar(db, fmt::format("SELECT count(*) FROM clusters WHERE id = {}", old_id)), 0);
  const auto rows = photo_rows(db);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "/one/a.jpg|null|null|null|null");
  EXPECT_EQ(rows[1], "/one/b.jpg|null|null|null|null");
  const auto phash = scalar(db, "SELECT id FROM clusters WHERE algo = 'phash'");
  EXPECT_EQ(rows[3], fmt::format("/two/b.jpg|{}|phash|null|null", phash));
  EXPECT_GT(phash, old_id);  // ids are never reused
}

TEST_F(ResultsDbTest, ScanWithoutGroupsRemovesEveryCluster) {
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 1), photo("/p/b.jpg", 2)};
  ASSERT_TRUE(write_pipeline_results(db, photos, std::vector{group("dhash", photos)}).has_value());
  ASSERT_TRUE(write_pipeline_results(db, photos, {}).has_value());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"), 0);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM photos WHERE cluster_id IS NOT NULL OR algo IS NOT "
                   "NULL"),
            0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos"), 2);
}

TEST_F(ResultsDbTest, FailureMidWriteLeavesContentUnchanged) {
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 1, 0.25f), photo("/p/b.jpg", 2)};
  ASSERT_TRUE(write_pipeline_results(db, photos, std::vector{group("dhash", photos)}).has_value());
  {
    auto c = open_pipeline_db(db);
    ASSERT_TRUE(c->exec("CREATE TRIGGER boom BEFORE INSERT ON photos WHEN NEW.path = '/p/boom.jpg' "
                        "BEGIN SELECT RAISE(ABORT, 'injected'); END;")
                    .has_value());
  }
  const auto before = photo_rows(db);
  const auto clusters_before = scalar(db, "SELECT group_concat(id) FROM clusters");

  std::vector<PhotoFile> next{photo("/p/a.jpg", 1, 0.9f), photo("/p/boom.jpg", 3)};
  auto r = write_pipeline_results(db, next, std::vector{group("phash", next)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to write photos: injected");
  EXPECT_EQ(photo_rows(db), before);
  EXPECT_EQ(scalar(db, "SELECT group_concat(id) FROM clusters"), clusters_before);
  EXPECT_EQ(scalar(db, "SELECT max(seq) FROM sqlite_sequence WHERE name = 'clusters'"),
            clusters_before);
}

TEST_F(ResultsDbTest, OpenFailureIsTheDatabaseText) {
  std::filesystem::create_directories(db);  // a folder where the file should be
  auto r = write_pipeline_results(db, {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unable to open database file");
}

// A damaged file never fails the scan's write for good: it goes aside and the write lands in
// a fresh file. The user's file is private to them.
TEST_F(ResultsDbTest, ADamagedFileIsSetAsideAndTheWriteGoesToAFreshOne) {
  const std::string text = "this is not a database, just text long enough to be a header..";
  tmp.write("cache/zeph.db", text);
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 10)};
  zeph_testing::LogCapture log;
  ASSERT_TRUE(write_pipeline_results(db, photos, {}).has_value());
  EXPECT_EQ(photo_rows(db), std::vector<std::string>{"/p/a.jpg|null|null|null|null"});
  const auto copies = db::damaged_copies(db);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(zeph_testing::read_file(copies[0]), text);
  EXPECT_TRUE(log.contains("set aside as " + copies[0].native()));

  zeph_testing::TempDir fresh;
  const auto made = fresh / "cache/zeph.db";
  EXPECT_EQ(read_user_pref(made), 0.0f);  // its folder is missing: nothing is made
  ASSERT_TRUE(write_pipeline_results(made, photos, {}).has_value());
  EXPECT_EQ(std::filesystem::status(made).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(made.parent_path()).permissions(),
            std::filesystem::perms::owner_all);
}

TEST_F(ResultsDbTest, UserPrefAndOverrideEdges) {
  ASSERT_TRUE(open_pipeline_db(db).has_value());
  EXPECT_EQ(read_user_pref(db), 0.0f);
  {
    auto c = open_pipeline_db(db);
    ASSERT_TRUE(c->exec("INSERT INTO user_pref(key, value) VALUES ('aesthetic_bump', 0.2)"));
    // The empty list touches nothing, not even an open transaction.
    EXPECT_TRUE(write_user_overrides(*c, {}).has_value());
    EXPECT_TRUE(c->autocommit());
  }
  EXPECT_EQ(read_user_pref(db), 0.2f);
  EXPECT_EQ(aesthetic_bump(), 0.2f);

  // A database without the user_pref table, and a file that is no database: 0.
  const auto other = tmp / "other.db";
  {
    auto c = db::Connection::open(other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec("CREATE TABLE t(x)"));
  }
  EXPECT_EQ(read_user_pref(other), 0.0f);
  EXPECT_EQ(aesthetic_bump(), 0.0f);
  EXPECT_EQ(read_user_pref(tmp / "missing-dir/x.db"), 0.0f);
}

TEST_F(ResultsDbTest, OverridesAreAllOrNone) {
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 1), photo("/p/b.jpg", 2)};
  ASSERT_TRUE(write_pipeline_results(db, photos, {}).has_value());
  auto c = open_pipeline_db(db);
  ASSERT_TRUE(c->exec("CREATE TRIGGER no_b BEFORE UPDATE ON photos WHEN NEW.path = '/p/b.jpg' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  std::vector<std::pair<std::string, bool>> keep{{"/p/a.jpg", true}, {"/p/b.jpg", false}};
  auto r = write_user_overrides(*c, keep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to record override: refused");
  EXPECT_TRUE(c->autocommit());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos WHERE user_override IS NOT NULL"), 0);
}

}  // namespace
}  // namespace zeph_core::pipeline
