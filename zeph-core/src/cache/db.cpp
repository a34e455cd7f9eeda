#include "cache/db.h"

#include <sys/stat.h>

#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "cache/clear.h"
#include "db/store.h"
#include "sync/poison_mutex.h"

namespace zeph_core::cache {
namespace {

static_assert(db::kStoreOpenFlags == 0x8046);
// 2: the quadrant colour columns; 3: the pixel_sizes table (created by the schema batch).
// The signatures table came later without a new version: the schema batch makes it on every
// open, and a program of version 3, which reads no such table, still opens a cache that holds
// one instead of setting it aside as newer (a downgrade keeps its hashes). The picture_pairs
// table came the same way.
constexpr std::int64_t kSchemaVersion = 3;
constexpr std::int64_t kQuadrantColumnsVersion = 2;
// A file with a later version than ours is set aside like a damaged one.
constexpr db::StoreKind kStoreKind{"hash cache", kSchemaVersion};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS hashes (key TEXT PRIMARY KEY, dhash INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS phashes (key TEXT PRIMARY KEY, phash INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS scores (key TEXT NOT NULL, strategy TEXT NOT NULL, "
    "score REAL NOT NULL, PRIMARY KEY (key, strategy));"
    "CREATE TABLE IF NOT EXISTS blakes (key TEXT PRIMARY KEY, blake3 TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS avg_colors (key TEXT PRIMARY KEY, "
    "r INTEGER NOT NULL, g INTEGER NOT NULL, b INTEGER NOT NULL, "
    "r1 INTEGER NOT NULL DEFAULT 0, g1 INTEGER NOT NULL DEFAULT 0, b1 INTEGER NOT NULL DEFAULT 0, "
    "r2 INTEGER NOT NULL DEFAULT 0, g2 INTEGER NOT NULL DEFAULT 0, b2 INTEGER NOT NULL DEFAULT 0, "
    "r3 INTEGER NOT NULL DEFAULT 0, g3 INTEGER NOT NULL DEFAULT 0, b3 INTEGER NOT NULL DEFAULT 0, "
    "r4 INTEGER NOT NULL DEFAULT 0, g4 INTEGER NOT NULL DEFAULT 0, b4 INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS pixel_sizes (key TEXT PRIMARY KEY, width INTEGER NOT NULL, "
    "height INTEGER NOT NULL, format TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS signatures (key TEXT PRIMARY KEY, grid BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS picture_pairs (key TEXT PRIMARY KEY, verdict INTEGER NOT NULL);";

constexpr const char* kQuadrantColumns[] = {"r1", "g1", "b1", "r2", "g2", "b2",
                                            "r3", "g3", "b3", "r4", "g4", "b4"};

struct IdleConnection {
  std::uint64_t generation;
  db::Connection conn;
};

struct Pool {
  std::vector<IdleConnection> idle;  // the back is taken first
  std::uint64_t open_count = 0;
  std::uint64_t generation = 0;
};

// Leaked on purpose: threads still running at exit must not meet destroyed globals.
auto& g_cache_dir = *new sync::PoisonMutex<std::optional<std::filesystem::path>, std::shared_mutex>;
auto& g_pool = *new sync::PoisonMutex<Pool>;
auto& g_shared = *new sync::PoisonMutex<std::optional<db::Connection>>;

void migrate(db::Connection& conn) {
  std::optional<std::int64_t> version;
  if (auto st = conn.cached("PRAGMA user_version"); st && (*st)->step() == db::StepResult::Row)
    version = (*st)->column_int64(0);
  if (version && *version >= kSchemaVersion) return;
  if (!version || *version < kQuadrantColumnsVersion) {
    for (const char* column : kQuadrantColumns) {
      // Fails harmlessly where the column exists already.
      (void)conn.exec(std::string("ALTER TABLE avg_colors ADD COLUMN ") + column +
                      " INTEGER NOT NULL DEFAULT 0;");
    }
  }
  // Version 3 only adds a table, which the schema batch has just created.
  (void)conn.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

// Creates the missing folders of `dir` private to the user; an error lets the open fail.
void create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
}

}  // namespace

void set_cache_dir(std::optional<std::filesystem::path> dir) {
  {
    auto current = g_cache_dir.lock();
    if (current.poisoned()) return;
    if (*current == dir) return;  // paths compare component by component
    *current = dir;
  }
  clear_connection_pool();
  drop_shared_connection();
  if (dir) (void)purge_legacy_cache(*dir);
}

std::optional<std::filesystem::path> cache_dir() {
  auto current = g_cache_dir.lock_shared();
  if (current.poisoned()) return std::nullopt;
  return *current;
}

std::optional<std::filesystem::path> cache_db_path() {
  auto dir = cache_dir();
  if (!dir) return std::nullopt;
  return *dir / "zeph-cache.db";
}

const db::StoreKind& cache_store_kind() {
  return kStoreKind;
}

std::optional<db::Connection> open_cache_db() {
  auto file = cache_db_path();
  if (!file) return std::nullopt;
  create_private_dirs(file->parent_path());
  // A damaged file is set aside and made afresh here; the busy wait is set too.
  auto conn = db::open_store(*file, kStoreKind);
  if (!conn) return std::nullopt;
  // Each of these may still fail (a full disk); the connection is used regardless and its
  // later statements fail on their own.
  (void)conn->exec("PRAGMA journal_mode = WAL");
  (void)conn->exec(kSchema);
  migrate(*conn);
  return std::move(*conn);
}

void clear_connection_pool() {
  std::vector<IdleConnection> closing;
  {
    auto pool = g_pool.lock();
    if (pool.poisoned()) return;
    closing.swap(pool->idle);
    pool->open_count = 0;
    ++pool->generation;
  }
  // Closed outside the lock: closing never needs it.
}

void drop_shared_connection() {
  std::optional<db::Connection> closing;
  auto shared = g_shared.lock();
  if (shared.poisoned()) return;
  closing.swap(*shared);
  closing.reset();
}

namespace detail {

bool run_shared(ConnectionOp op) {
  auto shared = g_shared.lock();
  if (shared.poisoned()) return false;
  if (!*shared) {
    *shared = open_cache_db();
    if (!*shared) return false;
  }
  op(**shared);
  return true;
}

bool run_pooled(ConnectionOp op) {
  if (!cache_db_path()) return false;
  auto pool = g_pool.lock();
  if (pool.poisoned()) return false;
  const std::uint64_t generation = pool->generation;
  std::optional<db::Connection> conn;
  while (!pool->idle.empty()) {
    IdleConnection top = std::move(pool->idle.back());
    pool->idle.pop_back();
    if (top.generation == generation) {
      conn = std::move(top.conn);
      break;
    }
    // An older generation: closed here as it goes out of scope.
  }
  if (!conn) {
    if (pool->open_count >= MAX_POOLED_CONNECTIONS) {
      // Every pooled connection is busy: read through the shared one, keeping later readers
      // queued on the pool meanwhile.
      return run_shared(op);
    }
    ++pool->open_count;
    pool.unlock();
    conn = open_cache_db();
    if (!conn) {
      pool.lock();
      // Only this generation's count is ours to lower: a clear meanwhile has reset it.
      if (!pool.poisoned() && pool->generation == generation && pool->open_count > 0)
        --pool->open_count;
      return false;
    }
  } else {
    pool.unlock();
  }
  op(*conn);
  pool.lock();
  if (!pool.poisoned()) pool->idle.push_back({generation, std::move(*conn)});
  return true;
}

}  // namespace detail

ConnectionPoolState connection_pool_state() {
  auto pool = g_pool.lock();
  return {pool->open_count, pool->generation, pool->idle.size()};
}

}  // namespace zeph_core::cache
