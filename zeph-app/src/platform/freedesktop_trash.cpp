#include "platform/freedesktop_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "log/facade.h"
#include "platform/trash_info.h"

namespace zeph_app::platform {

namespace fs = std::filesystem;
using zeph_core::action::TrashItem;

namespace {
constexpr std::string_view kLogTarget = "zeph_app::platform::trash";
constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// What tells a stored file from a later one given the same name: its inode and the moment it
// last changed (its move into the trash), mixed into one non-zero number.
std::uint64_t stored_identity(const struct stat& st) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto part :
       {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_ctim.tv_sec),
        static_cast<std::uint64_t>(st.st_ctim.tv_nsec)}) {
    h ^= part;
    h *= 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

struct Listed {
  TrashItem item;
  std::string deletion_date;
  std::int64_t info_mtime_ns = 0;
  std::uint64_t clash = 0;
};

// GIO names the n-th item of one file name "<name>" (n = 1) or "<part before the first
// dot>.<n><rest>"; a higher n was trashed later. 0 when the name has another form.
std::uint64_t clash_number(std::string_view stored, std::string_view original_name) {
  if (stored == original_name) return 1;
  const auto dot = original_name.find('.');
  const std::string_view stem = original_name.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? "" : original_name.substr(dot);
  if (stored.size() <= stem.size() + 1 + rest.size() || !stored.starts_with(stem) ||
      stored[stem.size()] != '.' || !stored.ends_with(rest))
    return 0;
  const std::string_view digits =
      stored.substr(stem.size() + 1, stored.size() - stem.size() - 1 - rest.size());
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || n > 1'000'000'000) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) {  // not a trash record
      ::close(fd);
      return std::nullopt;
    }
  }
}

// Reads one trash folder's info records. A missing folder is an empty trash.
std::expected<void, std::string> scan_dir(const TrashDir& dir, std::vector<Listed>& out) {
  const fs::path info_dir = dir.root / "info";
  DIR* d = ::opendir(info_dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(fmt::format("{}: {}", info_dir.native(), errno_text(errno)));
  }
  const int dfd = ::dirfd(d);
  const fs::path files_dir = dir.root / "files";
  const int files_fd = ::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
    const auto text = read_small_file(dfd, e->d_name);
    if (!text) continue;
    auto info = parse_trash_info(*text);
    if (!info) continue;
    fs::path original(info->path);
    if (original.is_relative()) {
      if (dir.topdir.empty()) continue;  // the home trash records absolute paths only
      original = dir.topdir / original;
    }
    struct stat st {};
    std::int64_t mtime = 0;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const std::string stored_name(name.substr(0, name.size() - kInfoSuffix.size()));
    // A record whose file is gone (a move cut short) names nothing to restore.
    struct stat stored {};
    if (files_fd < 0 || ::fstatat(files_fd, stored_name.c_str(), &stored, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const std::uint64_t clash = clash_number(stored_name, original.filename().native());
    const auto deleted = deletion_moment(info->deletion_date);
    out.push_back({{std::move(original), files_dir / stored_name, info_dir / name, deleted,
                    stored_identity(stored)},
                   std::move(info->deletion_date),
                   mtime,
                   clash});
  }
  if (files_fd >= 0) ::close(files_fd);
  ::closedir(d);
  return {};
}

// The items of the trash folders, newest first.
std::expected<std::vector<TrashItem>, std::string> read_trash(const std::vector<TrashDir>& dirs) {
  std::vector<Listed> listed;
  for (const auto& dir : dirs) {
    auto scanned = scan_dir(dir, listed);
    // A top-folder trash we cannot read is skipped; the home trash must be readable.
    if (!scanned && dir.topdir.empty()) return std::unexpected(scanned.error());
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.deletion_date != b.deletion_date) return a.deletion_date > b.deletion_date;
    if (a.info_mtime_ns != b.info_mtime_ns) return a.info_mtime_ns > b.info_mtime_ns;
    if (a.clash != b.clash) return a.clash > b.clash;
    return a.item.info < b.item.info;
  });
  std::vector<TrashItem> items;
  items.reserve(listed.size());
  for (auto& l : listed) items.push_back(std::move(l.item));
  return items;
}

// The file name GIO trashed under `stored`, when that is its ".N" clash form: the part
// before the first dot, then the rest after ".N".
std::optional<std::string> unclashed_name(std::string_view stored) {
  const auto dot = stored.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t end = dot + 1;
  while (end < stored.size() && stored[end] >= '0' && stored[end] <= '9') ++end;
  if (end == dot + 1 || (end < stored.size() && stored[end] != '.')) return std::nullopt;
  return std::string(stored.substr(0, dot)) + std::string(stored.substr(end));
}

// GIO's name for the n-th item of one file name (n from 1): "<name>", then "<part before the
// first dot>.<n><rest>".
std::string clash_name(const std::string& name, std::uint64_t n) {
  if (n == 1) return name;
  const auto dot = name.find('.');
  if (dot == std::string::npos) return fmt::format("{}.{}", name, n);
  return fmt::format("{}.{}{}", name.substr(0, dot), n, name.substr(dot));
}

// The item a move just made of the file that was `before`: in the trash on the file's own
// device, under a name GIO gives that file name, holding the same inode. GIO takes the first
// free name, so the search stops after a run of names with no record; a folder read is the
// last resort.
std::optional<TrashItem> find_moved(const std::vector<TrashDir>& dirs, const fs::path& path,
                                    const struct stat& before) {
  const std::string name = path.filename().native();
  for (const auto& dir : dirs) {
    const fs::path files_dir = dir.root / "files";
    const fs::path info_dir = dir.root / "info";
    struct stat st {};
    if (::stat(files_dir.c_str(), &st) != 0 || st.st_dev != before.st_dev) continue;
    struct stat found {};
    const auto holds = [&](const std::string& stored) {
      return ::lstat((files_dir / stored).c_str(), &found) == 0 && found.st_dev == before.st_dev &&
             found.st_ino == before.st_ino;
    };
    std::optional<std::string> stored;
    constexpr int kNoRecordRun = 64;
    for (std::uint64_t n = 1, misses = 0; misses < kNoRecordRun && n < 100'000; ++n) {
      const std::string candidate = clash_name(name, n);
      if (holds(candidate)) {
        stored = candidate;
        break;
      }
      struct stat info {};
      misses = ::lstat((info_dir / (candidate + std::string(kInfoSuffix))).c_str(), &info) == 0
                   ? 0
                   : misses + 1;
    }
    if (!stored) {
      if (DIR* d = ::opendir(files_dir.c_str())) {
        while (const dirent* e = ::readdir(d))
          if (e->d_ino == before.st_ino && holds(e->d_name)) {
            stored = e->d_name;
            break;
          }
        ::closedir(d);
      }
    }
    if (!stored) continue;
    const fs::path info_file = info_dir / (*stored + std::string(kInfoSuffix));
    std::optional<std::chrono::sys_seconds> deleted;
    if (const int dfd = ::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      const std::string info_name = info_file.filename().native();
      if (auto text = read_small_file(dfd, info_name.c_str()))
        if (auto info = parse_trash_info(*text)) deleted = deletion_moment(info->deletion_date);
      ::close(dfd);
    }
    return TrashItem{path, files_dir / *stored, info_file, deleted, stored_identity(found)};
  }
  return std::nullopt;
}

}  // namespace

// Every item of the trash by its former location, newest first, and a watch on what can
// make it stale. Only an addition can (a new record, a new file, a record rewritten, a folder
// replaced): a removal, such as our own restores, only leaves items whose file is gone, and a
// search passes over those.
struct FreedesktopTrash::Index {
  std::vector<fs::path> roots;      // the trash folders read, in order
  int notify_fd = -1;               // inotify on their "info" and "files"; -1: nothing is kept
  std::vector<fs::path> unwatched;  // folders absent (or not watchable) when read
  std::unordered_map<std::string, std::vector<TrashItem>> of_original;

  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() {
    if (notify_fd >= 0) ::close(notify_fd);
  }

  // Watches first, so that whatever is added while the folders are read shows next time.
  static std::expected<std::unique_ptr<Index>, std::string> read(
      const std::vector<TrashDir>& dirs) {
    auto index = std::make_unique<Index>();
    index->notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    constexpr std::uint32_t kAdditions = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const auto& dir : dirs) {
      index->roots.push_back(dir.root);
      for (const char* sub : {"info", "files"}) {
        const fs::path folder = dir.root / sub;
        if (index->notify_fd < 0 ||
            ::inotify_add_watch(index->notify_fd, folder.c_str(), kAdditions) < 0)
          index->unwatched.push_back(folder);
      }
    }
    auto items = read_trash(dirs);
    if (!items) return std::unexpected(std::move(items.error()));
    for (auto& item : *items) index->of_original[item.original.native()].push_back(std::move(item));
    return index;
  }

  // Nothing was added since it was read, and the same folders make the trash.
  bool current(const std::vector<TrashDir>& dirs) const {
    if (notify_fd < 0 || dirs.size() != roots.size()) return false;
    for (std::size_t i = 0; i < dirs.size(); ++i)
      if (dirs[i].root != roots[i]) return false;
    bool quiet = true;
    alignas(inotify_event) char buf[4096];
    for (;;) {  // drained whole, so the next look starts from here
      const ssize_t n = ::read(notify_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      quiet = false;
    }
    // A folder that was missing and is there now holds items the index has not seen.
    struct stat st {};
    for (const auto& folder : unwatched)
      if (::stat(folder.c_str(), &st) == 0) return false;
    return quiet;
  }
};

FreedesktopTrash::FreedesktopTrash(std::function<std::vector<TrashDir>()> dirs)
    : dirs_(std::move(dirs)) {}

FreedesktopTrash::~FreedesktopTrash() = default;

std::expected<std::optional<TrashItem>, std::string> FreedesktopTrash::move(const fs::path& path) {
  struct stat before {};
  const bool known = ::lstat(path.c_str(), &before) == 0;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) {
    if (!known) return std::nullopt;
    // Named by where it went, so that a restore puts back this item and no later one.
    return find_moved(dirs_(), fs::path(path).lexically_normal(), before);
  }
  std::string text = error && error->message ? error->message : "cannot move to trash";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

std::expected<std::vector<TrashItem>, std::string> FreedesktopTrash::list() {
  return read_trash(dirs_());
}

std::expected<std::vector<TrashItem>, std::string> FreedesktopTrash::list_for(
    const fs::path& original) {
  const std::vector<TrashDir> dirs = dirs_();
  std::lock_guard lock(mu_);
  if (!index_ || !index_->current(dirs)) {
    index_.reset();
    auto index = Index::read(dirs);
    if (!index) return std::unexpected(std::move(index.error()));
    index_ = std::move(*index);
  }
  std::vector<TrashItem> found;
  const auto it = index_->of_original.find(original.native());
  if (it == index_->of_original.end()) return found;
  for (const TrashItem& item : it->second) {
    struct stat st {};
    if (::lstat(item.stored.c_str(), &st) == 0) found.push_back(item);  // else put back since
  }
  return found;
}

std::expected<void, std::string> FreedesktopTrash::restore(const TrashItem& item) {
  std::error_code ec;
  const fs::path parent = item.original.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (::renameat2(AT_FDCWD, item.stored.c_str(), AT_FDCWD, item.original.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return std::unexpected(errno_text(err));
    // File systems without the flag: link fails atomically when the place is taken.
    if (::link(item.stored.c_str(), item.original.c_str()) != 0)
      return std::unexpected(errno_text(errno));
    if (::unlink(item.stored.c_str()) != 0) {
      const int unlink_err = errno;
      ::unlink(item.original.c_str());
      return std::unexpected(errno_text(unlink_err));
    }
  }
  if (!item.info.empty() && ::unlink(item.info.c_str()) != 0 && errno != ENOENT)
    ZLOG_WARN("trash record not removed {}: {}", item.info.native(), errno_text(errno));
  return {};
}

std::size_t FreedesktopTrash::discard_empty_records(
    std::span<const zeph_core::action::PendingMove> pending) {
  std::unordered_map<std::string, std::vector<const zeph_core::action::PendingMove*>> by_name;
  for (const auto& p : pending) by_name[p.original.filename().native()].push_back(&p);
  if (by_name.empty()) return 0;
  std::size_t removed = 0;
  for (const auto& dir : dirs_()) {
    const fs::path info_dir = dir.root / "info";
    DIR* d = ::opendir(info_dir.c_str());
    if (d == nullptr) continue;
    const int dfd = ::dirfd(d);
    const int files_fd = ::open((dir.root / "files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool no_files = files_fd < 0 && errno == ENOENT;
    const auto file_absent = [&](const std::string& stored) {
      struct stat st {};
      if (files_fd < 0) return no_files;
      return ::fstatat(files_fd, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    std::vector<std::string> empty;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
      const std::string stored(name.substr(0, name.size() - kInfoSuffix.size()));
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          st.st_size != 0)
        continue;
      const auto made = std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec));
      const auto announced_before = [&](const std::string& file_name) {
        const auto it = by_name.find(file_name);
        if (it == by_name.end()) return false;
        for (const auto* p : it->second)
          if (made >= p->announced) return true;
        return false;
      };
      const auto unclashed = unclashed_name(stored);
      if (!announced_before(stored) && !(unclashed && announced_before(*unclashed))) continue;
      if (file_absent(stored)) empty.emplace_back(name);
    }
    for (const auto& name : empty) {
      if (::unlinkat(dfd, name.c_str(), 0) != 0) continue;
      ++removed;
      ZLOG_INFO("empty trash record of an interrupted move removed: {}",
                (info_dir / name).native());
    }
    if (files_fd >= 0) ::close(files_fd);
    ::closedir(d);
  }
  return removed;
}

}  // namespace zeph_app::platform
