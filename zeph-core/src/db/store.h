// Our own database files (the hash cache, the sessions database, the results database):
// each opens with a check that it is a readable database of this program. A file that is
// not a database, is corrupt or carries a newer schema version is renamed aside (never
// deleted: what it held may still be recovered from it) and a fresh one takes its place, so
// one bad sector or a half-synced copy cannot break the store for good.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace zeph_core::db {

struct StoreKind {
  std::string_view label;       // names the store in log lines ("hash cache")
  std::int64_t newest_version;  // the highest "user_version" this program writes
};

// Read-write, create, URI names, no internal mutex.
inline constexpr int kStoreOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kStoreBusyTimeoutMs = 5000;

// Opens `file` (created empty and private to the user when missing; its folder must exist)
// waiting up to 5 s on a lock. Every open reads the schema and the schema version; the first
// open of a file in this process, and the next one after a corruption error was met on it,
// also runs SQLite's quick_check. A damaged file is set aside with its "-wal", "-shm" and
// "-journal" files as "<name>.damaged-YYYYMMDD-HHMMSS" (UTC), a WARN names both, and a fresh
// file is opened. So is whatever holds the name that no open could use: a folder, or a file of
// this user's they may neither read nor write. Other failures (busy, a folder that cannot be
// written, I/O) are the database's error text; a file that cannot be set aside answers the
// reason it is damaged.
std::expected<Connection, std::string> open_store(const std::filesystem::path& file,
                                                  const StoreKind& kind);

// The same check of an existing file, creating nothing; `thorough` runs quick_check even
// when this process checked the file before. The name the file was set aside as, if it was.
std::optional<std::filesystem::path> inspect_store(const std::filesystem::path& file,
                                                   const StoreKind& kind, bool thorough);

// The copies of `file` set aside as damaged ("<name>.damaged-…" beside it, without their
// "-wal", "-shm" and "-journal" companions), in name order.
std::vector<std::filesystem::path> damaged_copies(const std::filesystem::path& file);

// Creates the file empty with mode 0600 when nothing is there yet (SQLite then gives its
// side files the same mode); an existing file is left alone.
void create_private_file(const std::filesystem::path& file);

namespace detail {
// Called with the result code of every failed statement: a corruption error makes the next
// open of that file check it thoroughly again.
void note_failure(sqlite3* db, int rc) noexcept;

// For tests: runs before each rename that sets a damaged file aside (or puts it back), with
// its source and target; an errno value it returns fails that rename as the system would
// have, 0 lets it go on. Empty: none.
using RenameHook = std::function<int(const std::string& from, const std::string& to)>;
void set_rename_hook(RenameHook hook);
}  // namespace detail

}  // namespace zeph_core::db
