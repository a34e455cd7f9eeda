/*
 * Locates the current user's trash folders: one from the environment, the others by probing the
 * top of each mount point. all_trash_dirs joins both sources, and its add step drops folders
 * already seen. Nothing is created here.
 */
#include "platform/trash_dirs.h"

#include <mntent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace zeph_app::platform {

namespace fs = std::filesystem;

namespace {

// lstat looks at the name itself, so a symlink to a folder fails S_ISDIR.
bool owned_real_dir(const fs::path& p, uid_t uid, struct stat& st) {
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

std::string passwd_home() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
  return found->pw_dir ? found->pw_dir : "";
}

}  // namespace

fs::path home_trash_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && fs::path(x).is_absolute())
    return fs::path(x) / "Trash";
  const char* home = std::getenv("HOME");
  const std::string base = home && *home ? std::string(home) : passwd_home();
  return fs::path(base) / ".local/share/Trash";
}

std::vector<TrashDir> topdir_trash_dirs(const fs::path& topdir, uid_t uid) {
  std::vector<TrashDir> out;
  struct stat st {};
  const fs::path shared = topdir / ".Trash";
  // In a folder that several users can write to, the sticky bit stops them from renaming or
  // removing each other's entries.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const fs::path mine = shared / std::to_string(uid);
    if (owned_real_dir(mine, uid, st)) out.push_back({mine, topdir});
  }
  const fs::path own = topdir / (".Trash-" + std::to_string(uid));
  if (owned_real_dir(own, uid, st)) out.push_back({own, topdir});
  return out;
}

std::vector<TrashDir> all_trash_dirs() {
  std::vector<TrashDir> dirs;
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto add = [&](TrashDir d) {
    struct stat st {};
    // Device and inode identify a folder reached by two paths, as with bind mounts. One that
    // cannot be examined, such as a home trash not made yet, is still listed.
    if (::stat(d.root.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return;
    dirs.push_back(std::move(d));
  };
  // Goes first, so a duplicate found later under a mount is dropped and the entry with the empty
  // topdir stays.
  add({home_trash_dir(), {}});

  FILE* mounts = ::setmntent("/proc/self/mounts", "r");
  if (mounts == nullptr) return dirs;
  const uid_t uid = ::getuid();
  struct mntent entry {};
  char buf[8192];
  std::set<std::string> tops;
  while (::getmntent_r(mounts, &entry, buf, sizeof buf) != nullptr) {
    // Several mounts can be stacked on one path; it is probed once.
    if (!tops.insert(entry.mnt_dir).second) continue;
    for (auto& d : topdir_trash_dirs(entry.mnt_dir, uid)) add(std::move(d));
  }
  ::endmntent(mounts);
  return dirs;
}

}  // namespace zeph_app::platform
