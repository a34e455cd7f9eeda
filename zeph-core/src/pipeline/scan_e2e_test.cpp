// A whole scan over real files: folder walk, metadata, hashing, the streaming pipeline and
// the hash cache, on a generated folder with known duplicates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "db/sqlite.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using zeph_testing::PhotoSet;
using zeph_testing::PhotoSetKind;

// A group as these tests compare it.
struct GroupView {
  std::string algo;
  std::string first;
  std::set<std::string> members;
  std::optional<model::BurstInfo> burst;
  friend bool operator==(const GroupView&, const GroupView&) = default;
};

std::vector<GroupView> views(const std::vector<model::SimilarityGroup>& groups) {
  std::vector<GroupView> out;
  for (const auto& g : groups) {
    GroupView v{g.algo, g.photos.empty() ? "" : g.photos[0].path, {}, g.burst};
    for (const auto& p : g.photos) v.members.insert(p.path);
    out.push_back(std::move(v));
  }
  return out;
}

std::set<std::string> texts(const std::vector<fs::path>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(p.string());
  return out;
}

class ScanEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every file of the scan goes below the temp folder: the data directory override wins
    // over ZEPH_DATA_DIR and LOCALAPPDATA, and the XDG folders point here as well.
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "xdg-config").c_str(), 1);
    data_dir::set_data_dir_override(tmp_ / "data");
    sets_ = zeph_testing::write_photo_folder(photos_dir(), spec_);
  }

  fs::path photos_dir() const { return tmp_ / "photos"; }

  zeph_testing::ScanRun scan() {
    auto run = zeph_testing::run_scan(photos_dir(), config::default_config(), reporter_);
    EXPECT_EQ(run.walk_error, "");
    EXPECT_TRUE(run.result && *run.result) << "the streaming run failed";
    return run;
  }

  std::int64_t cache_rows(const std::string& table) const {
    auto c = db::Connection::open(tmp_ / "data/cache/hashes/zeph-cache.db", SQLITE_OPEN_READONLY);
    if (!c) return -1;
    auto st = c->prepare("SELECT COUNT(*) FROM " + table);
    if (!st || st->step() != db::StepResult::Row) return -1;
    return st->column_int64(0);
  }

  const zeph_testing::PhotoFolderSpec spec_{.distinct = 3,
                                            .exact_sets = 1,
                                            .exact_copies = 1,
                                            .copy_sets = 2,
                                            .bursts = 1,
                                            .burst_shots = 4};
  zeph_testing::TempDir tmp_;
  std::vector<PhotoSet> sets_;
  zeph_testing::RecordingReporter reporter_;
};

TEST_F(ScanEndToEnd, GroupsTheDuplicatesWithTheBestPhotoFirst) {
  auto run = scan();
  ASSERT_TRUE(run.result && *run.result);
  EXPECT_EQ(run.photos.size(), 15u);
  EXPECT_EQ(run.walk_skipped, 0u);
  const auto& out = **run.result;
  const auto groups = views(out.groups);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(out.report.exact_groups, 1u);
  EXPECT_EQ(out.report.clusters, 4u);
  EXPECT_TRUE(out.report.db_written);
  EXPECT_EQ(out.skipped, 0u);

  auto find = [&](const PhotoSet& set) -> std::optional<GroupView> {
    for (const auto& g : groups)
      if (g.members == texts(set.files)) return g;
    return std::nullopt;
  };
  for (const PhotoSet& set : sets_) {
    auto g = find(set);
    switch (set.kind) {
      case PhotoSetKind::Exact: {
        // Byte copies lead the list, the original (the oldest file) first, although the walk
        // meets its copy first.
        EXPECT_EQ(groups[0].members, texts(set.files));
        EXPECT_EQ(groups[0].algo, "blake3");
        auto first_walked = std::find_if(run.photos.begin(), run.photos.end(), [&](const auto& p) {
          return groups[0].members.contains(p.path);
        });
        EXPECT_NE(first_walked->path, set.files[0].string());
        EXPECT_EQ(groups[0].first, set.files[0].string());
        EXPECT_TRUE(out.groups[0].auto_marked);
        EXPECT_EQ(out.groups[0].reclaimable_bytes, fs::file_size(set.files[0]));
        break;
      }
      case PhotoSetKind::Copies:
        // The sharp original beats its softer resized and re-encoded copies.
        ASSERT_TRUE(g) << set.keep;
        EXPECT_EQ(g->algo, "");
        EXPECT_EQ(g->first, set.keep.string());
        EXPECT_FALSE(g->burst);  // the copies carry no capture time
        break;
      case PhotoSetKind::Burst:
        ASSERT_TRUE(g) << set.keep;
        EXPECT_EQ(g->first, set.keep.string());
        EXPECT_EQ(g->burst, (model::BurstInfo{4, 6, 2}));
        break;
      case PhotoSetKind::Edits:
        ASSERT_TRUE(g) << set.keep;
        EXPECT_EQ(g->first, set.keep.string());
        break;
      case PhotoSetKind::Distinct:
        for (const auto& other : groups) EXPECT_FALSE(other.members.contains(set.files[0]));
        break;
    }
  }
  // The first member of each group is the one recommended for keeping.
  for (const auto& g : out.groups)
    for (std::size_t i = 0; i < g.photos.size(); ++i)
      EXPECT_EQ(g.photos[i].recommended, i == 0) << g.photos[i].path;

  // The live groups shown before scoring already lead with the photo the final order keeps.
  ASSERT_EQ(reporter_.previews.size(), out.groups.size());
  for (std::size_t i = 0; i < out.groups.size(); ++i) {
    std::set<std::string> members;
    for (const auto& p : reporter_.previews[i].photos) members.insert(p.path);
    EXPECT_EQ(members, groups[i].members);
    EXPECT_EQ(reporter_.previews[i].photos[0].path, groups[i].first) << i;
  }

  const auto& calls = reporter_.calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "stage hash");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "preview_groups 4"), calls.end());
  EXPECT_TRUE(calls.back().starts_with("state_bytes ")) << calls.back();

  // Only the first of the byte copies is hashed perceptually.
  EXPECT_EQ(cache_rows("blakes"), 15);
  EXPECT_EQ(cache_rows("hashes"), 14);
  EXPECT_TRUE(fs::exists(tmp_ / "data/cache/meta_index.json"));
  EXPECT_TRUE(fs::exists(tmp_ / "data/cache/zeph.db"));
}

TEST_F(ScanEndToEnd, RescanFromTheCachesGivesTheSameGroups) {
  auto first = scan();
  auto again = scan();
  EXPECT_EQ(again.walk_reused, 15u);
  EXPECT_EQ(views(again.groups()), views(first.groups()));
  ASSERT_EQ(again.groups().size(), 4u);
}

}  // namespace
}  // namespace zeph_core::pipeline
