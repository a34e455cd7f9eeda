/*
 * Checks the completion work of a scan from its pure parts up to its side effects. The first tests
 * feed hand-made phases, groups and counts to the merging and property functions. The Completion
 * tests then run the whole step against a temporary data directory and settings folder, reading
 * back the captured event, the settings file and the log. The warm-up tests put a probe in place
 * of the real thumbnail work and wait on it, since the work happens on a detached thread.
 */
#include "scan_job/completion.h"

#include <stdlib.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "data_dir/data_dir.h"
#include "testing/log_capture.h"
#include "testing/scan_app.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace model = zeph_core::model;
namespace sj = zeph_app::scan_job;
using zeph_core::log::Level;

TEST(MergePhaseTimings, SumsByNameLargestFirstTiesByName) {
  struct Case {
    const char* name;
    std::vector<model::PhaseTiming> phases, merged;
  };
  // In the second case meta.read adds up to 4 + 6 + 0 = 10 millis over three entries and so passes
  // scan.walk with 9. In the third, "Hash" leads the ties because capitals have lower byte values
  // than small letters, and the entry with 0 millis is kept.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"walk and pipeline entries of one name",
       {{"meta.read", 4, 1}, {"scan.walk", 9, 1}, {"meta.read", 6, 1}, {"meta.read", 0, 1}},
       {{"meta.read", 10, 3}, {"scan.walk", 9, 1}}},
      {"equal millis in byte order, capitals first",
       {{"score", 5, 2}, {"Hash", 5, 1}, {"cluster", 5, 1}, {"zero", 0, 0}},
       {{"Hash", 5, 1}, {"cluster", 5, 1}, {"score", 5, 2}, {"zero", 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sj::merge_phase_timings(c.phases), c.merged) << c.name;
}

model::PhotoFile photo(std::string path, std::uint64_t size) {
  model::PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  return p;
}

// The reclaimable size is set directly and need not agree with the sizes of the photos.
model::SimilarityGroup group(std::vector<model::PhotoFile> photos, std::uint64_t reclaimable) {
  model::SimilarityGroup g;
  g.photos = std::move(photos);
  g.reclaimable_bytes = reclaimable;
  return g;
}

TEST(ScanCompletedProps, NineValuesInOrderAndTheRawPairLine) {
  // Two pairs are expected: a.CR2 with a.jpg and c.dng with c.jpeg. b.nef has only a PNG beside
  // it, which does not count.
  const std::vector<model::PhotoFile> photos = {photo("/p/a.CR2", 30), photo("/p/a.jpg", 10),
                                                photo("/p/b.nef", 30), photo("/p/b.png", 5),
                                                photo("/q/c.dng", 9),  photo("/q/c.jpeg", 2)};
  const std::vector<model::SimilarityGroup> groups = {group({photos[1]}, 7), group({photos[3]}, 5)};
  zeph_testing::LogCapture logs;
  // The counts are given in member order: 3 skipped by the walk, 4 by the pipeline, 120 and 950
  // ms, 6 files, 2 groups. Hence "skipped" is 3 + 4 = 7, and the groups' 7 + 5 bytes make 12.
  const auto props = sj::scan_completed_props(groups, photos, {3, 4, 120, 950, 6, 2});
  std::vector<std::string> keys;
  for (const auto& [k, v] : props) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_count", "group_count", "scan_ms", "hash_ms",
                                            "reclaimable_bytes", "skipped", "decode_thumb_hit",
                                            "decode_full", "raw_jpg_pairs"}));
  EXPECT_EQ(props[0].second, "6");
  EXPECT_EQ(props[1].second, "2");
  EXPECT_EQ(props[2].second, "120");
  EXPECT_EQ(props[3].second, "950");
  EXPECT_EQ(props[4].second, "12");
  EXPECT_EQ(props[5].second, "7");
  // Positions 6 and 7 are passed over: they come from the decoder's own counters, not from the
  // arguments of this call.
  EXPECT_EQ(props[8].second, "2");
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"scan: 2 RAW+JPG side-by-side pairs detected"});
}

TEST(ScanCompletedProps, NoPairNoLineAndReclaimableSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Only 1 is left below the limit when the 5 is added, so the sum must stop at kMax; plain
  // unsigned addition would wrap round to 3.
  const std::vector<model::SimilarityGroup> groups = {group({}, kMax - 1), group({}, 5)};
  zeph_testing::LogCapture logs;
  const auto props = sj::scan_completed_props(groups, {photo("/p/a.jpg", 1)}, {});
  EXPECT_EQ(props[4].second, std::to_string(kMax));
  EXPECT_EQ(props[8].second, "0");
  EXPECT_TRUE(logs.messages(Level::Info).empty());
}

// A data directory and a settings folder of their own.
struct Completion : ::testing::Test {
  zeph_testing::TempDir tmp;
  std::optional<fs::path> data_before;
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    // The call returns the override that was in force, and TearDown puts it back so that later
    // tests in the process do not keep using this test's folder.
    data_before = zeph_core::data_dir::set_data_dir_override(tmp / "data");
  }
  void TearDown() override { zeph_core::data_dir::set_data_dir_override(data_before); }
  fs::path settings() const { return zeph_core::config::settings_file_path(); }
};

TEST_F(Completion, CapturesScanCompletedAndRemembersTheFolder) {
  zeph_testing::ScanApp a;
  sj::finish_scan_job(a.app, "/photos/2024", {}, {}, {});
  const auto captured = a.analytics->captured();
  // The size checks are ASSERTs because the lines after them index into the lists.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].name, "scan_completed");
  ASSERT_EQ(captured[0].props.size(), 10u);
  // Nothing in this test stores a session for the folder, so the tenth property says that this is
  // no rescan.
  EXPECT_EQ(captured[0].props[9], (std::pair<std::string, std::string>{"rescan", "false"}));
  auto config = zeph_core::config::load_config_file(settings());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->last_folder, "/photos/2024");
}

TEST_F(Completion, AnUnreadableSettingsFileIsOnlyAWarning) {
  fs::create_directories(settings());  // a folder where the file should be
  zeph_testing::ScanApp a;
  zeph_testing::LogCapture logs;
  sj::finish_scan_job(a.app, "/photos", {}, {}, {});
  EXPECT_EQ(a.captured_names(), std::vector<std::string>{"scan_completed"});
  const auto warns = logs.lines();
  std::vector<std::string> warn_lines;
  // Other levels may be logged as well, so only the warnings are collected, and exactly one is
  // allowed.
  for (const auto& l : warns)
    if (l.level == Level::Warn) {
      EXPECT_EQ(l.target, "zeph_app::scan_job::completion");
      warn_lines.push_back(l.message);
    }
  ASSERT_EQ(warn_lines.size(), 1u);
  // Only the beginning is compared, which leaves the wording of the underlying read error open.
  EXPECT_TRUE(warn_lines[0].starts_with(
      "failed to remember last folder (config left untouched): failed to read config: "))
      << warn_lines[0];
  // The folder standing in for the file is still there, so the failed update did not replace it.
  EXPECT_TRUE(fs::is_directory(settings()));
}

TEST_F(Completion, WarmUpTakesEveryGroupedPhotoInOrderAtTheGridSize) {
  model::ScanOutput out;
  // a.jpg belongs to two groups and must be handed over twice, while the empty group in the middle
  // adds nothing; that makes four paths.
  out.groups = {group({photo("/p/a.jpg", 1), photo("/p/b.jpg", 1)}, 1), group({}, 0),
                group({photo("/p/c.jpg", 1), photo("/p/a.jpg", 1)}, 1)};
  auto warm = std::make_shared<zeph_testing::WarmProbe>();
  zeph_testing::LogCapture logs;
  ASSERT_TRUE(sj::spawn_thumbnail_warmup(out, zeph_testing::WarmProbe::hook(warm)));
  // The probe is called on the detached thread, so its record can only be read after waiting for
  // the call.
  ASSERT_TRUE(warm->wait_calls(1));
  const auto calls = warm->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].paths,
            (std::vector<fs::path>{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/a.jpg"}));
  EXPECT_EQ(calls[0].folder, zeph_core::data_dir::thumbs_dir());
  EXPECT_EQ(calls[0].size, 320u);
  EXPECT_FALSE(sj::thumbnail_warm_stop()->load());
  // The thread's own line comes after the step returned.
  for (int i = 0; i < 2000 && !logs.contains("thumbnail warm done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(logs.contains("scan complete — thumbnail warm done: 4 generated"));
}

TEST_F(Completion, NoGroupedPhotoNoThreadAndAnyRunningWarmUpStops) {
  auto first = std::make_shared<zeph_testing::WarmProbe>();
  // This warm-up is meant to last until it is told to stop, so its end shows that the calls
  // without photos raised the flag.
  first->wait_for_stop = true;
  model::ScanOutput out;
  out.groups = {group({photo("/p/a.jpg", 1)}, 0)};
  ASSERT_TRUE(sj::spawn_thumbnail_warmup(out, zeph_testing::WarmProbe::hook(first)));

  auto second = std::make_shared<zeph_testing::WarmProbe>();
  // Both ways of having no photo are tried: a group without members, and no groups at all.
  model::ScanOutput empty_groups;
  empty_groups.groups = {group({}, 0)};
  EXPECT_FALSE(sj::spawn_thumbnail_warmup(empty_groups, zeph_testing::WarmProbe::hook(second)));
  EXPECT_FALSE(
      sj::spawn_thumbnail_warmup(model::ScanOutput{}, zeph_testing::WarmProbe::hook(second)));
  ASSERT_TRUE(first->wait_calls(1));
  // This holds even if the first thread gets going late: neither empty call lowers the flag again,
  // so it still finds it raised.
  EXPECT_TRUE(first->calls()[0].stopped);
  EXPECT_TRUE(sj::thumbnail_warm_stop()->load());
  EXPECT_TRUE(second->calls().empty());
}

}  // namespace
