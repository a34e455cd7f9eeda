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
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "action/manifest.h"
#include "action/restore.h"
#include "dates/dates.h"
#include "files/atomic_write.h"
#include "files/fd_write.h"
#include "files/set_aside.h"
#include "json/value.h"
#include "json/writer.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace {

using files::errno_text;
using files::write_all;
constexpr std::string_view kLogTarget = "zeph_core::action";
constexpr std::string_view kPrefix = "delete-";
constexpr std::string_view kSuffix = ".journal";

namespace fs = std::filesystem;

using Clock = std::chrono::system_clock;

std::uint64_t now_ms() {
  const auto ms =
      std::chrono::floor<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::chrono::sys_seconds second_of(std::uint64_t ms) {
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(ms / 1000)));
}

// {"key":"text"} with an optional number member, one line.
std::string line(std::string_view key, std::string_view text, std::string_view number_key = {},
                 std::uint64_t number = 0) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.string(text);
  if (!number_key.empty()) {
    w.key(number_key);
    w.u64(number);
  }
  w.end_object();
  out.push_back('\n');
  return out;
}

std::string moved_line(std::string_view path, std::uint64_t size_bytes,
                       const std::optional<TrashItem>& trashed) {
  json::Value v = json::Value::object();
  v.set("moved", path).set("size_bytes", size_bytes);
  if (trashed) set_trash_item_keys(v, *trashed);
  std::string out = json::to_json_text(v);
  out.push_back('\n');
  return out;
}

std::string header_line(std::string_view batch_id, std::span<const std::string> roots) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("batch_id");
  w.string(batch_id);
  w.key("started_ms");
  w.u64(now_ms());
  w.key("roots");
  w.begin_array();
  for (const auto& r : roots) w.string(r);
  w.end_array();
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
  std::optional<std::uint64_t> announced_ms = std::nullopt;
  std::optional<TrashItem> trashed = std::nullopt;
};

struct JournalText {
  std::vector<Entry> entries;  // in the order first named; later lines settle earlier ones
  std::optional<std::uint64_t> started_ms;
  std::size_t bad_lines = 0;
  bool cut_off = false;

  bool damaged() const { return bad_lines > 0 || cut_off; }
  std::string damage() const {
    if (bad_lines == 0) return "cut off mid-line";
    return fmt::format("{} unreadable line(s){}", bad_lines, cut_off ? ", cut off mid-line" : "");
  }
};

std::optional<std::uint64_t> u64_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_u64() ? std::optional(*m->as_u64()) : std::nullopt;
}

bool read_header(const json::Value& value, JournalText& out) {
  const json::Value* id = value.find("batch_id");
  if (id == nullptr || !id->is_string()) return false;
  // A journal continued by a later try of the batch keeps its first header's start.
  if (!out.started_ms) out.started_ms = u64_member(value, "started_ms");
  return true;
}

JournalText read_journal(std::string_view text) {
  JournalText out;
  std::unordered_map<std::string, std::size_t> at;
  auto entry_of = [&](const std::string& path) -> Entry& {
    auto [it, fresh] = at.try_emplace(path, out.entries.size());
    if (fresh) out.entries.push_back({path});
    return out.entries[it->second];
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      out.cut_off = true;  // whatever came after this line is lost
      break;
    }
    const auto value = json::parse_value(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (!value) {
      ++out.bad_lines;
      continue;
    }
    if (const json::Value* p = value->find("pending"); p && p->is_string()) {
      Entry& e = entry_of(*p->as_string());
      if (!e.announced_ms) e.announced_ms = u64_member(*value, "announced_ms");
    } else if (const json::Value* m = value->find("moved"); m && m->is_string()) {
      Entry& e = entry_of(*m->as_string());
      e.outcome = Outcome::Moved;
      if (auto size = u64_member(*value, "size_bytes")) e.size_bytes = *size;
      e.trashed = trash_item_of(*value, e.path);
    } else if (const json::Value* f = value->find("failed"); f && f->is_string()) {
      entry_of(*f->as_string()).outcome = Outcome::Failed;
    } else if (!read_header(*value, out)) {
      ++out.bad_lines;
    }
  }
  return out;
}

// The delete's start in milliseconds: its header's, else the one its operation id carries
// ("delete-<ms>-<n>"), else its first announcement.
std::optional<std::uint64_t> started_ms(const JournalText& journal, std::string_view batch_id) {
  if (journal.started_ms) return journal.started_ms;
  if (auto ms = batch_started_ms(batch_id)) return ms;
  std::optional<std::uint64_t> first;
  for (const Entry& e : journal.entries)
    if (e.announced_ms && (!first || *e.announced_ms < *first)) first = e.announced_ms;
  return first;
}

// What a manifest of the batch (a rewrite made during the delete) already lists. A damaged
// one is set aside, so the completed manifest does not replace what it may still hold.
struct Listed {
  std::vector<MovedFile> moved;
  std::vector<std::string> failed;
  std::vector<std::string> missing;
};

Listed read_manifest(const fs::path& file) {
  Listed out;
  const auto text = read_manifest_file(file);
  if (!text) {
    if (text.error().problem == ManifestProblem::Damaged)
      set_aside_damaged_manifest(file, text.error().reason);
    return out;
  }
  const auto doc = json::parse_value(*text);
  const json::Value* d = doc ? doc->find("deleted") : nullptr;
  if (d == nullptr || !d->is_array()) {
    set_aside_damaged_manifest(file, doc ? "no list of moved files" : "not JSON: " + doc.error());
    return out;
  }
  for (const auto& e : *d->as_array()) {
    const json::Value* path = e.find("path");
    if (path == nullptr || !path->is_string()) continue;
    out.moved.push_back({*path->as_string(), u64_member(e, "size_bytes").value_or(0),
                         trash_item_of(e, *path->as_string())});
  }
  const auto strings = [&](std::string_view key, std::vector<std::string>& into) {
    if (const json::Value* list = doc->find(key); list && list->is_array())
      for (const auto& e : *list->as_array())
        if (e.is_string()) into.push_back(*e.as_string());
  };
  strings("failed", out.failed);
  strings("missing", out.missing);
  return out;
}

std::uint64_t stored_size(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct InPlace {};
struct Missing {};
using Settled = std::variant<InPlace, Missing, MovedFile>;

// The whole trash, read at most once for all the files of one journal.
class WholeTrash {
 public:
  explicit WholeTrash(Trash& trash) : trash_(trash) {}
  std::expected<const std::vector<TrashItem>*, std::string> items() {
    if (!items_) {
      auto listed = trash_.list();
      if (!listed) return std::unexpected(std::move(listed.error()));
      items_ = std::move(*listed);
    }
    return &*items_;
  }

 private:
  Trash& trash_;
  std::optional<std::vector<TrashItem>> items_;
};

// When a move the journal announced may have happened, to the second.
struct Span {
  std::chrono::sys_seconds from;
  std::optional<std::chrono::sys_seconds> to;  // none when the journal's last write is unknown

  // A record without a time is taken as it is.
  bool holds(const TrashItem& item) const {
    return !item.deleted || (*item.deleted >= from && (!to || *item.deleted <= *to));
  }
};

// The newest item of `path` trashed within the span; nullptr when none is.
const TrashItem* item_within(const std::vector<TrashItem>& items, std::string_view path,
                             const Span& span) {
  for (const TrashItem* item : trash_items_of(items, path))
    if (span.holds(*item)) return item;
  return nullptr;
}

// An announced file that was never settled: moved when it is gone from its place and the
// trash holds an item of it from within the span. An error when the trash cannot be read.
std::expected<Settled, std::string> settle(Trash& trash, WholeTrash& whole, const std::string& path,
                                           const Span& span) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return InPlace{};
  auto items = trash.list_for(fs::path(path));
  if (!items) return std::unexpected(std::move(items.error()));
  const TrashItem* item = item_within(*items, path, span);
  if (item == nullptr) {  // the narrowed search can miss names other programs gave
    auto all = whole.items();
    if (!all) return std::unexpected(std::move(all.error()));
    item = item_within(**all, path, span);
  }
  // Gone, but not to the trash; or trashed before this delete meant to move it, or after.
  if (item == nullptr) return Missing{};
  return MovedFile{path, stored_size(item->stored), *item};
}

struct Completed {
  std::size_t moved = 0;
  std::size_t not_moved = 0;
  std::size_t missing = 0;
};

// Writes the batch's manifest from the journal; nothing when it cannot be settled. `until` is
// the last moment a move may have happened.
std::expected<Completed, std::string> complete(Trash& trash, const fs::path& data_dir,
                                               std::string_view batch_id,
                                               const JournalText& journal,
                                               std::optional<std::chrono::sys_seconds> until,
                                               std::string_view stamp) {
  Listed listed = read_manifest(manifests_dir(data_dir) / fmt::format("delete-{}.json", batch_id));
  std::unordered_set<std::string> known;
  for (const auto& m : listed.moved) known.insert(m.path);
  std::unordered_set<std::string> known_failed(listed.failed.begin(), listed.failed.end());
  std::unordered_set<std::string> known_missing(listed.missing.begin(), listed.missing.end());
  const auto start = started_ms(journal, batch_id);
  Completed done;
  WholeTrash whole(trash);
  std::vector<PendingMove> pending;
  for (const Entry& e : journal.entries) {
    if (e.outcome == Outcome::Failed) {
      if (known_failed.insert(e.path).second) listed.failed.push_back(e.path);
      continue;
    }
    if (known.contains(e.path)) continue;
    MovedFile moved{e.path, e.size_bytes, e.trashed};
    if (e.outcome == Outcome::Pending) {
      const auto announced = second_of(e.announced_ms.value_or(start.value_or(0)));
      pending.push_back({fs::path(e.path), announced});
      auto settled = settle(trash, whole, e.path, Span{announced, until});
      if (!settled) return std::unexpected(std::move(settled.error()));
      if (std::holds_alternative<InPlace>(*settled)) {
        ++done.not_moved;
        continue;
      }
      if (std::holds_alternative<Missing>(*settled)) {
        ++done.not_moved;
        ++done.missing;
        if (known_missing.insert(e.path).second) listed.missing.push_back(e.path);
        continue;
      }
      moved = std::get<MovedFile>(std::move(*settled));
    }
    known.insert(e.path);
    listed.moved.push_back(std::move(moved));
  }
  (void)trash.discard_empty_records(pending);
  done.moved = listed.moved.size();
  // Nothing moved and nothing to tell: no manifest, as for any delete.
  if (listed.moved.empty() && listed.missing.empty()) return done;
  ManifestBuilder manifest(batch_id);
  for (const auto& m : listed.moved) manifest.add_moved(m.path, m.size_bytes, m.trashed);
  for (const auto& f : listed.failed) manifest.add_failed(f);
  for (const auto& m : listed.missing) manifest.add_missing(m);
  if (!write_manifest_file(data_dir, batch_id, manifest.text(stamp)))
    return std::unexpected(std::string("the manifest could not be written"));
  return done;
}

}  // namespace

DeleteJournal::DeleteJournal(const fs::path& data_dir, std::string_view batch_id,
                             std::span<const std::string> roots)
    : dir_(manifests_dir(data_dir)), path_(dir_ / fmt::format("delete-{}.journal", batch_id)) {
  std::error_code ec;
  const bool existed = fs::is_directory(dir_, ec);
  if (!existed && !files::create_private_dirs(dir_)) {
    error_ = fmt::format("{}: {}", dir_.native(), "the folder cannot be made");
    ZLOG_WARN("delete journal failed: {}", error_);
    return;
  }
  made_dir_ = !existed;
  // Appended to: a journal of the same batch left by an earlier try is completed with it.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = fmt::format("{}: {}", path_.native(), errno_text(errno));
    ZLOG_WARN("delete journal failed: {}", error_);
    return;
  }
  created_ = true;
  // Held until the delete ends, so that a start of another instance leaves it alone.
  (void)::flock(fd_, LOCK_EX);
  // The journal's own name must survive a crash of the machine too.
  if (append(header_line(batch_id, roots), /*sync=*/true)) sync_dir(dir_);
}

DeleteJournal::~DeleteJournal() {
  close();
}

void DeleteJournal::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DeleteJournal::append(const std::string& text, bool sync) {
  if (fd_ < 0) return false;
  // A full sync, not a data one: the settle of a cut-short delete trusts the file's
  // modification time as the moment of its last write.
  const auto now = std::chrono::steady_clock::now();
  const bool due = sync || now - synced_at_ >= kJournalSyncEvery;
  if (write_all(fd_, text) && (!due || ::fsync(fd_) == 0)) {
    if (due) synced_at_ = now;
    return true;
  }
  error_ = fmt::format("{}: {}", path_.native(), errno_text(errno));
  ZLOG_WARN("delete journal failed: {}", error_);
  close();  // nothing more is recorded; the delete stops
  return false;
}

bool DeleteJournal::announce(std::span<const std::string> paths) {
  if (fd_ < 0) return false;
  std::string text;
  const std::uint64_t at = now_ms();
  for (const auto& p : paths) text += line("pending", p, "announced_ms", at);
  return append(text, /*sync=*/true);
}

bool DeleteJournal::moved(std::string_view path, std::uint64_t size_bytes,
                          const std::optional<TrashItem>& trashed) {
  // Synced now and then: the announcement already was, and the next start finds the file in
  // the trash.
  return append(moved_line(path, size_bytes, trashed), /*sync=*/false);
}

bool DeleteJournal::failed(std::string_view path) {
  return append(line("failed", path), /*sync=*/false);
}

void DeleteJournal::finish(bool recorded) {
  if (!recorded) {
    close();
    return;
  }
  abandon();
}

void DeleteJournal::abandon() {
  if (created_) ::unlink(path_.c_str());
  close();
  if (made_dir_) ::rmdir(dir_.c_str());  // only when empty: nothing moved
}

namespace {

// Logs the outcome of one completed journal, and sets a damaged one aside.
void settle_journal(const fs::path& file, std::string_view batch_id, const JournalText& journal,
                    const Completed& done) {
  const std::string gone =
      done.missing > 0
          ? fmt::format(" ({} gone from their place but not in the trash)", done.missing)
          : std::string();
  if (!journal.damaged()) {
    ::unlink(file.c_str());
    ZLOG_INFO("interrupted delete {} completed: {} moved to the trash, {} not moved{}", batch_id,
              done.moved, done.not_moved, gone);
    return;
  }
  auto aside = files::set_aside_damaged(file);
  ZLOG_WARN(
      "interrupted delete {} completed from a damaged journal ({}): {} moved to the trash, {} not "
      "moved{}; {}",
      batch_id, journal.damage(), done.moved, done.not_moved, gone,
      aside ? fmt::format("the journal is kept as {}", aside->native())
            : fmt::format("the journal cannot be set aside: {}", aside.error()));
}

}  // namespace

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
    const JournalText journal = read_journal(*text);
    // The time of its last record, as near as the delete's end as can be known.
    const auto last = Clock::time_point(std::chrono::seconds(dated ? st.st_mtim.tv_sec : 0));
    const std::string stamp = dated ? dates::stamp_utc_at(last) : dates::now_stamp_utc();
    std::optional<std::chrono::sys_seconds> until;
    if (dated) until = std::chrono::floor<std::chrono::seconds>(last) + kSettleGrace;
    auto done = complete(trash, data_dir, batch_id, journal, until, stamp);
    if (!done) {
      ZLOG_WARN("interrupted delete {} not completed yet: {}", batch_id, done.error());
      ::close(fd);
      continue;
    }
    settle_journal(file, batch_id, journal, *done);
    ::close(fd);
    ++summary.journals;
    summary.moved += done->moved;
    summary.not_moved += done->not_moved;
    summary.missing += done->missing;
    if (journal.damaged()) ++summary.damaged;
  }
  if (summary.journals > 0) sync_dir(dir);
  return summary;
}

}  // namespace zeph_core::action
