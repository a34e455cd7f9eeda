#include "action/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "action/manifest.h"
#include "action/restore.h"
#include "dates/dates.h"
#include "files/atomic_write.h"
#include "json/value.h"
#include "json/writer.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";
constexpr std::string_view kPrefix = "delete-";
constexpr std::string_view kSuffix = ".journal";

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// {"key":"text"} and an optional size, one line.
std::string line(std::string_view key, std::string_view text,
                 std::optional<std::uint64_t> size = std::nullopt) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.string(text);
  if (size) {
    w.key("size_bytes");
    w.u64(*size);
  }
  w.end_object();
  out.push_back('\n');
  return out;
}

void sync_dir(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)::fsync(dfd);
  ::close(dfd);
}

std::optional<std::string> read_fd(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

enum class Outcome { Pending, Moved, Failed };

struct Entry {
  std::string path;
  Outcome outcome = Outcome::Pending;
  std::uint64_t size_bytes = 0;
};

// The journal's entries in the order they were first named; later lines settle earlier ones.
std::vector<Entry> read_entries(std::string_view text) {
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> at;
  auto entry_of = [&](const std::string& path) -> Entry& {
    auto [it, fresh] = at.try_emplace(path, entries.size());
    if (fresh) entries.push_back({path});
    return entries[it->second];
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line without its line break was cut off mid-write: nothing after it was written.
    if (end == std::string_view::npos) break;
    const auto value = json::parse_value(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (!value) continue;
    if (const json::Value* p = value->find("pending"); p && p->is_string()) {
      (void)entry_of(*p->as_string());
    } else if (const json::Value* m = value->find("moved"); m && m->is_string()) {
      Entry& e = entry_of(*m->as_string());
      e.outcome = Outcome::Moved;
      if (const json::Value* s = value->find("size_bytes"); s && s->as_u64())
        e.size_bytes = *s->as_u64();
    } else if (const json::Value* f = value->find("failed"); f && f->is_string()) {
      entry_of(*f->as_string()).outcome = Outcome::Failed;
    }
  }
  return entries;
}

// What a manifest of the batch (a rewrite made during the delete) already lists.
struct Listed {
  std::vector<compare::MovedFile> moved;
  std::vector<std::string> failed;
};

Listed read_manifest(const fs::path& file) {
  Listed out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  const auto text = read_fd(fd);
  ::close(fd);
  if (!text) return out;
  const auto doc = json::parse_value(*text);
  if (!doc) return out;
  if (const json::Value* d = doc->find("deleted"); d && d->is_array()) {
    for (const auto& e : *d->as_array()) {
      const json::Value* path = e.find("path");
      if (path == nullptr || !path->is_string()) continue;
      const json::Value* size = e.find("size_bytes");
      out.moved.push_back({*path->as_string(), size && size->as_u64() ? *size->as_u64() : 0});
    }
  }
  if (const json::Value* f = doc->find("failed"); f && f->is_array())
    for (const auto& e : *f->as_array())
      if (e.is_string()) out.failed.push_back(*e.as_string());
  return out;
}

std::uint64_t stored_size(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// An announced file that was never settled: moved when it is gone from its place and the
// trash holds it. Nothing when the trash cannot be read.
std::expected<std::optional<std::uint64_t>, std::string> settle(Trash& trash,
                                                                const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::nullopt;  // still in place
  auto items = trash.list_for(fs::path(path));
  if (!items) return std::unexpected(std::move(items.error()));
  const TrashItem* item = newest_trash_item_of(*items, path);
  if (item == nullptr) return std::nullopt;  // gone, but not to the trash
  return stored_size(item->stored);
}

struct Completed {
  std::size_t moved = 0;
  std::size_t not_moved = 0;
};

// Writes the batch's manifest from the journal's text; nothing when it cannot be settled.
std::expected<Completed, std::string> complete(Trash& trash, const fs::path& data_dir,
                                               std::string_view batch_id, std::string_view text,
                                               std::string_view stamp) {
  Listed listed = read_manifest(manifests_dir(data_dir) / fmt::format("delete-{}.json", batch_id));
  std::unordered_set<std::string> known;
  for (const auto& m : listed.moved) known.insert(m.path);
  std::unordered_set<std::string> known_failed(listed.failed.begin(), listed.failed.end());
  Completed done;
  for (const Entry& e : read_entries(text)) {
    if (e.outcome == Outcome::Failed) {
      if (known_failed.insert(e.path).second) listed.failed.push_back(e.path);
      continue;
    }
    if (known.contains(e.path)) continue;
    std::uint64_t size = e.size_bytes;
    if (e.outcome == Outcome::Pending) {
      auto settled = settle(trash, e.path);
      if (!settled) return std::unexpected(std::move(settled.error()));
      if (!*settled) {
        ++done.not_moved;
        continue;
      }
      size = **settled;
    }
    known.insert(e.path);
    listed.moved.push_back({e.path, size});
  }
  done.moved = listed.moved.size();
  if (listed.moved.empty()) return done;  // nothing moved: no manifest, as for any delete
  ManifestBuilder manifest(batch_id);
  for (const auto& m : listed.moved) manifest.add_moved(m.path, m.size_bytes);
  for (const auto& f : listed.failed) manifest.add_failed(f);
  if (!write_manifest_file(data_dir, batch_id, manifest.text(stamp)))
    return std::unexpected(std::string("the manifest could not be written"));
  return done;
}

}  // namespace

DeleteJournal::DeleteJournal(const fs::path& data_dir, std::string_view batch_id)
    : dir_(manifests_dir(data_dir)), path_(dir_ / fmt::format("delete-{}.journal", batch_id)) {
  std::error_code ec;
  const bool existed = fs::is_directory(dir_, ec);
  if (!existed && !files::create_private_dirs(dir_)) return;
  made_dir_ = !existed;
  // Appended to: a journal of the same batch left by an earlier try is completed with it.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    ZLOG_WARN("delete journal failed: {}: {}", path_.native(), errno_text(errno));
    return;
  }
  created_ = true;
  // Held until the delete ends, so that a start of another instance leaves it alone.
  (void)::flock(fd_, LOCK_EX);
  append(line("batch_id", batch_id), /*sync=*/true);
  // The journal's own name must survive a crash of the machine too.
  if (fd_ >= 0) sync_dir(dir_);
}

DeleteJournal::~DeleteJournal() {
  close();
}

void DeleteJournal::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DeleteJournal::append(const std::string& text, bool sync) {
  if (fd_ < 0) return;
  if (write_all(fd_, text) && (!sync || ::fdatasync(fd_) == 0)) return;
  ZLOG_WARN("delete journal failed: {}: {}", path_.native(), errno_text(errno));
  close();  // unrecorded from here on; the manifest still follows
}

void DeleteJournal::announce(std::span<const std::string> paths) {
  if (fd_ < 0 || paths.empty()) return;
  std::string text;
  for (const auto& p : paths) text += line("pending", p);
  append(text, /*sync=*/true);
}

void DeleteJournal::moved(std::string_view path, std::uint64_t size_bytes) {
  // Not synced: the announcement already was, and the next start finds the file in the trash.
  append(line("moved", path, size_bytes), /*sync=*/false);
}

void DeleteJournal::failed(std::string_view path) {
  append(line("failed", path), /*sync=*/false);
}

void DeleteJournal::finish(bool recorded) {
  if (!recorded) {
    close();
    return;
  }
  if (created_) ::unlink(path_.c_str());
  close();
  if (made_dir_) ::rmdir(dir_.c_str());  // only when empty: nothing moved
}

ReconcileSummary reconcile_delete_journals(Trash& trash, const fs::path& data_dir) {
  ReconcileSummary summary;
  const fs::path dir = manifests_dir(data_dir);
  std::error_code ec;
  std::vector<fs::path> journals;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
        name.ends_with(kSuffix))
      journals.push_back(it->path());
  }
  std::sort(journals.begin(), journals.end());
  for (const fs::path& file : journals) {
    const std::string name = file.filename().native();
    const std::string batch_id =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A delete that still runs (in another instance) holds its journal.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    struct stat st {};
    const auto text = read_fd(fd);
    const bool dated = ::fstat(fd, &st) == 0;
    if (!text) {
      ::close(fd);
      continue;
    }
    // The time of its last record, as near as the delete's end as can be known.
    const auto last =
        std::chrono::system_clock::time_point(std::chrono::seconds(dated ? st.st_mtim.tv_sec : 0));
    const std::string stamp = dated ? dates::stamp_utc_at(last) : dates::now_stamp_utc();
    auto done = complete(trash, data_dir, batch_id, *text, stamp);
    if (!done) {
      ZLOG_WARN("interrupted delete {} not completed yet: {}", batch_id, done.error());
      ::close(fd);
      continue;
    }
    ::unlink(file.c_str());
    ::close(fd);
    ++summary.journals;
    summary.moved += done->moved;
    summary.not_moved += done->not_moved;
    ZLOG_INFO("interrupted delete {} completed: {} moved to the trash, {} not moved", batch_id,
              done->moved, done->not_moved);
  }
  if (summary.journals > 0) sync_dir(dir);
  return summary;
}

}  // namespace zeph_core::action
