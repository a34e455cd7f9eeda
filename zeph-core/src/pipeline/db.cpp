#include "pipeline/db.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "db/store.h"
#include "files/atomic_write.h"
#include "log/facade.h"
#include "util/heap.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::db";

// The newest "user_version" this program writes (none so far); a later one is set aside
// like a damaged file.
constexpr std::int64_t kResultsSchemaVersion = 0;
constexpr db::StoreKind kStoreKind{"results", kResultsSchemaVersion};

// A new file gets 16 KiB pages (an existing one keeps its own): a scan's write then moves a
// quarter of the pages, each one read or written by its own system call.
constexpr const char* kSchema =
    "PRAGMA page_size = 16384;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS clusters ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "algo TEXT NOT NULL,"
    "photo_count INTEGER NOT NULL,"
    "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE TABLE IF NOT EXISTS photos ("
    "path TEXT PRIMARY KEY,"
    "size INTEGER,"
    "captured_at TEXT,"
    "iso INTEGER,"
    "shutter REAL,"
    "fnumber REAL,"
    "width INTEGER,"
    "height INTEGER,"
    "blake3 TEXT,"
    "cluster_id INTEGER,"
    "algo TEXT,"
    "tech_score REAL,"
    "aesthetic_score REAL,"
    "composite_score REAL,"
    "recommended INTEGER NOT NULL DEFAULT 0,"
    "user_override INTEGER,"
    "scanned_at TEXT NOT NULL DEFAULT (datetime('now')),"
    "FOREIGN KEY(cluster_id) REFERENCES clusters(id));"
    "CREATE TABLE IF NOT EXISTS user_pref ("
    "key TEXT PRIMARY KEY,"
    "value REAL NOT NULL,"
    "n INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS idx_photos_cluster ON photos(cluster_id);"
    "CREATE INDEX IF NOT EXISTS idx_photos_blake3  ON photos(blake3);";

// The new id is read from the connection: a RETURNING clause would buffer every result row
// in a temporary table of its own, which made up most of the cost of each cluster row.
constexpr std::string_view kInsertCluster =
    "INSERT INTO clusters(algo, photo_count) VALUES (?1, ?2)";
constexpr std::string_view kRecordCluster = "INSERT INTO _cur_clusters(id) VALUES (?1)";
// The user's keep choice (user_override) is deliberately absent from both update lists.
// A rescan mostly finds a row whose content hash is unchanged: its update leaves blake3 out,
// so SQLite does not rewrite that row's entry in idx_photos_blake3. A row whose hash did
// change is left alone here (the WHERE fails) and gets kUpdatePhoto.
constexpr std::string_view kUpsertPhoto =
    "INSERT INTO photos(path, size, captured_at, iso, shutter, fnumber, width, height, blake3, "
    "cluster_id, algo, tech_score, aesthetic_score, composite_score, recommended) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(path) DO UPDATE SET size = excluded.size, captured_at = excluded.captured_at, "
    "iso = excluded.iso, shutter = excluded.shutter, fnumber = excluded.fnumber, "
    "width = excluded.width, height = excluded.height, "
    "cluster_id = excluded.cluster_id, algo = excluded.algo, tech_score = excluded.tech_score, "
    "aesthetic_score = excluded.aesthetic_score, composite_score = excluded.composite_score, "
    "recommended = excluded.recommended, scanned_at = datetime('now') "
    "WHERE photos.blake3 IS excluded.blake3";
// A rescan's usual row: in place, same content hash. As the upsert's update, but without the
// failed insert before it.
constexpr std::string_view kUpdateSameHash =
    "UPDATE photos SET size = ?2, captured_at = ?3, iso = ?4, shutter = ?5, fnumber = ?6, "
    "width = ?7, height = ?8, cluster_id = ?10, algo = ?11, tech_score = ?12, "
    "aesthetic_score = ?13, composite_score = ?14, recommended = ?15, "
    "scanned_at = datetime('now') WHERE path = ?1 AND blake3 IS ?9";
constexpr std::string_view kUpdatePhoto =
    "UPDATE photos SET size = ?2, captured_at = ?3, iso = ?4, shutter = ?5, fnumber = ?6, "
    "width = ?7, height = ?8, blake3 = ?9, cluster_id = ?10, algo = ?11, tech_score = ?12, "
    "aesthetic_score = ?13, composite_score = ?14, recommended = ?15, "
    "scanned_at = datetime('now') WHERE path = ?1";
constexpr const char* kDetachStale =
    "UPDATE photos SET cluster_id = NULL, algo = NULL "
    "WHERE cluster_id IS NOT NULL AND cluster_id NOT IN (SELECT id FROM _cur_clusters)";
constexpr const char* kPruneStale =
    "DELETE FROM clusters WHERE id NOT IN (SELECT id FROM _cur_clusters)";

struct Membership {
  std::int64_t cluster_id;
  const std::string* algo;
};

// Texts are bound in place: the photos and groups outlive every row of the write.
bool bind_opt(db::Statement& st, int i, const std::optional<std::string>& v) {
  return v ? st.bind_static(i, *v) : st.bind_null(i);
}
bool bind_opt(db::Statement& st, int i, const std::optional<std::uint32_t>& v) {
  return v ? st.bind(i, static_cast<std::int64_t>(*v)) : st.bind_null(i);
}
bool bind_opt(db::Statement& st, int i, const std::optional<double>& v) {
  return v ? st.bind(i, *v) : st.bind_null(i);
}
bool bind_opt(db::Statement& st, int i, const std::optional<float>& v) {
  return v ? st.bind(i, static_cast<double>(*v)) : st.bind_null(i);
}

bool bind_photo(db::Statement& st, const model::PhotoFile& p, const Membership* m) {
  return st.bind_static(1, p.path) && st.bind(2, static_cast<std::int64_t>(p.size)) &&
         bind_opt(st, 3, p.captured_at) && bind_opt(st, 4, p.iso) &&
         bind_opt(st, 5, p.shutter_secs) && bind_opt(st, 6, p.fnumber) &&
         bind_opt(st, 7, p.width) && bind_opt(st, 8, p.height) && bind_opt(st, 9, p.blake3) &&
         (m != nullptr ? st.bind(10, m->cluster_id) : st.bind_null(10)) &&
         (m != nullptr ? st.bind_static(11, *m->algo) : st.bind_null(11)) &&
         bind_opt(st, 12, p.tech_score) && bind_opt(st, 13, p.aesthetic_score) &&
         bind_opt(st, 14, p.composite_score) &&
         st.bind(15, static_cast<std::int64_t>(p.recommended ? 1 : 0));
}

std::unexpected<std::string> fail(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}: {}", what, error));
}

// Steps 3 to 8 of the write; the caller owns the transaction and rolls back on an error.
std::expected<void, std::string> write_rows(db::Connection& conn,
                                            std::span<const model::PhotoFile> photos,
                                            std::span<const model::SimilarityGroup> groups) {
  if (auto r = conn.exec("CREATE TEMP TABLE IF NOT EXISTS _cur_clusters(id INTEGER PRIMARY KEY);"
                         "DELETE FROM _cur_clusters;");
      !r)
    return fail("failed to prepare cluster set", r.error());

  std::unordered_map<std::string_view, Membership> members;
  members.reserve(photos.size());
  // One compiled statement per table for the whole write, reset after every row.
  auto insert = conn.cached(kInsertCluster);
  if (!insert) return fail("failed to write clusters", insert.error());
  auto record = conn.cached(kRecordCluster);
  auto& ins = **insert;
  for (const auto& group : groups) {
    if (!ins.bind_static(1, group.algo) ||
        !ins.bind(2, static_cast<std::int64_t>(group.photos.size())) || !ins.run())
      return fail("failed to write clusters", ins.error_message());
    const std::int64_t id = conn.last_insert_rowid();
    ins.reset();

    if (!record)
      return std::unexpected(fmt::format("failed to record cluster {}: {}", id, record.error()));
    if (!(*record)->bind(1, id) || !(*record)->run())
      return std::unexpected(
          fmt::format("failed to record cluster {}: {}", id, (*record)->error_message()));
    (*record)->reset();
    // A path in several groups keeps the last of them.
    for (const auto& p : group.photos)
      members.insert_or_assign(p.path, Membership{id, &group.algo});
  }

  // Into a database that already holds photos, most rows of a scan are rescans: the plain
  // update goes first. Into an empty one, every row is new.
  bool update_first = false;
  if (auto any = conn.cached("SELECT EXISTS (SELECT 1 FROM photos)");
      any && (*any)->step() == db::StepResult::Row)
    update_first = (*any)->column_int64(0) != 0;
  auto same_hash = conn.cached(kUpdateSameHash);
  auto upsert = conn.cached(kUpsertPhoto);
  auto update = conn.cached(kUpdatePhoto);
  for (auto* st : {&same_hash, &upsert, &update})
    if (!*st) return std::unexpected(st->error());
  // In order; each further statement runs when the one before changed no row (absent, or in
  // place with another content hash).
  db::Statement* steps[] = {update_first ? &**same_hash : nullptr, &**upsert, &**update};
  for (const auto& photo : photos) {
    auto it = members.find(photo.path);
    const Membership* m = it == members.end() ? nullptr : &it->second;
    for (db::Statement* st : steps) {
      if (st == nullptr) continue;
      if (!bind_photo(*st, photo, m) || !st->run())
        return fail("failed to write photos", st->error_message());  // its handle resets it
      st->reset();
      if (sqlite3_changes(conn.handle()) != 0) break;
    }
  }

  if (auto r = conn.exec(kDetachStale); !r)
    return fail("failed to detach stale clusters", r.error());
  if (auto r = conn.exec(kPruneStale); !r) return fail("failed to prune stale clusters", r.error());
  if (auto r = conn.exec("DELETE FROM _cur_clusters"); !r)
    return fail("failed to reset cluster set", r.error());
  return {};
}

}  // namespace

const db::StoreKind& results_store_kind() {
  return kStoreKind;
}

std::expected<db::Connection, std::string> open_pipeline_db(const std::filesystem::path& path) {
  // Private to the user, like the rest of the data folder; a failure shows in the open.
  (void)files::create_private_dirs(path.parent_path());
  auto conn = db::open_store(path, kStoreKind);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = conn->exec(kSchema); !r) return std::unexpected(std::move(r.error()));
  return std::move(*conn);
}

std::expected<void, std::string> write_pipeline_results(
    const std::filesystem::path& path, std::span<const model::PhotoFile> photos,
    std::span<const model::SimilarityGroup> groups) {
  util::keep_large_buffers_in_heap();  // every statement frees at the top of the heap
  auto conn = open_pipeline_db(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  {
    auto tx = db::Transaction::begin(*conn, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = write_rows(*conn, photos, groups); !r) return r;  // tx rolls back
    if (auto r = tx->commit(); !r) return r;
  }
  ZLOG_INFO("pipeline.stage5: wrote {} photos / {} clusters → {}", photos.size(), groups.size(),
            path.native());
  return {};
}

}  // namespace zeph_core::pipeline
