// Remembered keep choices per scanned folder and photo path, in `keep_decisions` of
// sessions.db. A choice is handed back only while the file keeps the size stored with it.
// Every call that reaches the database opens and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "model/replies.h"
#include "sessions/sessions_db.h"

namespace zeph_core::keep_memory {

// One photo of a folder's scan whose remembered choice is asked for.
struct KeepLookup {
  std::string path;
  std::int64_t size = 0;
};

struct KeepDecision {
  std::string path;
  std::int64_t size = 0;
  bool keep = false;
};

using model::KeepDecisionHit;

// Paths asked for per statement.
inline constexpr std::size_t kLookupChunk = 500;

// A connection on which the table exists. Errors: those of open_sessions_db,
// "keep memory schema: {}".
std::expected<db::Connection, std::string> open_keep_table();

// The remembered choices of the requested paths whose stored size still matches: chunk after
// chunk in request order. An empty request opens nothing. Error: "keep memory read: {}".
std::expected<std::vector<KeepDecisionHit>, std::string> read_keep_decisions(
    std::string_view folder, const std::vector<KeepLookup>& requests);

// Stores every decision or none; an empty list opens nothing. Errors: "keep memory tx: {}",
// "keep memory write: {}", "keep memory commit: {}".
std::expected<void, std::string> write_keep_decisions(std::string_view folder,
                                                      const std::vector<KeepDecision>& decisions,
                                                      const sessions::WallClock& clock = {});

// Removes the folder's choices; the number of rows removed. Error: "keep memory forget: {}".
std::expected<std::uint64_t, std::string> delete_keep_decisions(std::string_view folder);

// Path to size; a path given twice keeps its later size.
std::unordered_map<std::string, std::int64_t> index_sizes_by_path(
    const std::vector<KeepLookup>& requests);

}  // namespace zeph_core::keep_memory
