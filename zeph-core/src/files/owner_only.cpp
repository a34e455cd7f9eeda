#include "files/owner_only.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace zeph_core::files {
namespace {

namespace fs = std::filesystem;

// Deeper trees are not ours: every level holds a descriptor open.
constexpr int kMaxDepth = 32;

bool widened(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) != 0;
}

// Takes over `dfd` and closes it.
void walk(int dfd, const fs::path& path, const fs::path& skip_files_in, int depth, Tightened& t) {
  struct stat st {};
  if (::fstat(dfd, &st) == 0 && widened(st) && ::fchmod(dfd, st.st_mode & 0700) == 0) ++t.folders;
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    ::close(dfd);
    return;
  }
  const bool skip_files = !skip_files_in.empty() && path == skip_files_in;
  const int fd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_REG && skip_files) continue;  // many files, each written private
    struct stat es {};
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (depth >= kMaxDepth) continue;
      const int child = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, path / e->d_name, skip_files_in, depth + 1, t);
    } else if (type == DT_REG && !skip_files && widened(es)) {
      if (::fchmodat(fd, e->d_name, es.st_mode & 0700, 0) == 0) ++t.files;
    }
  }
  ::closedir(dir);
}

}  // namespace

Tightened restrict_to_owner(const fs::path& root, const fs::path& skip_files_in) {
  Tightened t;
  // The folder itself may be a link the user made to put it elsewhere; below it, no link is
  // followed.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk(fd, root, skip_files_in, 0, t);
  return t;
}

}  // namespace zeph_core::files
