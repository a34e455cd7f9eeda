#include "preview/warm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parallel/pool.h"
#include "preview/entry.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/oriented_photo.h"
#include "testing/preview_counters.h"
#include "testing/temp_dir.h"
#include "testing/threads_at_once.h"

namespace zeph_core::preview {
namespace {

TEST(WarmThumbnails, CreatesMissingEntriesAndSkipsFailures) {
  zeph_testing::zero_preview_counters();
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

// The warm-up renames an entry made before previews were turned for a photo that needs no
// turning, and makes a tagged photo's anew.
TEST(WarmThumbnails, TakesOverEntriesFromBeforeTheTurnOnlyForPhotosThatNeedNone) {
  zeph_testing::TempDir dir;
  const auto seen = zeph_testing::gradient(40, 20);
  const auto plain = dir.write("plain.png", zeph_testing::encode_png(seen));
  const auto turned = dir.write(
      "turned.png", zeph_testing::tagged_png(seen, zeph_core::exif::Orientation::Rotate270));
  const std::string old_webp = std::string("RIFF\x10\0\0\0WEBPVP8L", 16) + "made earlier";
  for (const auto& p : {plain, turned})
    dir.write("thumbs/" + unturned_thumbnail_entry_name(p, 320) + ".webp", old_webp);
  std::atomic<bool> stop{false};
  EXPECT_EQ(warm_thumbnails({plain, turned}, dir / "thumbs", 320, stop), 1u);
  EXPECT_EQ(zeph_testing::read_file(dir / "thumbs" / (thumbnail_entry_name(plain, 320) + ".webp")),
            old_webp);
  EXPECT_NE(zeph_testing::read_file(dir / "thumbs" / (thumbnail_entry_name(turned, 320) + ".webp")),
            old_webp);
  EXPECT_FALSE(std::filesystem::exists(dir / "thumbs" /
                                       (unturned_thumbnail_entry_name(turned, 320) + ".webp")));
}

// The warm-up keeps to the worker limit of the settings; without one it takes a quarter of
// the pool, so the page drawing the result keeps the rest.
TEST(WarmThumbnails, RunsOnTheWorkerLimitOrAQuarterOfThePool) {
  struct Case {
    std::optional<std::uint64_t> max_workers;
    std::size_t threads;
  };
  const Case cases[] = {
      {1, 1},
      {2, 2},
      {std::nullopt, std::max<std::size_t>(1, parallel::cpu_count() / 4)},  // the default last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_workers ? fmt::format("max_workers {}", *c.max_workers) : "no limit");
    parallel::configure_data_pool(c.max_workers);
    tbb::task_arena arena = warm_arena();
    arena.initialize();
    EXPECT_EQ(arena.max_concurrency(), static_cast<int>(c.threads));
    EXPECT_EQ(zeph_testing::threads_seen_at_once(arena, c.threads), c.threads);
  }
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
