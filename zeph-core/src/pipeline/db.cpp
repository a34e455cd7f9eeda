#include "pipeline/db.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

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
constexpr std::string_view kStoredClusters = "SELECT id, algo, photo_count FROM clusters";
// Columns 2 to 15 in the order of the write's parameters 2 to 15.
constexpr std::string_view kStoredPhotos =
    "SELECT rowid, path, size, captured_at, iso, shutter, fnumber, width, height, blake3, "
    "cluster_id, algo, tech_score, aesthetic_score, composite_score, recommended FROM photos";
constexpr std::string_view kInsertPhoto =
    "INSERT INTO photos(path, size, captured_at, iso, shutter, fnumber, width, height, blake3, "
    "cluster_id, algo, tech_score, aesthetic_score, composite_score, recommended) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// The user's keep choice (user_override) is deliberately absent from every update. Each
// update names only the columns that may have changed: SQLite rewrites an index entry of a
// row whenever its column is set, changed or not.
constexpr std::string_view kUpdatePhoto =
    "UPDATE photos SET size = ?2, captured_at = ?3, iso = ?4, shutter = ?5, fnumber = ?6, "
    "width = ?7, height = ?8, blake3 = ?9, cluster_id = ?10, algo = ?11, tech_score = ?12, "
    "aesthetic_score = ?13, composite_score = ?14, recommended = ?15, "
    "scanned_at = datetime('now') WHERE path = ?1";
constexpr std::string_view kUpdateSameHash =
    "UPDATE photos SET size = ?2, captured_at = ?3, iso = ?4, shutter = ?5, fnumber = ?6, "
    "width = ?7, height = ?8, cluster_id = ?10, algo = ?11, tech_score = ?12, "
    "aesthetic_score = ?13, composite_score = ?14, recommended = ?15, "
    "scanned_at = datetime('now') WHERE path = ?1";
constexpr std::string_view kUpdateSameGroup =
    "UPDATE photos SET size = ?2, captured_at = ?3, iso = ?4, shutter = ?5, fnumber = ?6, "
    "width = ?7, height = ?8, tech_score = ?12, aesthetic_score = ?13, composite_score = ?14, "
    "recommended = ?15, scanned_at = datetime('now') WHERE path = ?1";
constexpr std::string_view kDetachRow =
    "UPDATE photos SET cluster_id = NULL, algo = NULL WHERE rowid = ?1";
constexpr std::string_view kPruneCluster = "DELETE FROM clusters WHERE id = ?1";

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

// Whether a stored column holds what binding the value would store (SQLite stores a NaN as
// NULL and may hand back an integral REAL as an integer).
bool stored_as(const db::Statement& st, int col, std::optional<std::int64_t> v) {
  if (!v) return st.column_type(col) == SQLITE_NULL;
  return st.column_type(col) == SQLITE_INTEGER && st.column_int64(col) == *v;
}
bool stored_as(const db::Statement& st, int col, std::optional<double> v) {
  if (!v || std::isnan(*v)) return st.column_type(col) == SQLITE_NULL;
  const int type = st.column_type(col);
  return (type == SQLITE_FLOAT || type == SQLITE_INTEGER) && st.column_double(col) == *v;
}
bool stored_as(const db::Statement& st, int col, const std::optional<std::string>& v) {
  if (!v) return st.column_type(col) == SQLITE_NULL;
  return st.column_type(col) == SQLITE_TEXT && st.column_text(col) == *v;
}
template <typename T>
std::optional<std::int64_t> wide(const std::optional<T>& v) {
  return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
}
template <typename T>
std::optional<double> real(const std::optional<T>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// Every column but cluster_id and algo, of a row of kStoredPhotos, against the scan's photo.
bool same_fields(const db::Statement& st, const model::PhotoFile& p) {
  return stored_as(st, 2, std::optional<std::int64_t>(static_cast<std::int64_t>(p.size))) &&
         stored_as(st, 3, p.captured_at) && stored_as(st, 4, wide(p.iso)) &&
         stored_as(st, 5, p.shutter_secs) && stored_as(st, 6, p.fnumber) &&
         stored_as(st, 7, wide(p.width)) && stored_as(st, 8, wide(p.height)) &&
         stored_as(st, 9, p.blake3) && stored_as(st, 12, real(p.tech_score)) &&
         stored_as(st, 13, real(p.aesthetic_score)) && stored_as(st, 14, real(p.composite_score)) &&
         stored_as(st, 15, std::optional<std::int64_t>(p.recommended ? 1 : 0));
}

std::unexpected<std::string> fail(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}: {}", what, error));
}

// What the database holds for one photo of the scan.
struct StoredPhoto {
  bool exists = false;
  bool same_fields = false;  // every column but cluster_id and algo
  bool same_hash = false;
  bool same_algo = false;  // algo as the photo's new group (or none) has it
  std::optional<std::int64_t> cluster;
};

struct StoredCluster {
  std::string algo;
  std::int64_t photo_count = 0;
  std::size_t members = 0;  // rows of this scan that point to it
  bool outside = false;     // a row of an earlier scan points to it
  bool kept = false;
};

// The scan as the rows will hold it: per photo its group (the last group naming its path)
// and whether it is the last photo of its path; per group its photos in this scan.
struct ScanShape {
  std::unordered_map<std::string_view, std::size_t> index;  // path → its last photo
  std::vector<bool> last;                                   // per photo: the last of its path
  std::vector<std::ptrdiff_t> group_of;                     // per photo; -1 for none
  std::vector<std::size_t> members;                         // per group
  std::vector<std::ptrdiff_t> first_member;                 // per group; -1 for none
};

ScanShape shape_of(std::span<const model::PhotoFile> photos,
                   std::span<const model::SimilarityGroup> groups) {
  ScanShape shape;
  shape.index.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) shape.index.insert_or_assign(photos[i].path, i);
  shape.last.assign(photos.size(), false);
  for (const auto& [path, i] : shape.index) shape.last[i] = true;
  shape.group_of.assign(photos.size(), -1);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto& p : groups[g].photos)
      if (auto it = shape.index.find(p.path); it != shape.index.end())
        shape.group_of[it->second] = static_cast<std::ptrdiff_t>(g);
  shape.members.assign(groups.size(), 0);
  shape.first_member.assign(groups.size(), -1);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto g = shape.group_of[i];
    if (g < 0 || !shape.last[i]) continue;
    if (shape.members[g]++ == 0) shape.first_member[g] = static_cast<std::ptrdiff_t>(i);
  }
  return shape;
}

// Steps 3 to 8 of the write; the caller owns the transaction and rolls back on an error.
// An unchanged group keeps its cluster row and id, and only rows whose content changed are
// written: a rescan of an unchanged folder reads the database and writes nothing.
std::expected<void, std::string> write_rows(db::Connection& conn,
                                            std::span<const model::PhotoFile> photos,
                                            std::span<const model::SimilarityGroup> groups) {
  const ScanShape shape = shape_of(photos, groups);
  const auto new_algo = [&](std::size_t i) -> const std::string* {
    const auto g = shape.group_of[i];
    return g < 0 ? nullptr : &groups[g].algo;
  };

  // What the earlier writes left.
  std::unordered_map<std::int64_t, StoredCluster> clusters;
  {
    auto st = conn.cached(kStoredClusters);
    if (!st) return fail("failed to prepare cluster set", st.error());
    db::StepResult step;
    while ((step = (*st)->step()) == db::StepResult::Row)
      clusters.emplace((*st)->column_int64(0),
                       StoredCluster{std::string((*st)->column_text(1)), (*st)->column_int64(2)});
    if (step == db::StepResult::Error)
      return fail("failed to prepare cluster set", (*st)->error_message());
  }
  std::vector<StoredPhoto> stored(photos.size());
  std::vector<std::pair<std::int64_t, std::int64_t>> outside;  // (rowid, cluster) of others
  {
    auto st = conn.cached(kStoredPhotos);
    if (!st) return fail("failed to prepare cluster set", st.error());
    db::Statement& row = **st;
    db::StepResult step;
    while ((step = row.step()) == db::StepResult::Row) {
      std::optional<std::int64_t> cluster;
      if (row.column_type(10) != SQLITE_NULL) cluster = row.column_int64(10);
      const auto it = shape.index.find(row.column_text(1));
      if (it == shape.index.end()) {
        if (!cluster) continue;
        outside.emplace_back(row.column_int64(0), *cluster);
        if (auto c = clusters.find(*cluster); c != clusters.end()) c->second.outside = true;
        continue;
      }
      const std::size_t i = it->second;
      const std::string* algo = new_algo(i);
      StoredPhoto& s = stored[i];
      s.exists = true;
      s.same_fields = same_fields(row, photos[i]);
      s.same_hash = stored_as(row, 9, photos[i].blake3);
      s.same_algo = algo ? stored_as(row, 11, std::optional<std::string>(*algo))
                         : row.column_type(11) == SQLITE_NULL;
      s.cluster = cluster;
      if (cluster)
        if (auto c = clusters.find(*cluster); c != clusters.end()) ++c->second.members;
    }
    if (step == db::StepResult::Error)
      return fail("failed to prepare cluster set", (*st)->error_message());
  }

  // A group keeps the cluster that holds exactly its photos (and no photo of another scan)
  // under the same algo and count.
  std::vector<std::optional<std::int64_t>> keep(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (shape.first_member[g] < 0) continue;
    const auto& cluster = stored[shape.first_member[g]].cluster;
    if (!cluster) continue;
    const auto c = clusters.find(*cluster);
    if (c == clusters.end() || c->second.outside || c->second.algo != groups[g].algo ||
        c->second.photo_count != static_cast<std::int64_t>(groups[g].photos.size()) ||
        c->second.members != shape.members[g])
      continue;
    keep[g] = *cluster;
  }
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto g = shape.group_of[i];
    if (g >= 0 && shape.last[i] && keep[g] && stored[i].cluster != keep[g]) keep[g].reset();
  }

  std::vector<Membership> membership(groups.size());
  auto insert = conn.cached(kInsertCluster);
  if (!insert) return fail("failed to write clusters", insert.error());
  auto& ins = **insert;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    if (keep[g]) {
      if (auto c = clusters.find(*keep[g]); c != clusters.end() && !c->second.kept) {
        c->second.kept = true;
        membership[g] = Membership{*keep[g], &group.algo};
        continue;
      }
    }
    if (!ins.bind_static(1, group.algo) ||
        !ins.bind(2, static_cast<std::int64_t>(group.photos.size())) || !ins.run())
      return fail("failed to write clusters", ins.error_message());
    membership[g] = Membership{conn.last_insert_rowid(), &group.algo};
    ins.reset();
  }

  // Rows of earlier scans lose a cluster that is not kept; such clusters go.
  auto detach = conn.cached(kDetachRow);
  if (!detach) return fail("failed to detach stale clusters", detach.error());
  for (const auto& [rowid, cluster] : outside) {
    if (auto c = clusters.find(cluster); c != clusters.end() && c->second.kept) continue;
    if (!(*detach)->bind(1, rowid) || !(*detach)->run())
      return fail("failed to detach stale clusters", (*detach)->error_message());
    (*detach)->reset();
  }
  auto prune = conn.cached(kPruneCluster);
  if (!prune) return fail("failed to prune stale clusters", prune.error());
  for (const auto& [id, cluster] : clusters) {
    if (cluster.kept) continue;
    if (!(*prune)->bind(1, id) || !(*prune)->run())
      return fail("failed to prune stale clusters", (*prune)->error_message());
    (*prune)->reset();
  }

  // The photos, in list order; a row that holds what it would get is left alone.
  auto add = conn.cached(kInsertPhoto);
  auto update = conn.cached(kUpdatePhoto);
  auto same_hash = conn.cached(kUpdateSameHash);
  auto same_group = conn.cached(kUpdateSameGroup);
  for (auto* st : {&add, &update, &same_hash, &same_group})
    if (!*st) return std::unexpected(st->error());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (!shape.last[i]) continue;  // a later photo of the path wins
    const auto g = shape.group_of[i];
    const Membership* m = g < 0 ? nullptr : &membership[g];
    const StoredPhoto& s = stored[i];
    const bool same_cluster = m != nullptr ? s.cluster == m->cluster_id : !s.cluster;
    const bool same_group_row = s.same_algo && same_cluster;
    db::Statement* st = nullptr;
    if (!s.exists)
      st = &**add;
    else if (!s.same_hash)
      st = &**update;
    else if (!same_group_row)
      st = &**same_hash;
    else if (!s.same_fields)
      st = &**same_group;
    else
      continue;
    if (!bind_photo(*st, photos[i], m) || !st->run())
      return fail("failed to write photos", st->error_message());  // its handle resets it
    st->reset();
  }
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
    // The write reads what is stored first: the lock is taken before that read, so no other
    // writer can change the rows in between.
    auto tx = db::Transaction::begin(*conn, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = write_rows(*conn, photos, groups); !r) return r;  // tx rolls back
    if (auto r = tx->commit(); !r) return r;
  }
  ZLOG_INFO("pipeline.stage5: wrote {} photos / {} clusters → {}", photos.size(), groups.size(),
            path.native());
  return {};
}

}  // namespace zeph_core::pipeline
