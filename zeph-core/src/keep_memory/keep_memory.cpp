/*
 * Remembers keep choices in the SQLite table keep_decisions, one row per folder key and path.
 * Reading, writing and deleting each turn the folder into a key with sessions::folder_key and work
 * on a connection from open_keep_table, which creates the table on demand. A read fetches paths
 * chunk by chunk and compares stored sizes with an index built over the whole request, while a
 * write puts its list into one transaction. Failures come back as text prefixed with the step that
 * failed; an error from opening is passed on as it came.
 */
#include "keep_memory/keep_memory.h"

#include <algorithm>
#include <span>
#include <utility>

#include "log/facade.h"

namespace zeph_core::keep_memory {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::keep_memory";

// The primary key is more than an index: ON CONFLICT(folder_key, path) in kUpsert needs a matching
// unique constraint, and SQLite refuses to prepare the upsert without one.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS keep_decisions ( folder_key TEXT NOT NULL, path TEXT NOT NULL, "
    "size INTEGER NOT NULL, keep INTEGER NOT NULL, ts INTEGER NOT NULL, "
    "PRIMARY KEY (folder_key, path) )";

// A repeated folder and path overwrites the row in place, so one list naming a path twice ends
// with its last entry.
constexpr std::string_view kUpsert =
    "INSERT INTO keep_decisions(folder_key, path, size, keep, ts)\n"
    "    VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "    ON CONFLICT(folder_key, path) DO UPDATE SET\n"
    "        size = excluded.size,\n"
    "        keep = excluded.keep,\n"
    "        ts = excluded.ts";

constexpr std::string_view kForget = "DELETE FROM keep_decisions WHERE folder_key = ?1";

std::unexpected<std::string> fail(std::string_view prefix, std::string_view message) {
  return std::unexpected(std::string(prefix) + std::string(message));
}

// For 3 paths the text ends in "path IN (?,?,?)". Parameter 1 is the folder key, so the path at
// index i is bound at i + 2. The text depends on the count alone, which lets equal chunks share a
// cached statement.
std::string lookup_sql(std::size_t paths) {
  std::string sql =
      "SELECT path, size, keep FROM keep_decisions WHERE folder_key = ? AND path IN (";
  for (std::size_t i = 0; i < paths; ++i) {
    if (i > 0) sql += ',';
    sql += '?';
  }
  sql += ')';
  return sql;
}

// Appends the hits of one chunk of requests.
std::expected<void, std::string> read_chunk(
    db::Connection& conn, std::string_view key, std::span<const KeepLookup> chunk,
    const std::unordered_map<std::string, std::int64_t>& sizes,
    std::vector<KeepDecisionHit>& hits) {
  // Every chunk but the last has the same length, so one compiled statement serves them.
  auto st = conn.cached(lookup_sql(chunk.size()));
  if (!st) return std::unexpected(std::move(st.error()));
  if (!(*st)->bind(1, key)) return std::unexpected((*st)->error_message());
  for (std::size_t i = 0; i < chunk.size(); ++i)
    if (!(*st)->bind(static_cast<int>(i) + 2, std::string_view(chunk[i].path)))
      return std::unexpected((*st)->error_message());
  // The query has no ORDER BY, so hits within one chunk come in whatever order SQLite yields them.
  for (;;) {
    const db::StepResult step = (*st)->step();
    if (step == db::StepResult::Done) return {};
    if (step == db::StepResult::Error) return std::unexpected((*st)->error_message());
    auto path = sessions::text_column(**st, 0);
    if (!path) return std::unexpected(std::move(path.error()));
    auto size = sessions::int64_column(**st, 1);
    if (!size) return std::unexpected(std::move(size.error()));
    auto keep = sessions::int64_column(**st, 2);
    if (!keep) return std::unexpected(std::move(keep.error()));
    // The index spans all chunks: a path asked for with size 10 in one chunk and 11 in a later one
    // is checked against 11 both times.
    auto wanted = sizes.find(std::string(*path));
    if (wanted == sizes.end()) continue;
    // A drifted row is only left out of the answer; it stays in the table until a new decision
    // overwrites it or the folder is forgotten.
    if (wanted->second == *size) {
      hits.push_back({std::string(*path), *keep != 0});
    } else {
      ZLOG_INFO("keep memory: size drift for {}, dropping stale decision", *path);
    }
  }
}

}  // namespace

std::expected<db::Connection, std::string> open_keep_table() {
  auto conn = sessions::open_sessions_db();
  if (!conn) return conn;
  // IF NOT EXISTS leaves a table of another shape as it is, so such a mismatch surfaces later,
  // when a statement is prepared.
  if (auto made = conn->exec(kCreateTable); !made)
    return fail("keep memory schema: ", made.error());
  return conn;
}

std::unordered_map<std::string, std::int64_t> index_sizes_by_path(
    const std::vector<KeepLookup>& requests) {
  std::unordered_map<std::string, std::int64_t> sizes;
  sizes.reserve(requests.size());
  for (const auto& r : requests) sizes.insert_or_assign(r.path, r.size);
  return sizes;
}

std::expected<std::vector<KeepDecisionHit>, std::string> read_keep_decisions(
    std::string_view folder, const std::vector<KeepLookup>& requests) {
  if (requests.empty()) return std::vector<KeepDecisionHit>{};
  auto conn = open_keep_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  const std::string key = sessions::folder_key(folder);
  const auto sizes = index_sizes_by_path(requests);
  std::vector<KeepDecisionHit> hits;
  const std::span<const KeepLookup> all(requests);
  // With 1200 requests the chunks start at 0, 500 and 1000 and hold 500, 500 and 200 paths. A path
  // repeated in two chunks gives two hits, but repeated within one chunk it gives one, since IN
  // matches a row once.
  for (std::size_t start = 0; start < all.size(); start += kLookupChunk) {
    const auto chunk = all.subspan(start, std::min(kLookupChunk, all.size() - start));
    if (auto read = read_chunk(*conn, key, chunk, sizes, hits); !read)
      return fail("keep memory read: ", read.error());
  }
  return hits;
}

std::expected<void, std::string> write_keep_decisions(std::string_view folder,
                                                      const std::vector<KeepDecision>& decisions,
                                                      const sessions::WallClock& clock) {
  if (decisions.empty()) return {};
  auto conn = open_keep_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  const std::string key = sessions::folder_key(folder);
  // Read once, so all rows of the call carry the same time.
  const std::int64_t ts = sessions::unix_seconds(clock);

  // Dropping the transaction without a commit rolls every row of the call back.
  auto tx = db::Transaction::begin(*conn, "BEGIN DEFERRED");
  // A deferred BEGIN takes no write lock, so a database locked by another writer fails at the
  // first upsert, under the write prefix.
  if (!tx) return fail("keep memory tx: ", tx.error());
  {
    // The statement lives in its own block so that it is gone before the commit.
    auto st = conn->prepare(kUpsert);
    if (!st) return fail("keep memory write: ", st.error());
    for (const auto& d : decisions) {
      // The chain stops at the first failing bind or run, so error_message describes that step.
      const bool ok = st->bind(1, std::string_view(key)) && st->bind(2, std::string_view(d.path)) &&
                      st->bind(3, d.size) && st->bind(4, std::int64_t{d.keep ? 1 : 0}) &&
                      st->bind(5, ts) && st->run();
      if (!ok) return fail("keep memory write: ", st->error_message());
      // SQLite rejects new bindings on a statement that was stepped and not reset.
      st->reset();
    }
  }
  if (auto done = tx->commit(); !done) return fail("keep memory commit: ", done.error());
  ZLOG_INFO("keep memory: wrote {} decisions", decisions.size());
  return {};
}

std::expected<std::uint64_t, std::string> delete_keep_decisions(std::string_view folder) {
  auto conn = open_keep_table();
  if (!conn) return std::unexpected(std::move(conn.error()));
  const std::string key = sessions::folder_key(folder);
  auto st = conn->prepare(kForget);
  if (!st) return fail("keep memory forget: ", st.error());
  if (!st->bind(1, std::string_view(key)) || !st->run())
    return fail("keep memory forget: ", st->error_message());
  // SQLite reports the count of the latest finished change on this connection, so it is read
  // before anything else runs there; it is 0 when the folder had no rows.
  const auto removed = static_cast<std::uint64_t>(sqlite3_changes64(conn->handle()));
  ZLOG_INFO("keep memory: forgot {} decisions", removed);
  return removed;
}

}  // namespace zeph_core::keep_memory
