#include "preview/warm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "preview/entry.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

TEST(WarmThumbnails, CreatesMissingEntriesAndSkipsFailures) {
  zeph_testing::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 40; ++i)  // more than one chunk
    paths.push_back(dir.write(fmt::format("p{}.png", i),
                              zeph_testing::encode_png(zeph_testing::gradient(20 + i, 10))));
  paths.push_back(dir.write("bad.png", "broken"));
  const auto cache = dir / "thumbs";
  std::atomic<bool> stop{false};
  zeph_testing::LogCapture log;
  EXPECT_EQ(warm_thumbnails(paths, cache, 500, stop), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_TRUE(std::filesystem::exists(cache / (thumbnail_entry_name(paths[i], 512) + ".webp")));
  auto infos = log.messages(log::Level::Info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].rfind("thumbnail warm: generated 40 of 41 in ", 0), 0u) << infos[0];
  EXPECT_TRUE(infos[0].ends_with("ms (max_px=500)")) << infos[0];
  // A second run finds them all.
  EXPECT_EQ(warm_thumbnails(paths, cache, 500, stop), 0u);
  EXPECT_EQ(preview_counters().created.load(), 0u);  // the warm-up does not count creations
}

TEST(WarmThumbnails, StopFlagSchedulesNothing) {
  zeph_testing::TempDir dir;
  auto photo = dir.write("p.png", zeph_testing::encode_png(zeph_testing::gradient(20, 10)));
  std::atomic<bool> stop{true};
  EXPECT_EQ(warm_thumbnails({photo}, dir / "thumbs", 320, stop), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "thumbs"));
}

}  // namespace
}  // namespace zeph_core::preview
