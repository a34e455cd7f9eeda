/*
 * Tests the choice of the home trash from environment variables and the checks on top-folder
 * trashes. The latter run on real folders in a temporary directory, with the user's own uid in the
 * names.
 */
#include "platform/trash_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace zeph_app::platform {
namespace {

namespace fs = std::filesystem;

TEST(HomeTrashDir, FollowsTheEnvironment) {
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("HOME", "/x/home", 1);
  EXPECT_EQ(home_trash_dir(), fs::path("/x/data/Trash"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // A relative XDG_DATA_HOME counts as unset.
  EXPECT_EQ(home_trash_dir(), fs::path("/x/home/.local/share/Trash"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(home_trash_dir(), fs::path("/x/home/.local/share/Trash"));
}

TEST(TopdirTrashDirs, OnlyTrustedFolders) {
  zeph_testing::TempDir tmp;
  const uid_t uid = ::getuid();
  const std::string u = std::to_string(uid);
  const auto top = [&](const char* name) {
    const fs::path p = tmp / name;
    fs::create_directories(p);
    return p;
  };

  const fs::path good = top("good");
  // create_directories is subject to the umask and sets no sticky bit, so the mode is set
  // separately.
  fs::create_directories(good / ".Trash" / u);
  ::chmod((good / ".Trash").c_str(), 01777);
  fs::create_directories(good / (".Trash-" + u));
  const auto dirs = topdir_trash_dirs(good, uid);
  // Both kinds are accepted together, the shared one first.
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].root, good / ".Trash" / u);
  EXPECT_EQ(dirs[1].root, good / (".Trash-" + u));
  EXPECT_EQ(dirs[0].topdir, good);

  // The same layout as the good shared folder; only the sticky bit is missing.
  const fs::path not_sticky = top("not-sticky");
  fs::create_directories(not_sticky / ".Trash" / u);
  ::chmod((not_sticky / ".Trash").c_str(), 0777);
  EXPECT_TRUE(topdir_trash_dirs(not_sticky, uid).empty());

  // The links lead to folders accepted above, so being links is the only ground for refusing them.
  const fs::path linked = top("linked");
  fs::create_directory_symlink(good / ".Trash", linked / ".Trash");
  fs::create_directory_symlink(good / (".Trash-" + u), linked / (".Trash-" + u));
  EXPECT_TRUE(topdir_trash_dirs(linked, uid).empty());

  // The name and owner fit, but it is a regular file.
  const fs::path file = top("file");
  tmp.write(("file/.Trash-" + u).c_str(), "not a folder");
  EXPECT_TRUE(topdir_trash_dirs(file, uid).empty());

  // Another user's folders are not ours, whatever their names say.
  EXPECT_TRUE(topdir_trash_dirs(good, uid + 1).empty());
  // Giving a folder to another owner normally takes root, so this case runs only then.
  if (uid == 0) {
    const fs::path foreign = top("foreign");
    fs::create_directories(foreign / ".Trash-0");
    ASSERT_EQ(::chown((foreign / ".Trash-0").c_str(), 4242, 4242), 0);
    EXPECT_TRUE(topdir_trash_dirs(foreign, 0).empty());
  }
}

}  // namespace
}  // namespace zeph_app::platform
