// The sessions database `sessions.db` in the data directory, shared by the scan-session store
// and the keep-decision memory, and the folder key both of them file their rows under.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "db/store.h"

namespace zeph_core::sessions {

// The wall clock; tests hand in a fixed one. An empty clock reads the system's.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Whole seconds since the Unix epoch of the clock's time; 0 before the epoch.
std::int64_t unix_seconds(const WallClock& clock);

// The data directory joined with "sessions.db".
std::filesystem::path sessions_db_path();

// A new connection to the file, its folder created when missing; waits up to 5 s on a lock.
// A damaged or newer file is set aside first and a fresh one made (db/store.h).
// Errors: "sessions dir: {}", "sessions db: {}".
std::expected<db::Connection, std::string> open_sessions_db();

// The sessions database as a store of ours: its label and the newest schema version.
const db::StoreKind& sessions_store_kind();

// 16 lower-case hex digits: the start of the BLAKE3 digest of the folder's path key.
std::string folder_key(std::string_view folder);

// Column readers that refuse NULL and values of another storage class.
std::expected<std::string_view, std::string> text_column(const db::Statement& st, int index);
std::expected<std::int64_t, std::string> int64_column(const db::Statement& st, int index);

}  // namespace zeph_core::sessions
