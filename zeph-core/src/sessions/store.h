// The scan history: one row per scanned folder in `scan_sessions` of sessions.db, holding the
// scan's summary, its whole result and the review state the page saves. Only the newest
// SESSIONS_KEPT rows remain. Every call opens and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "model/replies.h"
#include "model/scan_output.h"
#include "sessions/sessions_db.h"

namespace zeph_core::sessions {

using model::ScanSessionData;
using model::ScanSessionMeta;

inline constexpr std::int64_t SESSIONS_KEPT = 8;

// A connection on which the table exists. Errors: those of open_sessions_db,
// "sessions schema: {}".
std::expected<db::Connection, std::string> open_sessions_table();

// Stores the result under the folder's key, replacing an earlier row of the folder and
// clearing its review state, then prunes to the newest SESSIONS_KEPT rows. A result without
// groups is stored too: it is the folder's newest scan, and an older one would be reopened in
// its place. Returns the summary. Errors: "session payload: {}", those of
// open_sessions_table, "session write: {}", "session prune: {}".
std::expected<ScanSessionMeta, std::string> save_scan_session(std::string_view folder,
                                                              const model::ScanOutput& output,
                                                              const WallClock& clock = {});
// The same with the result's JSON text already made (serialize_scan_output of `output`), so a
// caller that also sends that text elsewhere writes it only once.
std::expected<ScanSessionMeta, std::string> save_scan_session_payload(
    std::string_view folder, const model::ScanOutput& output, std::string_view payload,
    const WallClock& clock = {});

// Newest first (created_ts, then insertion). Errors: "session list: {}" and the opener's.
std::expected<std::vector<ScanSessionMeta>, std::string> list_scan_session_rows();

// Nothing when no row has the id. Damaged review state loads as empty lists. Errors:
// "session read: {}", "session payload parse: {}" and the opener's.
std::expected<std::optional<ScanSessionData>, std::string> read_scan_session(std::string_view id);

// Replaces the review state; an unknown id changes nothing. Errors: "session keeps: {}",
// "session removed: {}", "session state: {}" and the opener's.
std::expected<void, std::string> update_session_state(
    std::string_view id, const std::vector<std::vector<std::uint64_t>>& keeps,
    const std::vector<std::string>& removed);

// Whether the folder has a stored session; false on any error.
bool session_exists(std::string_view folder);

// An unknown id is no error. Errors: "session delete: {}" and the opener's.
std::expected<void, std::string> delete_scan_session_row(std::string_view id);

}  // namespace zeph_core::sessions
