/*
 * Builds a small data tree in a temporary folder, opens it to group and others, runs
 * restrict_to_owner on it and compares the counts and the modes left behind. Links that lead out
 * of the tree show that the walk leaves their targets alone.
 */
#include "files/owner_only.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace zeph_core::files {
namespace {

namespace fs = std::filesystem;
using zeph_testing::TempDir;

// symlink_status looks at the entry itself, so a link would not report its target's mode.
fs::perms mode_of(const fs::path& p) {
  return fs::symlink_status(p).permissions();
}

TEST(RestrictToOwner, TakesOtherUsersAccessAwayBelowTheRootWithoutFollowingLinks) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path outside = tmp.write("outside/photo-list.txt", "paths");
  tmp.write("data/sessions.db", "x");
  tmp.write("data/cache/zeph.db", "x");
  tmp.write("data/cache/thumbs/a.webp", "x");
  tmp.write("data/manifests/deep/er/delete-1.json", "x");
  tmp.write("data/private.txt", "x");
  fs::create_symlink(outside, data / "link-to-outside");
  fs::create_directory_symlink(tmp / "outside", data / "cache/link-to-folder");
  const auto wide_file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    // permissions() follows links by default, so a link here would widen its target outside the
    // tree.
    if (e.is_symlink()) continue;
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all : wide_file);
  }
  // The iterator yields what is below data but not data itself, so the root is widened apart.
  fs::permissions(data, fs::perms::all);
  fs::permissions(outside, wide_file);
  fs::permissions(tmp / "outside", fs::perms::all);
  // Already closed to others, so it must not add to the file count.
  fs::permissions(data / "private.txt", fs::perms::owner_read | fs::perms::owner_write);

  const Tightened t = restrict_to_owner(data, data / "cache/thumbs");
  EXPECT_EQ(t.folders, 6u);  // data, cache, thumbs, manifests, deep, er
  EXPECT_EQ(t.files, 3u);    // sessions.db, zeph.db, delete-1.json
  for (const char* dir : {"", "cache", "cache/thumbs", "manifests/deep/er"})
    EXPECT_EQ(mode_of(data / dir), fs::perms::owner_all) << dir;
  for (const char* file : {"sessions.db", "cache/zeph.db", "manifests/deep/er/delete-1.json"})
    EXPECT_EQ(mode_of(data / file), fs::perms::owner_read | fs::perms::owner_write) << file;
  EXPECT_EQ(mode_of(data / "cache/thumbs/a.webp"), wide_file) << "the skipped folder's files";
  EXPECT_EQ(mode_of(outside), wide_file) << "links are not followed";
  EXPECT_EQ(mode_of(tmp / "outside"), fs::perms::all);

  // The default empty skip path matches no folder, so this time a.webp is tightened too.
  EXPECT_EQ(restrict_to_owner(data).files, 1u) << "a second pass finds only what it skipped";
  EXPECT_EQ(restrict_to_owner(tmp / "missing").folders, 0u);
}

}  // namespace
}  // namespace zeph_core::files
