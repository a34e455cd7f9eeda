#include "platform/freedesktop_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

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
std::expected<void, std::string> scan_dir(const TrashDir& dir, const std::string* name_prefix,
                                          std::vector<Listed>& out) {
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
    if (name_prefix && !name.starts_with(*name_prefix)) continue;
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
    out.push_back({{std::move(original), files_dir / stored_name, info_dir / name},
                   std::move(info->deletion_date),
                   mtime,
                   clash});
  }
  if (files_fd >= 0) ::close(files_fd);
  ::closedir(d);
  return {};
}

}  // namespace

std::expected<void, std::string> FreedesktopTrash::move(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string text = error && error->message ? error->message : "cannot move to trash";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

std::expected<std::vector<TrashItem>, std::string> FreedesktopTrash::scan(
    const std::string* name_prefix) {
  std::vector<Listed> listed;
  for (const auto& dir : dirs_()) {
    auto scanned = scan_dir(dir, name_prefix, listed);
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

std::expected<std::vector<TrashItem>, std::string> FreedesktopTrash::list() {
  return scan(nullptr);
}

std::expected<std::vector<TrashItem>, std::string> FreedesktopTrash::list_for(
    const fs::path& original) {
  const std::string name = original.filename().native();
  if (name.empty()) return list();
  // Trash names are "<name>" or "<part before the first dot>.<N><rest>".
  const std::string prefix = name.substr(0, name.find('.')) + ".";
  return scan(&prefix);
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

}  // namespace zeph_app::platform
