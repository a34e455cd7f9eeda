/*
 * Checks which files a prune removes, using sparse files whose sizes and times are set by hand.
 * The budget of 1 GiB can thus be passed without writing that much data, and the order of age does
 * not depend on when the test runs.
 */
#include "preview/prune.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A sparse file of `size` bytes modified at `secs`.
std::filesystem::path sparse(const std::filesystem::path& path, std::uint64_t size, time_t secs) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  // Sets the length without writing any data.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  // Comes after ftruncate, which would itself move the modification time to now.
  EXPECT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  return path;
}

TEST(PrunePreviewCache, DeletesOldestUntilUnderBudgetAndSparesOtherFiles) {
  zeph_testing::TempDir dir;
  // 24 entries of 64 MiB = 1.5 GiB; ages alternate between extensions, newest last.
  std::vector<std::filesystem::path> entries;
  // Names count down while times go up, so a prune that went by name would remove the wrong end.
  for (int i = 0; i < 24; ++i)
    entries.push_back(sparse(dir / fmt::format("{:02}.{}", 23 - i, i % 2 ? "jpg" : "webp"),
                             64 * kMiB, 1'000'000 + i * 10));
  // These three are older than the entries, so they would go first if they were taken for entries.
  auto tmp = sparse(dir / "x.webp.tmp-1-0", 512 * kMiB, 1);
  auto upper = sparse(dir / "old.JPG", 64 * kMiB, 1);
  auto probe = sparse(dir / "__self_check_cache_probe.png", kMiB, 1);

  prune_preview_cache(dir.path());

  // Excess is 512 MiB: exactly the 8 oldest entries go.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(std::filesystem::exists(entries[i]), i >= 8) << i;
  EXPECT_TRUE(std::filesystem::exists(tmp));
  EXPECT_TRUE(std::filesystem::exists(upper));
  EXPECT_TRUE(std::filesystem::exists(probe));
}

TEST(PrunePreviewCache, UnderBudgetOrMissingFolderIsLeftAlone) {
  zeph_testing::TempDir dir;
  // Together exactly 1024 MiB, the budget itself, which is still allowed.
  auto a = sparse(dir / "a.webp", 512 * kMiB, 10);
  auto b = sparse(dir / "b.jpg", 512 * kMiB, 20);
  prune_preview_cache(dir.path());
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  // Must return without throwing.
  prune_preview_cache(dir / "missing");
}

TEST(PrunePreviewCache, EqualTimesDropSmallerFileFirst) {
  zeph_testing::TempDir dir;
  // 1,100 MiB is 76 MiB too much. Either file would cover that, so the rule for equal times alone
  // decides.
  auto big = sparse(dir / "a.webp", 700 * kMiB, 10);
  auto small = sparse(dir / "b.webp", 400 * kMiB, 10);
  prune_preview_cache(dir.path());
  EXPECT_FALSE(std::filesystem::exists(small));
  EXPECT_TRUE(std::filesystem::exists(big));
}

TEST(ThumbFileEntry, KeepsOnlyExactExtensions) {
  zeph_testing::TempDir dir;
  auto entry = sparse(dir / "k.webp", 5, 42);
  auto f = thumb_file_entry(std::filesystem::directory_entry(entry));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->modified_secs, 42u);
  EXPECT_EQ(f->size, 5u);
  EXPECT_EQ(f->path, entry);
  // The match is case-sensitive, and "jpeg" is not accepted for "jpg".
  EXPECT_FALSE(thumb_file_entry(std::filesystem::directory_entry(sparse(dir / "k.Webp", 1, 1))));
  EXPECT_FALSE(thumb_file_entry(std::filesystem::directory_entry(sparse(dir / "k.jpeg", 1, 1))));
}

}  // namespace
}  // namespace zeph_core::preview
