// Where the freedesktop trash folders of this user are.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace zeph_app::platform {

struct TrashDir {
  std::filesystem::path root;    // holds "info" and "files"
  std::filesystem::path topdir;  // Path= is relative to this; empty for the home trash
};

// $XDG_DATA_HOME/Trash when that is absolute, else $HOME/.local/share/Trash, else the
// passwd home's. Read from the environment each time (no cached answers).
std::filesystem::path home_trash_dir();

// The trash folders at the top of one mounted file system that the trash rules let us
// trust: "$top/.Trash/$uid" under a real, sticky ".Trash", and "$top/.Trash-$uid";
// neither may be a symlink and both must belong to the user.
std::vector<TrashDir> topdir_trash_dirs(const std::filesystem::path& topdir, uid_t uid);

// The home trash, then the trusted top-folder trashes of every mounted file system,
// each folder once.
std::vector<TrashDir> all_trash_dirs();

}  // namespace zeph_app::platform
