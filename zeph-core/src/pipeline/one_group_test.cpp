// One whole scan of photos with byte copies: an original beside its byte copy and a resized
// copy, and a messenger's copy of a camera photo beside its own byte copy. Each photo is in one
// group with one decision, the original first, and the figures the window shows (photos in
// groups, photos to the trash, bytes freed) agree with the report's lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "action/csv_report.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace zeph_testing::photo_detail;
using zeph_testing::encode_jpeg;
using zeph_testing::Picture;
using zeph_testing::with_segment;

constexpr std::int64_t kDay = 86400;

struct File {
  std::string name;
  std::string bytes;
  std::int64_t written;  // seconds after the capture
};

// What each case writes, which file is the original, and which files are its copies.
struct Case {
  const char* what;
  std::vector<File> files;  // the original first
};

std::vector<Case> cases() {
  const Picture a = draw_scene(1440, 1080, 9001, 0.0, 9001);
  const Picture b = draw_scene(1440, 1080, 9002, 0.0, 9002);
  const std::string original_a = photo_jpeg(a, 92, 0);
  const std::string whatsapp = encode_jpeg(shrink(b, 800, 600), {.quality = 75});
  return {
      {"an original with a byte copy and a resized copy",
       {{"camera/IMG_1000.jpg", original_a, 1},
        {"backup/IMG_1000.jpg", original_a, kDay},
        {"export/IMG_1000_small.jpg", encode_jpeg(shrink(a, 720, 540), {.quality = 85}),
         kDay + 60}}},
      {"a messenger copy with its own byte copy",
       {{"DCIM/IMG_2000.jpg", photo_jpeg(b, 92, 3 * 3600), 3 * 3600 + 1},
        {"WhatsApp Images/IMG-20200511-WA0004.jpg", whatsapp, 3 * 3600 + kDay},
        {"Sent/IMG-20200511-WA0004.jpg", whatsapp, 3 * 3600 + kDay + 30}}},
  };
}

class OneGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "xdg-config").c_str(), 1);
    data_dir::set_data_dir_override(tmp_.path() / "data");
    for (const Case& c : cases_) {
      std::vector<std::string> paths;
      for (const File& f : c.files) {
        const fs::path p = photos() / f.name;
        write_bytes(p, f.bytes);
        set_modified(p, capture_unix_secs(0) + f.written);
        paths.push_back(p.string());
      }
      written_.push_back(std::move(paths));
    }
  }
  fs::path photos() const { return tmp_.path() / "photos"; }

  zeph_testing::TempDir tmp_;
  const std::vector<Case> cases_ = cases();
  std::vector<std::vector<std::string>> written_;
};

TEST_F(OneGroup, EachPhotoInOneGroupTheOriginalFirstAndEveryFigureAgrees) {
  for (const std::uint32_t keep : {1u, 2u}) {
    SCOPED_TRACE(keep);
    auto config = config::default_config();
    config.keep_count = keep;
    zeph_testing::RecordingReporter reporter;
    const auto run = zeph_testing::run_scan(photos(), config, reporter);
    ASSERT_EQ(run.walk_error, "");
    ASSERT_TRUE(run.result && *run.result);
    const auto& groups = run.groups();

    // Each photo in at most one group; no group of byte copies beside the similar group.
    std::map<std::string, std::size_t> group_of;
    std::uint64_t in_groups = 0, to_trash = 0;
    action::KeepSets keep_sets;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::uint64_t freed = 0, kept = 0;
      keep_sets.emplace_back();
      for (std::size_t i = 0; i < groups[g].photos.size(); ++i) {
        const auto& p = groups[g].photos[i];
        EXPECT_TRUE(group_of.emplace(p.path, g).second) << p.path << " is in two groups";
        EXPECT_EQ(p.recommended, i < keep) << p.path;
        if (p.recommended) {
          ++kept;
          keep_sets.back().push_back(i);
        } else {
          freed += p.size;
          ++to_trash;
        }
        ++in_groups;
      }
      EXPECT_EQ(groups[g].reclaimable_bytes, freed);
      EXPECT_EQ(kept, std::min<std::uint64_t>(keep, groups[g].photos.size()));
    }
    EXPECT_EQ(in_groups, 6u);
    EXPECT_EQ((*run.result)->report.clusters, groups.size());

    for (std::size_t k = 0; k < cases_.size(); ++k) {
      SCOPED_TRACE(cases_[k].what);
      const auto& paths = written_[k];
      ASSERT_TRUE(group_of.contains(paths[0]));
      const auto& g = groups[group_of.at(paths[0])];
      EXPECT_EQ(g.photos.size(), paths.size());
      EXPECT_EQ(g.photos[0].path, paths[0]);
      for (const auto& p : paths) {
        EXPECT_TRUE(group_of.contains(p) && group_of.at(p) == group_of.at(paths[0])) << p;
      }
    }

    // The report lists every photo to the trash once, as the window counts them.
    const std::string rows = action::csv_report_rows(groups, keep_sets, false);
    const auto lines = static_cast<std::uint64_t>(std::count(rows.begin(), rows.end(), '\n'));
    EXPECT_EQ(lines, 1 + to_trash) << rows;
    std::multiset<std::string> listed;
    for (std::size_t at = rows.find('\n') + 1; at < rows.size();) {
      const std::size_t end = rows.find('\n', at);
      const std::string line = rows.substr(at, end - at);
      const std::size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
      listed.insert(line.substr(c2 + 1, line.rfind(',') - c2 - 1));
      at = end + 1;
    }
    for (const auto& [path, g] : group_of) {
      const bool kept = std::any_of(groups[g].photos.begin(), groups[g].photos.end(),
                                    [&](const auto& p) { return p.path == path && p.recommended; });
      EXPECT_EQ(listed.count(path), kept ? 0u : 1u) << path;
    }
  }
}

}  // namespace
}  // namespace zeph_core::pipeline
