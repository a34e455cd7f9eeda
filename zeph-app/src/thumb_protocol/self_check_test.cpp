/*
 * The start-up check runs against temporary data directories, once on a fresh one and once on a
 * path that cannot serve as a directory. The tests look at what it leaves on disk, logs and
 * returns.
 */
#include "thumb_protocol/self_check.h"

#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "testing/log_capture.h"
#include "testing/preview_counters.h"
#include "testing/temp_dir.h"

namespace zeph_app::thumb_protocol {
namespace {

TEST(ThumbSelfCheck, PassesOnFreshDataDirAndLeavesNoProbe) {
  // The hit and miss figures matched below are exact, so counts left by earlier tests must be
  // cleared first.
  zeph_testing::zero_preview_counters();
  zeph_testing::TempDir data;
  zeph_core::data_dir::set_data_dir_override(data.path());
  zeph_testing::LogCapture log;
  run_startup_thumb_self_check();
  EXPECT_FALSE(std::filesystem::exists(data / "tmp" / "__self_check_probe.png"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "tmp"));
  std::vector<zeph_testing::CapturedLine> summary;
  // Lines at levels that sort after Info are left out, so extra detail does not disturb the count
  // of two.
  for (const auto& l : log.lines())
    if (l.level <= zeph_core::log::Level::Info) summary.push_back(l);
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0].target, "zeph_app::thumb_protocol");
  // rfind with position 0 can match only at the start, which makes this a prefix test; the time
  // that follows varies between runs.
  EXPECT_EQ(summary[0].message.rfind("cache self-check OK (warm ", 0), 0u) << summary[0].message;
  EXPECT_NE(summary[0].message.find(", hit=1, miss=2, file="), std::string::npos)
      << summary[0].message;
  EXPECT_EQ(summary[1].target, "zeph_app");
  EXPECT_EQ(summary[1].message.rfind("thumb protocol self-check OK (", 0), 0u)
      << summary[1].message;
  zeph_core::data_dir::set_data_dir_override(std::nullopt);
}

TEST(ThumbSelfCheck, UnusableDataDirIsReportedNotThrown) {
  zeph_testing::TempDir data;
  // The data directory is a regular file here, so "tmp" cannot be created beneath it and the first
  // step fails.
  auto blocker = data.write("file", "x");
  zeph_core::data_dir::set_data_dir_override(blocker);
  auto checked = thumb_self_check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().rfind("tmp dir create failed: ", 0), 0u) << checked.error();
  zeph_core::data_dir::set_data_dir_override(std::nullopt);
}

}  // namespace
}  // namespace zeph_app::thumb_protocol
