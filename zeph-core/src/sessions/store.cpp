/*
 * Keeps scan sessions in a SQLite table, one row per folder key. A save derives the summary from
 * the result, opens a connection, then upserts the row and prunes old ones in a single
 * transaction. Listing reads the summary columns alone, while loading one session also fetches the
 * stored texts and has the model code parse them. Statements refer to columns by number, so the
 * SQL constants and the index arguments in the functions must change together. Failures travel
 * back as text with a prefix naming the step.
 */
#include "sessions/store.h"

#include <utility>

#include "util/heap.h"

namespace zeph_core::sessions {
namespace {

// Runs on each open, so it has to do nothing when the table exists. A table already there with
// other constraints is left as it stands, so readers cannot count on NOT NULL.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS scan_sessions ( id TEXT PRIMARY KEY, folder TEXT NOT NULL, "
    "file_count INTEGER NOT NULL DEFAULT 0, group_count INTEGER NOT NULL DEFAULT 0, "
    "reclaimable_bytes INTEGER NOT NULL DEFAULT 0, skipped INTEGER NOT NULL DEFAULT 0, "
    "created_ts INTEGER NOT NULL, payload TEXT NOT NULL, keeps TEXT NOT NULL DEFAULT '[]', "
    "removed TEXT NOT NULL DEFAULT '[]' )";

// A folder's earlier row is replaced by a new one: its rowid, which orders saves of one second,
// is then the newest too.
constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO scan_sessions (id, folder, file_count, group_count, "
    "reclaimable_bytes, skipped, created_ts, payload, keeps, removed) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, '[]', '[]')";

// SQLite reads LIMIT -1 as no limit, and OFFSET skips the newest ?1 rows, so the rest are deleted.
// With 9 rows and ?1 = 8 just the oldest goes; with 8 or fewer nothing does. The rowid settles
// ties within one second.
constexpr std::string_view kPrune =
    "DELETE FROM scan_sessions WHERE id IN ( SELECT id FROM scan_sessions ORDER BY created_ts "
    "DESC, rowid DESC LIMIT -1 OFFSET ?1 )";

// Leaves out payload, keeps and removed, so a listing does not load whole scan results. Its order
// must match that of kPrune, or the list would disagree with what the prune treats as newest.
constexpr std::string_view kList =
    "SELECT id, folder, file_count, group_count, reclaimable_bytes, skipped, created_ts FROM "
    "scan_sessions ORDER BY created_ts DESC, rowid DESC";

// Without the id column the counts start at index 1 here, against 2 in kList.
constexpr std::string_view kRead =
    "SELECT folder, file_count, group_count, reclaimable_bytes, skipped, created_ts, payload, "
    "keeps, removed FROM scan_sessions WHERE id = ?1";

constexpr std::string_view kUpdateState =
    "UPDATE scan_sessions SET keeps = ?1, removed = ?2 WHERE id = ?3";
constexpr std::string_view kExists = "SELECT 1 FROM scan_sessions WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM scan_sessions WHERE id = ?1";

// Counts are stored with their bit pattern as signed 64-bit integers.
std::int64_t as_stored(std::uint64_t v) {
  // SQLite integers are signed 64-bit: 2^63 is stored as the smallest signed value and 2^64 - 1 as
  // -1, and as_count turns them back without loss. SQL that compares or sums these columns would
  // see the negative numbers.
  return static_cast<std::int64_t>(v);
}
std::uint64_t as_count(std::int64_t v) {
  return static_cast<std::uint64_t>(v);
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view message) {
  return std::unexpected(std::string(prefix) + std::string(message));
}

// Runs a statement of one text parameter to its end.
std::expected<void, std::string> run_with_id(db::Connection& conn, std::string_view sql,
                                             std::string_view id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (!st->bind(1, id) || !st->run()) return std::unexpected(st->error_message());
  return {};
}

// The five counts of a summary, read from consecutive columns starting at `first`.
std::expected<void, std::string> read_counts(const db::Statement& st, int first,
                                             ScanSessionMeta& meta) {
  // Must follow the column order shared by kList and kRead; the values all have the same type, so
  // a swap would go unnoticed by the compiler.
  std::uint64_t* counts[] = {&meta.file_count, &meta.group_count, &meta.reclaimable_bytes,
                             &meta.skipped};
  for (int i = 0; i < 4; ++i) {
    auto v = int64_column(st, first + i);
    if (!v) return std::unexpected(std::move(v.error()));
    *counts[i] = as_count(*v);
  }
  auto ts = int64_column(st, first + 4);
  if (!ts) return std::unexpected(std::move(ts.error()));
  meta.created_ts = *ts;
  return {};
}

std::expected<void, std::string> write_session(db::Connection& conn, const ScanSessionMeta& meta,
                                               std::string_view payload) {
  // Upsert and prune commit together, so a failed prune never leaves a row stored behind an
  // error. IMMEDIATE takes the write lock up front, waiting on the busy timeout.
  auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
  // Each early return below leaves without a commit, so the old rows, including the folder's
  // previous session, stay as they were.
  if (!tx) return fail("session write: ", tx.error());
  {
    auto st = conn.prepare(kUpsert);
    if (!st) return fail("session write: ", st.error());
    const bool bound =
        st->bind(1, std::string_view(meta.id)) && st->bind(2, std::string_view(meta.folder)) &&
        st->bind(3, as_stored(meta.file_count)) && st->bind(4, as_stored(meta.group_count)) &&
        st->bind(5, as_stored(meta.reclaimable_bytes)) && st->bind(6, as_stored(meta.skipped)) &&
        // The payload (tens of megabytes for a big library) stays in place until the
        // statement ends: bound without a copy.
        st->bind(7, meta.created_ts) && st->bind_static(8, payload);
    if (!bound || !st->run()) return fail("session write: ", st->error_message());
  }
  {
    auto st = conn.prepare(kPrune);
    if (!st) return fail("session prune: ", st.error());
    // The new row is ranked with the others: if 8 rows carry a later time, it is the one pruned.
    if (!st->bind(1, SESSIONS_KEPT) || !st->run())
      return fail("session prune: ", st->error_message());
  }
  if (auto done = tx->commit(); !done) return fail("session write: ", done.error());
  return {};
}

ScanSessionMeta summary_of(std::string_view folder, const model::ScanOutput& output,
                           const WallClock& clock) {
  ScanSessionMeta meta;
  // /p and /p/ give the same key, so a rescan under either spelling replaces the row; the folder
  // text itself is stored as given.
  meta.id = folder_key(folder);
  meta.folder = std::string(folder);
  meta.file_count = output.file_count;
  meta.group_count = output.group_count;
  for (const auto& g : output.groups) meta.reclaimable_bytes += g.reclaimable_bytes;
  meta.skipped = output.skipped;
  meta.created_ts = unix_seconds(clock);
  return meta;
}

}  // namespace

std::expected<db::Connection, std::string> open_sessions_table() {
  auto conn = open_sessions_db();
  if (!conn) return conn;
  if (auto made = conn->exec(kCreateTable); !made) return fail("sessions schema: ", made.error());
  return conn;
}

std::expected<ScanSessionMeta, std::string> save_scan_session(std::string_view folder,
                                                              const model::ScanOutput& output,
                                                              const WallClock& clock) {
  // The writer cannot fail, so "session payload: {}" never arises.
  return save_scan_session_payload(folder, output, model::serialize_scan_output(output), clock);
}

std::expected<ScanSessionMeta, std::string> save_scan_session_payload(
    std::string_view folder, const model::ScanOutput& output, std::string_view payload,
    const WallClock& clock) {
  // The summary comes from output, not from the payload text, which is stored unparsed, so the
  // caller must pass a matching pair. Taking the time here leaves out any wait for the lock.
  ScanSessionMeta meta = summary_of(folder, output, clock);
  auto conn = open_sessions_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto written = write_session(*conn, meta, payload); !written)
    return std::unexpected(std::move(written.error()));
  return meta;
}

std::expected<std::vector<ScanSessionMeta>, std::string> list_scan_session_rows() {
  auto conn = open_sessions_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto st = conn->prepare(kList);
  if (!st) return fail("session list: ", st.error());
  std::vector<ScanSessionMeta> rows;
  for (;;) {
    const db::StepResult step = st->step();
    if (step == db::StepResult::Done) break;
    if (step == db::StepResult::Error) return fail("session list: ", st->error_message());
    ScanSessionMeta meta;
    // One unreadable row fails the whole listing; the rows gathered so far are dropped.
    auto id = text_column(*st, 0);
    if (!id) return fail("session list: ", id.error());
    meta.id = std::string(*id);
    auto folder = text_column(*st, 1);
    if (!folder) return fail("session list: ", folder.error());
    meta.folder = std::string(*folder);
    if (auto counts = read_counts(*st, 2, meta); !counts)
      return fail("session list: ", counts.error());
    rows.push_back(std::move(meta));
  }
  return rows;
}

std::expected<std::optional<ScanSessionData>, std::string> read_scan_session(std::string_view id) {
  // A large scan's payload and records are tens of megabytes, read and then written again as
  // the reply.
  util::keep_large_buffers_in_heap();
  auto conn = open_sessions_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto st = conn->prepare(kRead);
  if (!st) return fail("session read: ", st.error());
  if (!st->bind(1, id)) return fail("session read: ", st->error_message());
  // As id is the primary key, one step finds the row or shows that there is none.
  switch (st->step()) {
    case db::StepResult::Done:
      return std::optional<ScanSessionData>();
    case db::StepResult::Error:
      return fail("session read: ", st->error_message());
    case db::StepResult::Row:
      break;
  }
  ScanSessionData data;
  // kRead does not select the id, so the one asked for is used.
  data.meta.id = std::string(id);
  auto folder = text_column(*st, 0);
  if (!folder) return fail("session read: ", folder.error());
  data.meta.folder = std::string(*folder);
  if (auto counts = read_counts(*st, 1, data.meta); !counts)
    return fail("session read: ", counts.error());
  // The three views point into the statement's current row, so they must be parsed before it steps
  // again or is destroyed.
  auto payload = text_column(*st, 6);
  if (!payload) return fail("session read: ", payload.error());
  auto keeps = text_column(*st, 7);
  if (!keeps) return fail("session read: ", keeps.error());
  auto removed = text_column(*st, 8);
  if (!removed) return fail("session read: ", removed.error());

  auto stored = model::read_stored_session(*payload, *keeps, *removed);
  // This error already carries its own prefix, so none is added.
  if (!stored) return std::unexpected(std::move(stored.error()));
  data.output = std::move(stored->output);
  data.keeps = std::move(stored->keeps);
  data.removed = std::move(stored->removed);
  return std::optional<ScanSessionData>(std::move(data));
}

std::expected<void, std::string> update_session_state(
    std::string_view id, const std::vector<std::vector<std::uint64_t>>& keeps,
    const std::vector<std::string>& removed) {
  // The writer cannot fail, so "session keeps: {}" and "session removed: {}" never arise.
  const std::string keeps_text = json::to_json(keeps);
  const std::string removed_text = json::to_json(removed);
  auto conn = open_sessions_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto st = conn->prepare(kUpdateState);
  if (!st) return fail("session state: ", st.error());
  // The id is parameter 3 in kUpdateState, after the two lists. An UPDATE that matches no row
  // still succeeds, so no error tells the caller that the id was unknown.
  if (!st->bind(1, std::string_view(keeps_text)) || !st->bind(2, std::string_view(removed_text)) ||
      !st->bind(3, id) || !st->run())
    return fail("session state: ", st->error_message());
  return {};
}

bool session_exists(std::string_view folder) {
  auto conn = open_sessions_table();
  if (!conn) return false;
  auto st = conn->prepare(kExists);
  if (!st) return false;
  // Bound through a view, so the key needs a named string that lives until the step.
  const std::string key = folder_key(folder);
  if (!st->bind(1, std::string_view(key))) return false;
  return st->step() == db::StepResult::Row;
}

std::expected<void, std::string> delete_scan_session_row(std::string_view id) {
  auto conn = open_sessions_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto done = run_with_id(*conn, kDelete, id); !done)
    return fail("session delete: ", done.error());
  return {};
}

}  // namespace zeph_core::sessions
