#include "db/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dates/dates.h"
#include "files/fd_write.h"
#include "log/facade.h"

namespace zeph_core::db {
namespace {

using files::errno_text;

constexpr std::string_view kLogTarget = "zeph_core::db";
namespace fs = std::filesystem;

// Side files SQLite keeps beside a database; they go aside after it, to its new name.
constexpr std::string_view kCompanions[] = {"-wal", "-journal", "-shm"};

// Files this process has checked thoroughly, by SQLite's own name for them; a corruption
// error met on one takes it out again. Leaked: threads may still run at exit.
struct Checked {
  std::mutex mu;
  std::unordered_set<std::string> names;
};
Checked& checked() {
  static auto& c = *new Checked;
  return c;
}
// Held while a file is judged and, when damaged, set aside: one decision at a time.
std::mutex& decision_mu() {
  static auto& mu = *new std::mutex;
  return mu;
}

detail::RenameHook& rename_hook() {
  static auto& hook = *new detail::RenameHook;
  return hook;
}

bool is_damage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string name_of(const Connection& c) {
  const char* name = sqlite3_db_filename(c.handle(), "main");
  return name != nullptr ? name : "";
}

bool was_checked(const std::string& name) {
  std::lock_guard lock(checked().mu);
  return checked().names.contains(name);
}

void mark_checked(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard lock(checked().mu);
  checked().names.insert(name);
}

enum class Health { Sound, Damaged, Unknown };
struct Verdict {
  Health health;
  std::string text;  // why it is damaged, or the error that kept it from being judged
};

Verdict failed(const Connection& c, std::string text) {
  return {is_damage(sqlite3_errcode(c.handle())) ? Health::Damaged : Health::Unknown,
          std::move(text)};
}

// The schema can be read and its version is not from a later program.
Verdict light_check(Connection& c, const StoreKind& kind) {
  {
    auto st = c.prepare("SELECT count(*) FROM sqlite_schema");
    if (!st) return failed(c, std::move(st.error()));
    if (st->step() != StepResult::Row) return failed(c, st->error_message());
  }
  auto st = c.prepare("PRAGMA user_version");
  if (!st) return failed(c, std::move(st.error()));
  if (st->step() != StepResult::Row) return failed(c, st->error_message());
  const std::int64_t version = st->column_int64(0);
  if (version > kind.newest_version)
    return {Health::Damaged, fmt::format("schema version {} is newer than this program's {}",
                                         version, kind.newest_version)};
  return {Health::Sound, {}};
}

Verdict full_check(Connection& c) {
  auto st = c.prepare("PRAGMA quick_check(1)");
  if (!st) return failed(c, std::move(st.error()));
  if (st->step() != StepResult::Row) return failed(c, st->error_message());
  std::string first(st->column_text(0));
  if (first == "ok") return {Health::Sound, {}};
  return {Health::Damaged, std::move(first)};
}

// With URI names enabled, a relative name beginning "file:" would be read as a URI.
fs::path sqlite_name(const fs::path& file) {
  return file.native().starts_with("file:") ? fs::path(".") / file : file;
}

std::expected<Connection, std::string> open_raw(const fs::path& file, int flags) {
  if (flags & SQLITE_OPEN_CREATE) create_private_file(file);
  auto conn = Connection::open(sqlite_name(file), flags);
  if (!conn) return conn;
  (void)conn->set_busy_timeout(kStoreBusyTimeoutMs);
  return conn;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// rename without ever replacing a file that is there; 0 or the errno value.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the flag: link fails atomically when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int unlink_err = errno;
    ::unlink(to.c_str());
    return unlink_err;
  }
  return 0;
}

// rename_no_replace, unless the test hook fails it first.
int rename_aside(const std::string& from, const std::string& to) {
  if (rename_hook())
    if (const int err = rename_hook()(from, to); err != 0) return err;
  return rename_no_replace(from, to);
}

// Puts the renamed files back, last first; what could not be put back, as text.
std::string put_back(const std::vector<std::pair<std::string, std::string>>& moved) {
  std::string failures;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it)
    if (const int err = rename_aside(it->second, it->first); err != 0)
      failures += fmt::format("; {} not put back: {}", it->second, errno_text(err));
  return failures;
}

// Renames the file, then its side files, to one free "<name>.damaged-<stamp>[-N]" name. The
// database goes first and its logs after it, so a failure on the way puts back what moved:
// the live database never loses its log, and a fresh one never meets it. A name taken
// meanwhile tries the next one.
std::expected<fs::path, std::string> set_aside(const fs::path& file) {
  const std::string base = file.native() + ".damaged-" + dates::now_stamp_utc();
  for (int n = 1; n < 100; ++n) {
    const std::string target = n == 1 ? base : fmt::format("{}-{}", base, n);
    const bool taken = exists(target) || std::any_of(std::begin(kCompanions), std::end(kCompanions),
                                                     [&](std::string_view s) {
                                                       return exists(target + std::string(s));
                                                     });
    if (taken) continue;
    std::vector<std::pair<std::string, std::string>> moved;
    int err = rename_aside(file.native(), target);
    std::string failed = file.native();
    if (err == 0) {
      moved.emplace_back(file.native(), target);
      for (std::string_view suffix : kCompanions) {
        const std::string side = file.native() + std::string(suffix);
        if (!exists(side)) continue;
        if ((err = rename_aside(side, target + std::string(suffix))) != 0) {
          failed = side;
          break;
        }
        moved.emplace_back(side, target + std::string(suffix));
      }
    }
    if (err != 0) {
      const std::string not_put_back = put_back(moved);
      if (err == EEXIST && not_put_back.empty()) continue;
      return std::unexpected(fmt::format("{}: {}{}", failed, errno_text(err), not_put_back));
    }
    // The new names should outlive a crash of the machine too.
    const fs::path dir = file.parent_path();
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
    return fs::path(target);
  }
  return std::unexpected(fmt::format("{}: no free name to set it aside", file.native()));
}

// Something holds the name that no open of a database can use: a folder (or any other entry
// that is not a file), or a file of this user's that they may neither read nor write (mode
// 0000). Why, or nothing. A file of another owner is theirs to mend, not ours to move.
std::optional<std::string> unusable_entry(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return std::string("a folder holds its name");
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  if (st.st_uid != ::geteuid()) return std::nullopt;
  if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
    return std::nullopt;
  return fmt::format("no permission to read and write it (mode {:04o})", st.st_mode & 07777);
}

struct Decision {
  std::optional<Connection> conn;  // the connection to go on with (open_store only)
  std::optional<fs::path> aside;   // where a damaged file went
  std::optional<std::string> error;
};

// Judges the file afresh under the decision lock (another thread may have set it aside
// meanwhile) and sets it aside when damaged; `reopen` then opens the fresh file.
Decision decide(const fs::path& file, const StoreKind& kind, int flags, bool thorough,
                bool reopen) {
  std::lock_guard lock(decision_mu());
  Decision out;
  std::expected<Connection, std::string> conn = std::unexpected(std::string());
  Verdict verdict{Health::Damaged, {}};
  if (auto why = unusable_entry(file)) {
    verdict.text = std::move(*why);
  } else if (conn = open_raw(file, flags); !conn) {
    out.error = std::move(conn.error());
    return out;
  } else {
    verdict = light_check(*conn, kind);
  }
  if (conn && verdict.health == Health::Sound) {
    const std::string name = name_of(*conn);
    if (!thorough && was_checked(name)) {
      out.conn = std::move(*conn);
      return out;
    }
    verdict = full_check(*conn);
    if (verdict.health == Health::Sound) {
      mark_checked(name);
      out.conn = std::move(*conn);
      return out;
    }
  }
  if (verdict.health == Health::Unknown) {
    out.error = std::move(verdict.text);
    return out;
  }
  conn = std::unexpected(std::string());  // closes the damaged file before it moves
  auto aside = set_aside(file);
  if (!aside) {
    ZLOG_WARN("damaged {} database {} ({}) cannot be set aside: {}", kind.label, file.native(),
              verdict.text, aside.error());
    out.error = std::move(verdict.text);
    return out;
  }
  ZLOG_WARN("damaged {} database {} ({}) set aside as {}; a fresh one takes its place", kind.label,
            file.native(), verdict.text, aside->native());
  out.aside = std::move(*aside);
  if (!reopen) return out;
  auto fresh = open_raw(file, flags);
  if (!fresh) {
    out.error = std::move(fresh.error());
    return out;
  }
  mark_checked(name_of(*fresh));
  out.conn = std::move(*fresh);
  return out;
}

}  // namespace

void create_private_file(const fs::path& file) {
  const int fd =
      ::open(sqlite_name(file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

std::expected<Connection, std::string> open_store(const fs::path& file, const StoreKind& kind) {
  {
    auto conn = open_raw(file, kStoreOpenFlags);
    if (!conn) {
      if (!unusable_entry(file)) return conn;
    } else {
      const Verdict verdict = light_check(*conn, kind);
      if (verdict.health == Health::Unknown && !unusable_entry(file))
        return std::unexpected(verdict.text);
      if (verdict.health == Health::Sound && was_checked(name_of(*conn))) return conn;
    }
  }
  Decision d = decide(file, kind, kStoreOpenFlags, /*thorough=*/false, /*reopen=*/true);
  if (d.conn) return std::move(*d.conn);
  return std::unexpected(d.error.value_or("database unavailable"));
}

std::optional<fs::path> inspect_store(const fs::path& file, const StoreKind& kind, bool thorough) {
  if (!exists(file.native())) return std::nullopt;
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  return decide(file, kind, kFlags, thorough, /*reopen=*/false).aside;
}

std::vector<fs::path> damaged_copies(const fs::path& file) {
  std::vector<fs::path> out;
  const std::string prefix = file.filename().native() + ".damaged-";
  std::error_code ec;
  fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix)) continue;
    if (std::any_of(std::begin(kCompanions), std::end(kCompanions),
                    [&](std::string_view s) { return name.ends_with(s); }))
      continue;
    out.push_back(file.parent_path() / name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace detail {

void note_failure(sqlite3* db, int rc) noexcept {
  if (db == nullptr || !is_damage(rc)) return;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return;
  try {
    std::lock_guard lock(checked().mu);
    checked().names.erase(std::string(name));
  } catch (...) {
  }
}

void set_rename_hook(RenameHook hook) {
  std::lock_guard lock(decision_mu());
  rename_hook() = std::move(hook);
}

}  // namespace detail
}  // namespace zeph_core::db
