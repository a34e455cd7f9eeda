/*
 * Runs the results database's write, the preference read and the override write against real
 * SQLite files in a temporary folder, then checks what they left on disk. Photos and groups are
 * built in memory and handed over as a scan would; the outcome is read back through a separate
 * connection for each query, so just committed content counts. Several tests stamp every row with
 * a fixed old time between two writes, which shows afterwards which rows the second write touched.
 * Failures are provoked with triggers stored in the database file itself, so they also hit a write
 * that opens the file anew.
 */
#include "pipeline/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/store.h"
#include "pipeline/pref.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

// Sets just the path, size and score; a test that needs a content hash assigns blake3 itself.
PhotoFile photo(std::string path, std::uint64_t size, std::optional<float> score = std::nullopt) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.composite_score = score;
  return p;
}

// The group owns copies of its photos. A later change to the test's photo list does not reach
// them, so a test that changes a photo has to refresh its groups before the next write.
SimilarityGroup group(std::string algo, std::vector<PhotoFile> photos) {
  SimilarityGroup g;
  g.algo = std::move(algo);
  g.photos = std::move(photos);
  return g;
}

// Opens without the create flag, so a missing file fails here instead of turning into an empty
// database. It also goes round open_pipeline_db, whose schema set-up and setting aside could
// change the very file being checked.
db::Connection open_raw(const std::filesystem::path& path) {
  auto c = db::Connection::open(path, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// One text per photo row: path|cluster|algo|score|override, in path order.
std::vector<std::string> photo_rows(const std::filesystem::path& path) {
  auto c = open_raw(path);
  // ifnull turns NULL into the word null, so a photo in no cluster reads as
  // "/p/c.jpg|null|null|null|null" and a whole row compares as one text.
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

// The query has to give at least one row, and its first column is read as an integer. SQLite
// converts here: NULL becomes 0 and a text such as '7' becomes 7, which the group_concat query on
// a single cluster relies on.
std::int64_t scalar(const std::filesystem::path& path, const std::string& sql) {
  auto c = open_raw(path);
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  EXPECT_EQ(st->step(), db::StepResult::Row) << sql;
  return st->column_int64(0);
}

// Each test gets its own fixture object and so its own folder. The database sits one level down,
// in cache, so that a write can be seen making the parent folder as well.
class ResultsDbTest : public ::testing::Test {
 protected:
  zeph_testing::TempDir tmp;
  // Has to stay below tmp, because members are initialized in the order of their declaration and
  // this path is built from that folder.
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
  // SQLite fixes the page size when the first page is written, and the write-ahead log rules out a
  // later change. Finding 16384 therefore shows that the size was set while the file was still
  // empty, before the log and the tables.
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
    // The second path has no photo row. The call still succeeds, and the logged n=2 counts the
    // choices handed in, not the rows changed.
    std::vector<std::pair<std::string, bool>> keep{{"/p/a.jpg", true}, {"/p/none.jpg", false}};
    zeph_testing::LogCapture log;
    ASSERT_TRUE(write_user_overrides(*c, keep).has_value());
    EXPECT_TRUE(log.contains("pipeline.stage6: batch user overrides n=2"));
    // A fixed time in the past serves as a mark: a row that still has it after the next write was
    // not written.
    c->exec("UPDATE photos SET scanned_at = '2000-01-01 00:00:00'");
  }
  photos[0].composite_score = 0.75f;
  photos[0].blake3 = "cc";  // rewritten in place: a new hash takes the other update
  std::vector<SimilarityGroup> groups{group("blake3", photos)};
  ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());
  const auto id = scalar(db, "SELECT id FROM clusters");
  EXPECT_EQ(photo_rows(db)[0], fmt::format("/p/a.jpg|{}|blake3|0.75|1", id));
  EXPECT_EQ(photo_rows(db)[1], fmt::format("/p/b.jpg|{}|blake3|null|null", id));
  // Both rows must have been written: the first has a new score, hash and cluster, the second just
  // a new cluster.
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
  // The middle photo is in both groups. A row can hold one cluster only, so the later group,
  // phash, gets it; the dhash cluster stays in the table with the first photo alone.
  std::vector<SimilarityGroup> groups{group("dhash", {second[0], second[1]}),
                                      group("phash", {second[1], second[2]})};
  ASSERT_TRUE(write_pipeline_results(db, second, groups).has_value());

  EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"), 2);
  EXPECT_EQ(scalar(db, fmt::format("SELECT count(*) FROM clusters WHERE id = {}", old_id)), 0);
  const auto rows = photo_rows(db);
  ASSERT_EQ(rows.size(), 5u);
  // The rows of the first folder outlive the scan of the second, but lose cluster and algo, as
  // their old cluster is deleted.
  EXPECT_EQ(rows[0], "/one/a.jpg|null|null|null|null");
  EXPECT_EQ(rows[1], "/one/b.jpg|null|null|null|null");
  const auto phash = scalar(db, "SELECT id FROM clusters WHERE algo = 'phash'");
  EXPECT_EQ(rows[3], fmt::format("/two/b.jpg|{}|phash|null|null", phash));
  EXPECT_GT(phash, old_id);  // ids are never reused
}

// Cluster id of every photo row (none for a row in no cluster), by path.
std::map<std::string, std::optional<std::int64_t>> cluster_of(const std::filesystem::path& path) {
  auto c = open_raw(path);
  auto st = c.prepare("SELECT path, cluster_id FROM photos");
  EXPECT_TRUE(st.has_value());
  std::map<std::string, std::optional<std::int64_t>> out;
  // The column type is asked first because SQLite reads NULL as the integer 0, which would look
  // like an id.
  while (st->step() == db::StepResult::Row)
    out[std::string(st->column_text(0))] =
        st->column_type(1) == SQLITE_NULL ? std::nullopt : std::optional(st->column_int64(1));
  return out;
}

// The paths of the rows a write touched: every row is marked beforehand.
std::set<std::string> rows_written(const std::filesystem::path& path) {
  // Means something only after mark_rows and one further write; without the mark every row would
  // count as written.
  auto c = open_raw(path);
  auto st = c.prepare("SELECT path FROM photos WHERE scanned_at <> '2000-01-01 00:00:00'");
  EXPECT_TRUE(st.has_value());
  std::set<std::string> out;
  while (st->step() == db::StepResult::Row) out.emplace(st->column_text(0));
  return out;
}

// Belongs between the two writes that are compared. A failed ASSERT in here leaves this helper
// only, not the test that called it.
void mark_rows(const std::filesystem::path& path) {
  auto c = open_raw(path);
  ASSERT_TRUE(c.exec("UPDATE photos SET scanned_at = '2000-01-01 00:00:00'").has_value());
}

// Each case makes the same first scan, applies one change and scans again. Both sides of the
// promise are checked: what did not change keeps its id and is not written, and what did change is
// written with nothing else alongside.
TEST_F(ResultsDbTest, ARescanKeepsTheIdsOfUnchangedGroupsAndWritesOnlyChangedRows) {
  struct Case {
    const char* what;
    std::function<void(std::vector<PhotoFile>&, std::vector<SimilarityGroup>&)> change;
    // These follow photos, not positions in the list: the first is about the cluster of a.jpg, the
    // second about that of c.jpg. That is why both stay true when the groups merely swap places.
    bool first_kept, second_kept;
    std::set<std::string> written;
  };
  // Refills each group with copies of the photos at the given indexes. There must be an index list
  // for every group.
  const auto shape = [](std::vector<PhotoFile>& p, std::vector<SimilarityGroup>& g,
                        std::vector<std::vector<int>> members) {
    for (std::size_t k = 0; k < g.size(); ++k) {
      g[k].photos.clear();
      for (int i : members[k]) g[k].photos.push_back(p[i]);
    }
  };
  const Case cases[] = {
      {"nothing changed", [](auto&, auto&) {}, true, true, {}},
      {"a score changed",
       [](auto& p, auto&) { p[0].composite_score = 0.75f; },
       true,
       true,
       {"/p/a.jpg"}},
      {"a content hash changed",
       [](auto& p, auto&) { p[1].blake3 = "b2"; },
       true,
       true,
       {"/p/b.jpg"}},
      {"a photo joined the second group",
       [&](auto& p, auto& g) {
         // The group grows from three photos to four, so its stored cluster no longer matches and
         // a new id is due. The rows of c, d and e are written too, though those photos did not
         // change, because each row holds the cluster id.
         shape(p, g, {{0, 1}, {2, 3, 4, 5}});
       },
       true,
       false,
       {"/p/c.jpg", "/p/d.jpg", "/p/e.jpg", "/p/f.jpg"}},
      {"the first group under another algo",
       [](auto&, auto& g) { g[0].algo = "phash"; },
       false,
       true,
       {"/p/a.jpg", "/p/b.jpg"}},
      {"the groups in the other order",
       [](auto&, auto& g) { std::swap(g[0], g[1]); },
       true,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new database, so no id or row of the case before can carry over.
    std::filesystem::remove(db);
    std::vector<PhotoFile> photos;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      photos.push_back(photo(fmt::format("/p/{}.jpg", name), 10, 0.5f));
      photos.back().blake3 = name;
    }
    std::vector<SimilarityGroup> groups{group("dhash", {}), group("blake3", {})};
    // a and b form the first group, c, d and e the second; f is in none, which leaves it free to
    // join one later.
    shape(photos, groups, {{0, 1}, {2, 3, 4}});
    ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());
    const auto before = cluster_of(db);
    const auto first = *before.at("/p/a.jpg"), second = *before.at("/p/c.jpg");
    // SQLite keeps the highest id ever given in sqlite_sequence, even after that row is deleted. A
    // new id has to lie above this, not just above the ids still in the table.
    const auto last_id = scalar(db, "SELECT max(seq) FROM sqlite_sequence WHERE name = 'clusters'");
    mark_rows(db);

    c.change(photos, groups);
    // The groups are built from the photos as they now stand.
    for (auto& g : groups)
      for (auto& member : g.photos)
        member = *std::find_if(photos.begin(), photos.end(),
                               [&](const PhotoFile& p) { return p.path == member.path; });
    ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());

    const auto after = cluster_of(db);
    EXPECT_EQ(*after.at("/p/a.jpg") == first, c.first_kept);
    EXPECT_EQ(*after.at("/p/c.jpg") == second, c.second_kept);
    // Just the ids that differ from both earlier ones are tested as new. With the first group
    // under another algo, a.jpg's id is compared with last_id while c.jpg's kept id is passed
    // over.
    for (const auto* id : {&*after.at("/p/a.jpg"), &*after.at("/p/c.jpg")})
      if (*id != first && *id != second) {
        EXPECT_GT(*id, last_id) << "a new group gets a new id";
      }
    EXPECT_EQ(rows_written(db), c.written);
    // Two groups go in, so two clusters must remain; a third would be a replaced one left behind.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"), 2);
    // Looks for rows pointing at a deleted cluster. A row in no cluster, such as f's, is not
    // counted, since NULL NOT IN (...) is not true in SQL.
    EXPECT_EQ(scalar(db,
                     "SELECT count(*) FROM photos WHERE cluster_id NOT IN "
                     "(SELECT id FROM clusters)"),
              0);
    // The algo is looked up through the group that starts with a.jpg, because the last case swaps
    // the two groups.
    EXPECT_EQ(photo_rows(db)[0],
              fmt::format("/p/a.jpg|{}|{}|{}|null", *after.at("/p/a.jpg"),
                          groups[0].photos[0].path == "/p/a.jpg" ? groups[0].algo : groups[1].algo,
                          photos[0].composite_score.value()));
  }
}

// The group in the second scan matches the stored cluster in algo, count and paths, which would
// normally keep the id. But o.jpg is not among the photos of that scan and must end in no cluster,
// so a and b move to a new cluster and the old one goes.
TEST_F(ResultsDbTest, AClusterThatAlsoHoldsAPhotoOfAnEarlierScanIsNotKept) {
  std::vector<PhotoFile> photos{photo("/p/a.jpg", 1), photo("/p/b.jpg", 2), photo("/q/o.jpg", 3)};
  ASSERT_TRUE(write_pipeline_results(db, photos, std::vector{group("dhash", photos)}).has_value());
  const auto old_id = *cluster_of(db).at("/q/o.jpg");
  // The next scan lists the same group but does not hold the photo of the other folder.
  std::vector<PhotoFile> next{photos[0], photos[1]};
  ASSERT_TRUE(write_pipeline_results(db, next, std::vector{group("dhash", photos)}).has_value());
  const auto after = cluster_of(db);
  EXPECT_EQ(after.at("/q/o.jpg"), std::nullopt);
  ASSERT_TRUE(after.at("/p/a.jpg").has_value());
  EXPECT_GT(*after.at("/p/a.jpg"), old_id);
  EXPECT_EQ(after.at("/p/b.jpg"), after.at("/p/a.jpg"));
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"), 1);
}

// Random scans of two folders in a row against what the write promises: every row of the scan
// holds its photo, every group one cluster of its own, earlier rows no cluster, a group whose
// cluster held exactly its photos under the same algo and count keeps that id, and any other
// group gets a new one.
TEST_F(ResultsDbTest, RandomRescansAgainstTheWritesPromise) {
  // A fixed seed makes a failing round repeatable, and SCOPED_TRACE prints it with the round.
  const unsigned seed = 20'240'611;
  std::mt19937 rng(seed);
  // Gives 0 to n - 1. n must not be 0, hence the checks for empty lists before a photo or a group
  // is picked. The plain remainder gives the same draws with every standard library, which the
  // standard distributions do not promise.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<PhotoFile> pool;
  for (const char* folder : {"/p", "/q"})
    for (int i = 0; i < 12; ++i) pool.push_back(photo(fmt::format("{}/{:02}.jpg", folder, i), 100));

  std::vector<PhotoFile> photos;
  std::vector<SimilarityGroup> groups;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
    const int mood = pick(4);
    if (round == 0 || mood == 0) {  // a new scan of one folder
      photos.clear();
      // The pool holds the twelve photos of /p first and those of /q after them, so the base is 0
      // or 12.
      const int base = pick(2) * 12;
      for (int i = 0; i < 12; ++i)
        if (pick(4) != 0) photos.push_back(pool[base + i]);
      groups.clear();
      // Starts lie two or three photos apart while a group takes up to three, so neighbours can
      // overlap. If the first group takes photos 0, 1 and 2 and the next starts at 2, photo 2
      // belongs to the next one.
      for (std::size_t i = 0; i + 1 < photos.size(); i += 2 + pick(2)) {
        groups.push_back(group(pick(2) ? "dhash" : "blake3", {}));
        // The end is drawn anew at every step: the first two photos pass whatever is drawn, if the
        // list is long enough, the third passes half the time, and a fourth never does.
        for (std::size_t k = i; k < std::min(photos.size(), i + 2 + pick(2)); ++k)
          groups.back().photos.push_back(photos[k]);
      }
      // Moves the first photo from the first group to the last. If there is just one group, it
      // lists that photo twice, and its count is then one more than its distinct members.
      if (!groups.empty() && pick(3) == 0) groups.back().photos.push_back(photos.front());
    } else if (mood == 1 && !photos.empty()) {  // a photo changed
      // Scores are the whole numbers 0 to 2, which keep their exact value when put into the SQL
      // text further down. The groups hold copies, so the changed photo is copied into them as
      // well.
      auto& p = photos[pick(static_cast<int>(photos.size()))];
      p.composite_score = static_cast<float>(pick(3));
      p.blake3 = pick(2) ? std::optional<std::string>(fmt::format("h{}", pick(3))) : std::nullopt;
      for (auto& g : groups)
        for (auto& m : g.photos)
          if (m.path == p.path) m = p;
    } else if (mood == 2 && !groups.empty()) {  // a group lost or changed a photo
      // A photo is dropped only from a group of more than two, so at least two entries remain;
      // otherwise the algo flips. Either change must cost the group its old id.
      auto& g = groups[pick(static_cast<int>(groups.size()))];
      if (pick(2) && g.photos.size() > 2)
        g.photos.pop_back();
      else
        g.algo = g.algo == "dhash" ? "blake3" : "dhash";
    }  // else: the same scan again

    // Before: each cluster's members (every row), algo and count.
    std::map<std::int64_t, std::set<std::string>> held;
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> info;
    std::int64_t last_id = 0;
    // In the first round there is no file yet, and the raw open would fail on it. The maps then
    // stay empty and last_id stays 0, so any id counts as new.
    if (std::filesystem::exists(db)) {
      for (const auto& [path, id] : cluster_of(db))
        if (id) held[*id].insert(path);
      auto c = open_raw(db);
      auto st = c.prepare("SELECT id, algo, photo_count FROM clusters");
      ASSERT_TRUE(st.has_value());
      while (st->step() == db::StepResult::Row)
        info[st->column_int64(0)] = {std::string(st->column_text(1)), st->column_int64(2)};
      auto seq = c.prepare("SELECT max(seq) FROM sqlite_sequence WHERE name = 'clusters'");
      if (seq && seq->step() == db::StepResult::Row) last_id = seq->column_int64(0);
    }

    ASSERT_TRUE(write_pipeline_results(db, photos, groups).has_value());

    // The last group naming a path holds it.
    std::map<std::string, std::size_t> group_of;
    // A later group overwrites an earlier one for the same path, which leaves each path with the
    // last group that names it.
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const auto& m : groups[g].photos) group_of[m.path] = g;
    std::vector<std::set<std::string>> members(groups.size());
    for (const auto& [path, g] : group_of) members[g].insert(path);

    const auto after = cluster_of(db);
    std::set<std::int64_t> ids;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // A group with all its paths named again by later ones would have no row to read an id from.
      // It still counts in the cluster total below.
      if (members[g].empty()) continue;
      const auto id = after.at(*members[g].begin());
      ASSERT_TRUE(id.has_value());
      for (const auto& path : members[g]) EXPECT_EQ(after.at(path), id) << path;
      EXPECT_TRUE(ids.insert(*id).second) << "two groups share cluster " << *id;
      const auto was = info.find(*id);
      const bool same =
          was != info.end() && held[*id] == members[g] &&
          was->second ==
              std::pair(groups[g].algo, static_cast<std::int64_t>(groups[g].photos.size()));
      // Searches all the old clusters, whatever id the group received, so a group that should have
      // kept its id but got a new one is caught. A row is in one cluster at most, so no two old
      // clusters can hold the same non-empty set of photos.
      bool could_keep = false;
      for (const auto& [old, paths] : held)
        could_keep |= paths == members[g] && info.count(old) &&
                      info[old] == std::pair(groups[g].algo,
                                             static_cast<std::int64_t>(groups[g].photos.size()));
      if (could_keep)
        EXPECT_TRUE(same) << "an unchanged group keeps its id";
      else
        EXPECT_GT(*id, last_id) << "a changed group gets a new id";
    }
    // Covers the photos of this scan that are in no group as well as the rows left by the other
    // folder.
    for (const auto& [path, id] : after)
      if (!group_of.count(path)) {
        EXPECT_EQ(id, std::nullopt) << path;
      }
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM clusters"),
              static_cast<std::int64_t>(groups.size()));
    // IS is used because it also matches NULL with NULL; with = a photo without a score or hash
    // would never be found.
    for (const auto& p : photos)
      EXPECT_EQ(
          scalar(db, fmt::format("SELECT count(*) FROM photos WHERE path = '{}' AND "
                                 "composite_score IS {} AND blake3 IS {}",
                                 p.path,
                                 p.composite_score ? fmt::format("{}", *p.composite_score) : "NULL",
                                 p.blake3 ? fmt::format("'{}'", *p.blake3) : "NULL")),
          1)
          << p.path;
  }
}

// The photos are the same in both writes, so their rows differ by nothing but the lost group. They
// must still be updated, and must not be deleted along with the cluster.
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
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the rest
    // is undone only if the writer rolls back. The trigger is stored in the file and so also fires
    // on the writer's own connection.
    ASSERT_TRUE(c->exec("CREATE TRIGGER boom BEFORE INSERT ON photos WHEN NEW.path = '/p/boom.jpg' "
                        "BEGIN SELECT RAISE(ABORT, 'injected'); END;")
                    .has_value());
  }
  const auto before = photo_rows(db);
  const auto clusters_before = scalar(db, "SELECT group_concat(id) FROM clusters");

  // The known photo comes with a new score and the group with another algo, so anything surviving
  // from the failed write would show in the comparisons below.
  std::vector<PhotoFile> next{photo("/p/a.jpg", 1, 0.9f), photo("/p/boom.jpg", 3)};
  auto r = write_pipeline_results(db, next, std::vector{group("phash", next)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to write photos: injected");
  EXPECT_EQ(photo_rows(db), before);
  EXPECT_EQ(scalar(db, "SELECT group_concat(id) FROM clusters"), clusters_before);
  // The id counter is part of the transaction too. With a single cluster of id 1 before, it must
  // read 1 again, not the number the failed write had taken.
  EXPECT_EQ(scalar(db, "SELECT max(seq) FROM sqlite_sequence WHERE name = 'clusters'"),
            clusters_before);
}

TEST_F(ResultsDbTest, OpenFailureIsTheDatabaseText) {
  // A file where its folder should be: nothing there to set aside, nothing can be made.
  const std::filesystem::path blocked = db.parent_path().parent_path() / "plain";
  std::ofstream(blocked) << "x";
  auto r = write_pipeline_results(blocked / "zeph.db", {}, {});
  ASSERT_FALSE(r.has_value());
  // This is SQLite's own text, without a prefix such as the "failed to write photos: " that an
  // error in a later step carries.
  EXPECT_EQ(r.error(), "unable to open database file");
  // A folder where the file should be goes aside instead, and the write lands.
  std::filesystem::create_directories(db);
  ASSERT_TRUE(write_pipeline_results(db, {}, {}));
  EXPECT_TRUE(std::filesystem::is_regular_file(db));
  EXPECT_EQ(db::damaged_copies(db).size(), 1u);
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
  // The file set aside must hold the old content byte for byte, since it is the one copy left of
  // it.
  EXPECT_EQ(zeph_testing::read_file(copies[0]), text);
  EXPECT_TRUE(log.contains("set aside as " + copies[0].native()));

  zeph_testing::TempDir fresh;
  // A second folder is needed because cache already exists in the first one, and the permissions
  // to check are those the write gives to a folder it makes itself.
  const auto made = fresh / "cache/zeph.db";
  EXPECT_EQ(read_user_pref(made), 0.0f);  // its folder is missing: nothing is made
  ASSERT_TRUE(write_pipeline_results(made, photos, {}).has_value());
  // Compares the complete permission bits, so any right for the group or others fails: 0600 for
  // the file and 0700 for its folder, which needs the execute bit to be entered.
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
  // SQLite stores 0.2 as a double; narrowed to float it is exactly 0.2f, so plain equality holds.
  EXPECT_EQ(read_user_pref(db), 0.2f);
  // aesthetic_bump takes no path: it follows the latest read_user_pref. The read of a database
  // without the table therefore has to bring it back to 0 below, or the 0.2 from here would
  // linger.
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
  // Refuses the second of the two choices, so the first has already been applied when the error
  // comes and has to be taken back.
  ASSERT_TRUE(c->exec("CREATE TRIGGER no_b BEFORE UPDATE ON photos WHEN NEW.path = '/p/b.jpg' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  std::vector<std::pair<std::string, bool>> keep{{"/p/a.jpg", true}, {"/p/b.jpg", false}};
  auto r = write_user_overrides(*c, keep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to record override: refused");
  // Shows that the failed call ended its transaction on the caller's connection. The count below
  // could not show this, as it uses another connection, which would not see uncommitted changes
  // anyway.
  EXPECT_TRUE(c->autocommit());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM photos WHERE user_override IS NOT NULL"), 0);
}

}  // namespace
}  // namespace zeph_core::pipeline
