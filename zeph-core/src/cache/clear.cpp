#include "cache/clear.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "cache/db.h"
#include "cache/session.h"
#include "data_dir/data_dir.h"
#include "db/store.h"
#include "log/facade.h"
#include "pipeline/db.h"
#include "sessions/sessions_db.h"
#include "util/text.h"

namespace zeph_core::cache {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::cache::clear";

namespace fs = std::filesystem;

bool is_legacy_name(std::string_view name) {
  return name.size() >= 4 && (name.ends_with(".bin") || name.ends_with(".f64"));
}

// Calls f(entry) for every readable direct entry of the folder; a failed listing is passed
// over.
template <typename F>
void for_each_entry(const fs::path& folder, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) f(*it);
}

std::string name_text(const fs::path& p) {
  return util::lossy_utf8(p.filename().native());
}

std::uint64_t clear_hash_files() {
  std::uint64_t total = 0;
  const auto db = cache_db_path();
  if (db) {
    // The log files go first: a connection reopened in between must not pair a new, empty
    // database with the old write-ahead log.
    total += remove_file_counted(fs::path(db->native() + "-wal"));
    total += remove_file_counted(fs::path(db->native() + "-shm"));
    total += remove_file_counted(*db);
  }
  if (const auto dir = cache_dir()) {
    for_each_entry(*dir, [&](const fs::directory_entry& e) {
      if (is_legacy_name(name_text(e.path()))) total += remove_file_counted(e.path());
    });
  }
  total += remove_file_counted(data_dir::meta_index_path());
  if (db) {
    for_each_entry(db->parent_path(), [&](const fs::directory_entry& e) {
      if (name_text(e.path()).starts_with("zeph-cache.db-")) total += remove_file_counted(e.path());
    });
  }
  return total;
}

std::uint64_t clear_preview_files() {
  const fs::path thumbs = data_dir::thumbs_dir();
  std::uint64_t total = remove_file_counted(thumbs);  // only a plain file of that name
  for_each_entry(thumbs, [&](const fs::directory_entry& e) {
    std::error_code ec;
    // symlink_status: a link is removed as a link, never followed into its target.
    if (fs::is_directory(fs::symlink_status(e.path(), ec))) {
      fs::remove_all(e.path(), ec);
    } else {
      total += remove_file_counted(e.path());
    }
  });
  return total;
}

}  // namespace

std::uint64_t remove_file_counted(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return 0;
  std::uint64_t size = 0;
  if (std::filesystem::is_regular_file(st)) {
    auto n = std::filesystem::file_size(path, ec);
    if (!ec) size = n;
  }
  if (std::filesystem::is_directory(st)) return 0;
  std::filesystem::remove(path, ec);  // a failed delete still counts the size
  return size;
}

std::uint64_t purge_legacy_cache(const std::filesystem::path& hash_cache_dir) {
  const auto parent = hash_cache_dir.parent_path();
  const auto marker = (parent.empty() ? hash_cache_dir : parent) / ".legacy-bins-purged";
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return 0;

  std::uint64_t count = 0, freed = 0;
  std::filesystem::directory_iterator it(hash_cache_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_legacy_name(it->path().filename().native())) continue;
    freed += remove_file_counted(it->path());
    ++count;
  }
  // A failed write only means the purge runs again next time.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "v1\n", 3);
    ::close(fd);
  }
  if (count > 0) ZLOG_INFO("purged {} legacy cache file(s), freed {} bytes", count, freed);
  return freed;
}

std::uint64_t clear_cache_files(CacheClearScope scope) {
  end_cache_session();  // this process then holds no cache database open
  std::uint64_t total = 0;
  if (scope == CacheClearScope::Hash || scope == CacheClearScope::All) total += clear_hash_files();
  if (scope == CacheClearScope::Thumbs || scope == CacheClearScope::All)
    total += clear_preview_files();
  if (scope == CacheClearScope::All) {
    // The stores that are not caches keep what they hold; a damaged one is set aside and
    // made afresh at its next open, which "all" is the user's way to ask for.
    (void)db::inspect_store(sessions::sessions_db_path(), sessions::sessions_store_kind(), true);
    (void)db::inspect_store(data_dir::results_db_path(), pipeline::results_store_kind(), true);
  }
  return total;
}

std::expected<std::uint64_t, std::string> clear_cache_unless_scanning(
    CacheClearScope scope, std::atomic<bool>* scan_flag) {
  // Taken as a scan takes it, so no scan can start between the test and the deletions.
  if (scan_flag != nullptr && scan_flag->exchange(true))
    return std::unexpected(std::string(CLEAR_REFUSED_WHILE_SCANNING));
  struct Release {
    std::atomic<bool>* flag;
    ~Release() {
      if (flag != nullptr) flag->store(false);
    }
  } release{scan_flag};
  return clear_cache_files(scope);
}

}  // namespace zeph_core::cache
