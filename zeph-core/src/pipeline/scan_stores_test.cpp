// Whole scans whose stores cannot be used as they are: whatever holds a database's name goes
// aside and is made afresh, a data folder nothing can be written to is scanned without its
// stores, and either way the groups are those of a scan with sound stores.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "db/store.h"
#include "testing/log_capture.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;

struct GroupView {
  std::string algo;
  std::string first;
  std::set<std::string> members;
  friend bool operator==(const GroupView&, const GroupView&) = default;
};

struct Scanned {
  std::vector<GroupView> groups;
  std::vector<std::string> warns;
  bool db_written = false;
};

// One scan of the same generated folder, its data folder made ready by `block` first.
Scanned scan_with(const std::function<void(const fs::path& data)>& block) {
  zeph_testing::TempDir tmp;
  ::setenv("XDG_DATA_HOME", (tmp / "xdg-data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "xdg-config").c_str(), 1);
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  data_dir::set_data_dir_override(data);
  const zeph_testing::PhotoFolderSpec spec{.distinct = 3, .copy_sets = 3, .bursts = 1};
  (void)zeph_testing::write_photo_folder(tmp / "photos", spec);
  block(data);
  Scanned out;
  zeph_testing::LogCapture logs;
  zeph_testing::RecordingReporter reporter;
  auto run = zeph_testing::run_scan(tmp / "photos", config::default_config(), reporter);
  out.warns = logs.messages(log::Level::Warn);
  ::chmod(data.c_str(), 0700);
  data_dir::set_data_dir_override(std::nullopt);
  EXPECT_EQ(run.walk_error, "");
  EXPECT_TRUE(run.result && *run.result) << "the streaming run failed";
  if (run.result && *run.result) out.db_written = (*run.result)->report.db_written;
  const std::string root = (tmp / "photos").native();
  for (const auto& g : run.groups()) {
    GroupView v{g.algo, g.photos.empty() ? "" : g.photos[0].path.substr(root.size()), {}};
    for (const auto& p : g.photos) v.members.insert(p.path.substr(root.size()));
    out.groups.push_back(std::move(v));
  }
  return out;
}

bool names(const std::vector<std::string>& warns, std::string_view what) {
  for (const auto& w : warns)
    if (w.find(what) != std::string::npos) return true;
  return false;
}

TEST(ScanWithBlockedStores, AFolderInAStoresPlaceIsSetAsideAndTheGroupsStayTheSame) {
  const Scanned sound = scan_with([](const fs::path&) {});
  ASSERT_GE(sound.groups.size(), 4u);
  EXPECT_TRUE(sound.warns.empty()) << sound.warns.front();
  struct Case {
    const char* store;  // below the data folder
  };
  for (const Case c : {Case{"cache/zeph.db"}, Case{"cache/hashes/zeph-cache.db"}}) {
    SCOPED_TRACE(c.store);
    fs::path blocked;
    const Scanned s = scan_with([&](const fs::path& data) {
      blocked = data / c.store;
      fs::create_directories(blocked / "inner");
    });
    EXPECT_EQ(s.groups, sound.groups);
    EXPECT_TRUE(s.db_written);
    ASSERT_EQ(s.warns.size(), 1u);
    EXPECT_TRUE(names(s.warns, "a folder holds its name")) << s.warns[0];
    EXPECT_TRUE(names(s.warns, blocked.native() + ".damaged-")) << s.warns[0];
  }
}

// Nothing below the data folder can be made or set aside: the scan runs on without its
// results database and its hash cache, with the same groups.
TEST(ScanWithBlockedStores, AReadOnlyDataFolderIsScannedWithoutItsStores) {
  zeph_testing::expect_unprivileged([] {
    const Scanned sound = scan_with([](const fs::path&) {});
    ASSERT_GE(sound.groups.size(), 4u);
    const Scanned s = scan_with([](const fs::path& data) { ::chmod(data.c_str(), 0500); });
    EXPECT_EQ(s.groups, sound.groups);
    EXPECT_FALSE(s.db_written);
    // One line for each store that could not be had, none for each photo.
    EXPECT_TRUE(names(s.warns, "results not stored in")) << ::testing::PrintToString(s.warns);
    EXPECT_TRUE(names(s.warns, "cache flush skipped: db unavailable"))
        << ::testing::PrintToString(s.warns);
    EXPECT_EQ(s.warns.size(), 2u) << ::testing::PrintToString(s.warns);
  });
}

// A results database of the user's own that they may not read or write goes aside too.
TEST(ScanWithBlockedStores, AnUnreadableResultsDatabaseIsSetAside) {
  zeph_testing::expect_unprivileged([] {
    const Scanned sound = scan_with([](const fs::path&) {});
    const Scanned s = scan_with([](const fs::path& data) {
      fs::create_directories(data / "cache");
      const fs::path db = data / "cache/zeph.db";
      ASSERT_TRUE(db::open_store(db, db::StoreKind{"results", 1}));
      ::chmod(db.c_str(), 0);
    });
    EXPECT_EQ(s.groups, sound.groups);
    EXPECT_TRUE(s.db_written);
    ASSERT_EQ(s.warns.size(), 1u);
    EXPECT_TRUE(names(s.warns, "mode 0000")) << s.warns[0];
  });
}

}  // namespace
}  // namespace zeph_core::pipeline
