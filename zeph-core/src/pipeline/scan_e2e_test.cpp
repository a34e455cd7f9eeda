// A whole scan over real files: folder walk, metadata, hashing, the streaming pipeline and
// the hash cache, on a generated folder with known duplicates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "db/sqlite.h"
#include "exif/orientation.h"
#include "testing/oriented_photo.h"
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

// A phone stores a portrait photo as landscape pixels with an orientation tag; another program
// turned a copy's pixels upright and dropped the tag, and a smaller copy kept the original's
// EXIF. They look alike on every screen, so they are one group, and each shows the size it is
// seen at.
TEST(ScanOfTurnedPhotos, TurnedCopyGroupsWithItsTaggedOriginal) {
  using zeph_testing::photo_detail::draw_scene;
  using zeph_testing::photo_detail::shrink;
  using zeph_testing::photo_detail::write_bytes;
  zeph_testing::TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "xdg-data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "xdg-config").c_str(), 1);
  data_dir::set_data_dir_override(tmp / "data");
  const fs::path photos = tmp / "photos";
  const auto seen = draw_scene(600, 900, 41, 0.0, 41);
  const auto original = photos / "IMG_0001.jpg", turned = photos / "IMG_0001 turned.jpg",
             small = photos / "IMG_0001 small.jpg";
  const std::string tagged = zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate90,
                                                       {.quality = 92, .exif_pixel_size = true});
  write_bytes(original, tagged);
  write_bytes(turned, zeph_testing::encode_jpeg(seen, {.quality = 88}));
  // The original's own APP1 segment (right after FF D8: its tag, and the sizes of the stored
  // 900 x 600 picture) on a copy stored at half the size.
  const std::size_t app1_length = std::uint8_t(tagged[4]) << 8 | std::uint8_t(tagged[5]);
  const auto half = shrink(zeph_testing::stored_for(seen, exif::Orientation::Rotate90), 450, 300);
  write_bytes(small, zeph_testing::with_segment(zeph_testing::encode_jpeg(half),
                                                tagged.substr(2, 2 + app1_length)));
  for (std::uint32_t k = 0; k < 2; ++k)
    write_bytes(photos / fmt::format("other{}.jpg", k),
                zeph_testing::encode_jpeg(draw_scene(900, 600, 500 + k, 0.0, 7), {.quality = 88}));

  zeph_testing::RecordingReporter reporter;
  auto run = zeph_testing::run_scan(photos, config::default_config(), reporter);
  ASSERT_EQ(run.walk_error, "");
  ASSERT_TRUE(run.result && *run.result);
  const auto groups = run.groups();
  const auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) {
    return std::any_of(x.photos.begin(), x.photos.end(),
                       [&](const auto& p) { return p.path == original.string(); });
  });
  ASSERT_NE(g, groups.end()) << "the tagged original is in no group";
  std::map<std::string, std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>>
      shown;
  for (const auto& p : g->photos) shown[p.path] = {p.width, p.height};
  using Size = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  EXPECT_EQ(shown, (std::map<std::string, Size>{{original.string(), {600, 900}},
                                                {turned.string(), {600, 900}},
                                                {small.string(), {300, 450}}}));
}

}  // namespace
}  // namespace zeph_core::pipeline
