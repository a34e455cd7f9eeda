/*
 * Runs the self-check once on a folder it can create and once on a path where it can't, and
 * compares the report with what is really on disk.
 */
#include "preview/self_check.h"

#include <gtest/gtest.h>

#include "cache/key.h"
#include "preview/entry.h"
#include "testing/preview_counters.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

TEST(PreviewCacheSelfCheck, HealthyFolderReportsTheWebpEntry) {
  // The report carries the shared totals, so the exact counts below need a start from zero.
  zeph_testing::zero_preview_counters();
  zeph_testing::TempDir dir;
  // Neither level exists yet; the check has to create both.
  const auto cache = dir / "cache" / "thumbs";
  auto report = preview_cache_self_check(cache);
  ASSERT_TRUE(report) << report.error();
  const auto probe = cache / "__self_check_cache_probe.png";
  EXPECT_FALSE(std::filesystem::exists(probe));
  // The entry outlives the probe file it was made from.
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(cache)) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename().string(), report->file);
  // A key of 16 characters and ".webp", 21 in total.
  EXPECT_EQ(report->file.size(), 16u + 5u);
  EXPECT_TRUE(report->file.ends_with(".webp"));
  EXPECT_EQ(report->bytes, std::filesystem::file_size(entries[0]));
  // The cold load is the miss and the warm load the hit.
  EXPECT_EQ(report->hits, 1u);
  EXPECT_EQ(report->misses, 1u);
}

TEST(PreviewCacheSelfCheck, UncreatableFolderFails) {
  zeph_testing::TempDir dir;
  // A regular file where a parent folder is needed, so creating "thumbs" below it must fail.
  auto blocker = dir.write("cache", "x");
  auto report = preview_cache_self_check(blocker / "thumbs");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().rfind("cache dir create failed: ", 0), 0u) << report.error();
}

}  // namespace
}  // namespace zeph_core::preview
