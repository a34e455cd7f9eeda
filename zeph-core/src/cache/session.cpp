/*
 * Answers reads and collects writes for the hash-cache tables. A read builds a key, probes the map
 * of its kind under the slot's lock, and on a miss reads the row with the lock released and files
 * it as clean. A write turns a map entry dirty while a usable session is installed and otherwise
 * goes straight to the database. Beginning a session preloads a new one before swapping it in;
 * ending one flushes it, takes it out and closes the connections under a single hold of the lock.
 * Sessions hang off one process-wide slot, and map contents and dirty count change only while it
 * is held.
 */
#include "cache/session.h"

#include <string>
#include <utility>

#include "cache/db.h"
#include "cache/key.h"
#include "cache/picture_pairs.h"
#include "cache/session_state.h"
#include "cache/store.h"
#include "log/facade.h"

namespace zeph_core::cache {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::cache::session";

// The version becomes part of the key, so raising a constant makes the rows filed under the old
// one miss without deleting them. Signatures share the hashes' constant and go stale together with
// them. BLAKE3 digests use a fixed 0, as no picture version bears on them.
std::uint64_t key_variant(CacheKind kind) {
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
    case CacheKind::AvgColors:
    case CacheKind::Signature:
      return HASH_ALGO_VERSION;
    case CacheKind::Score:
      return SCORE_VERSION;
    case CacheKind::Blake3:
      return 0;
    case CacheKind::PixelSize:
      return PIXEL_SIZE_VERSION;
    case CacheKind::PicturePair:
      return PICTURE_LOOK_VERSION;
  }
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without a case; such a kind would end up here with variant 0.
  return 0;
}

// An empty result makes cache_get_before_orientation answer a miss at once, without touching the
// session or the database.
std::optional<std::uint64_t> unturned_key_variant(CacheKind kind) {
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
    case CacheKind::AvgColors:
      return UNTURNED_HASH_ALGO_VERSION;
    case CacheKind::Score:
      return UNTURNED_SCORE_VERSION;
    case CacheKind::PixelSize:
      return UNTURNED_PIXEL_SIZE_VERSION;
    case CacheKind::Blake3:
    case CacheKind::Signature:  // no rows of it were stored before the turn
    case CacheKind::PicturePair:
      break;
  }
  return std::nullopt;
}

// Calls f(map, map_key) with the kind's map and the key it files the entry under.
template <typename F>
decltype(auto) with_map(CacheSession& s, CacheKind kind, std::string key,
                        std::optional<std::string_view> strategy, F&& f) {
  // The return type is deduced from all of the returns, so f must give the same type for each map
  // type it is called with. The key is moved into f, so a caller that still needs it has to pass a
  // copy.
  switch (kind) {
    case CacheKind::DHash:
      return f(s.hashes, std::move(key));
    case CacheKind::PHash:
      return f(s.phashes, std::move(key));
    case CacheKind::Score:
      // A missing strategy is filed as the empty one. Reads must not rely on that, which is why
      // get_by_key skips the map for a score without a strategy.
      return f(s.scores, ScoreKey{std::move(key), std::string(strategy.value_or(""))});
    case CacheKind::Blake3:
      return f(s.blakes, std::move(key));
    case CacheKind::PixelSize:
      return f(s.pixel_sizes, std::move(key));
    case CacheKind::Signature:
      return f(s.signatures, std::move(key));
    case CacheKind::PicturePair:
      return f(s.picture_pairs, std::move(key));
    case CacheKind::AvgColors:
      // Leaves for the return after the switch, so that every path out of the function returns a
      // value.
      break;
  }
  return f(s.avg_colors, std::move(key));
}

// The map's value type held in a CacheValue of the matching form.
template <typename Value>
const Value& as(const CacheValue& v) {
  // std::get throws when the variant holds another form, so both callers check value_matches_kind
  // before they get here.
  return std::get<Value>(v);
}

// ---- Preload -------------------------------------------------------------------------------

bool text_column(const db::Statement& st, int i) {
  // SQLite lets a column hold values of another type than the declared one. The type has to be
  // asked before the value is read, because a converting read may change what column_type reports.
  return st.column_type(i) == SQLITE_TEXT;
}
bool int_column(const db::Statement& st, int i) {
  return st.column_type(i) == SQLITE_INTEGER;
}

// Reads one table into a fresh map: rows of the wrong types are skipped, an error ends the
// rows, and a table over the limit leaves the map empty (reads then go to the database).
template <typename Map, typename RowToEntry>
void preload_table(db::Connection& conn, std::string_view table, std::string_view select, Map& map,
                   RowToEntry&& row_to_entry) {
  // Asking for one row more than the limit tells a full table from one that is too big: 200000
  // rows are kept, and a 200001st shows the overflow without reading the rest.
  auto st = conn.cached(fmt::format("{} LIMIT {}", select, PRELOAD_MAX_ROWS + 1));
  if (!st) return;
  // Sizing the map up front saves rehashing it as it grows; the largest rowid is an upper
  // bound of the row count that SQLite reads from the end of the table's tree.
  if (auto size = conn.cached(fmt::format("SELECT max(rowid) FROM {}", table));
      size && (*size)->step() == db::StepResult::Row) {
    // max(rowid) of an empty table is NULL, which reads as 0 and skips the reservation. The
    // minimum matters where rowids have gaps: a few rows with huge rowids must not reserve memory
    // for millions.
    std::int64_t n = (*size)->column_int64(0);
    if (n > 0) map.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, PRELOAD_MAX_ROWS)));
  }
  std::uint64_t rows = 0;
  while ((*st)->step() == db::StepResult::Row) {
    // Skipped rows are not counted, so only entries that went into the map weigh against the
    // limit.
    if (row_to_entry(**st, map)) ++rows;
  }
  if (rows > PRELOAD_MAX_ROWS) {
    // A miss reads through to the database, so an empty map costs speed and not answers.
    map.clear_and_release();
    ZLOG_INFO("cache: table over PRELOAD_MAX_ROWS ({}) — skipped preload, reads go to db",
              PRELOAD_MAX_ROWS);
  }
}

void preload(db::Connection& conn, CacheSession& s) {
  // Serves each table with a text key and one integer value: hashes, phashes and picture_pairs.
  auto key_int = [](const db::Statement& st, auto& map) {
    if (!text_column(st, 0) || !int_column(st, 1)) return false;
    map.insert_clean(std::string(st.column_text(0)), st.column_int64(1));
    return true;
  };
  preload_table(conn, "hashes", "SELECT key, dhash FROM hashes", s.hashes, key_int);
  preload_table(conn, "phashes", "SELECT key, phash FROM phashes", s.phashes, key_int);
  preload_table(conn, "scores", "SELECT key, strategy, score FROM scores", s.scores,
                [](const db::Statement& st, auto& map) {
                  int type = st.column_type(2);
                  // A whole number may sit in the column as an integer, so both numeric types pass
                  // and column_double converts: a stored 3 is read as 3.0.
                  if (!text_column(st, 0) || !text_column(st, 1) ||
                      (type != SQLITE_FLOAT && type != SQLITE_INTEGER))
                    return false;
                  map.insert_clean(
                      ScoreKey{std::string(st.column_text(0)), std::string(st.column_text(1))},
                      st.column_double(2));
                  return true;
                });
  preload_table(conn, "blakes", "SELECT key, blake3 FROM blakes", s.blakes,
                [](const db::Statement& st, auto& map) {
                  if (!text_column(st, 0) || !text_column(st, 1)) return false;
                  map.insert_clean(std::string(st.column_text(0)), std::string(st.column_text(1)));
                  return true;
                });
  preload_table(conn, "avg_colors",
                "SELECT key, r, g, b, r1, g1, b1, r2, g2, b2, r3, g3, b3, r4, g4, b4 FROM "
                "avg_colors",
                s.avg_colors, [](const db::Statement& st, auto& map) {
                  if (!text_column(st, 0)) return false;
                  AvgColors colors;
                  for (int i = 0; i < 15; ++i) {
                    // One channel of another type rejects the whole row, before anything has gone
                    // into the map.
                    if (!int_column(st, i + 1)) return false;
                    // Only the low byte is kept, so an out-of-range 300 becomes 300 - 256 = 44 and
                    // the row still counts.
                    colors.v[i] = static_cast<std::uint8_t>(st.column_int64(i + 1) & 0xFF);
                  }
                  map.insert_clean(std::string(st.column_text(0)), colors);
                  return true;
                });
  preload_table(conn, "pixel_sizes", "SELECT key, width, height, format FROM pixel_sizes",
                s.pixel_sizes, [](const db::Statement& st, auto& map) {
                  if (!text_column(st, 0)) return false;
                  auto size = read_pixel_size_columns(st, 1);
                  if (!size) return false;
                  map.insert_clean(std::string(st.column_text(0)), std::move(*size));
                  return true;
                });
  preload_table(conn, "picture_pairs", "SELECT key, verdict FROM picture_pairs", s.picture_pairs,
                key_int);
  preload_table(conn, "signatures", "SELECT key, grid FROM signatures", s.signatures,
                [](const db::Statement& st, auto& map) {
                  if (!text_column(st, 0)) return false;
                  auto signature = read_signature_column(st, 1);
                  if (!signature) return false;
                  map.insert_clean(std::string(st.column_text(0)), *signature);
                  return true;
                });
}

}  // namespace

// Defined here and not beside the template that calls it, so that the line goes out under this
// file's log target.
void log_eviction(std::size_t removed) {
  ZLOG_DEBUG("cache mem: evicted {} clean entries (cap {})", removed, SESSION_MAP_CAP);
}

// A function-local static is set up once even when threads race to the first call.
SessionSlot& session_slot() {
  static SessionSlot& slot = *new SessionSlot;  // never destroyed: see the pool's globals
  return slot;
}

void begin_cache_session() {
  // Filled before the slot is locked, so other threads go on using the old session during the
  // preload. If no connection can be had it stays empty and is installed all the same, and then
  // collects writes as dirty entries.
  CacheSession fresh;
  (void)with_shared_connection([&](db::Connection& conn) {
    preload(conn, fresh);
    return true;
  });
  // Declared outside the block so that it outlives the lock guard; freeing hundreds of thousands
  // of entries would otherwise hold up every reader.
  std::optional<CacheSession> old;
  {
    auto slot = session_slot().lock();  // used even when poisoned
    old = std::exchange(*slot, std::move(fresh));
  }
  // The replaced session's dirty entries are dropped unwritten, outside the lock.
}

namespace {

// The session's entry under `key`, else the database row (copied into the session).
std::optional<CacheValue> get_by_key(CacheKind kind, std::string key,
                                     std::optional<std::string_view> strategy) {
  // A score asked for without a strategy has to miss, but with_map would look under the empty
  // strategy and could find a score that was put without one.
  const bool probe = kind != CacheKind::Score || strategy.has_value();
  {
    auto slot = session_slot().lock();
    if (!slot.poisoned() && *slot && probe) {
      // The key is passed as a copy because the database read below still needs it.
      std::optional<CacheValue> hit =
          with_map(**slot, kind, key, strategy, [](auto& map, const auto& k) {
            const auto* v = map.find(k);
            // The value is copied while the lock is held: the pointer into the map may dangle as
            // soon as another thread can erase the entry.
            return v != nullptr ? std::optional<CacheValue>(*v) : std::nullopt;
          });
      if (hit) return hit;
    }
  }
  // The database is read with no session lock held, so other threads wait only for probes.
  auto row = with_pooled_connection(
      [&](db::Connection& conn) { return read_cache_row(conn, kind, key, strategy); });
  // The outer level is empty when no connection could be used, the inner one when there is no such
  // row. Neither is noted in the session, so the next call asks the database again and sees a row
  // added since.
  if (!row || !*row) return std::nullopt;
  CacheValue value = std::move(**row);
  {
    // The session may have been replaced or ended while the lock was released, so everything is
    // checked afresh. If it is gone, the value is still returned and just not kept.
    auto slot = session_slot().lock();
    if (!slot.poisoned() && *slot && value_matches_kind(kind, value)) {
      with_map(**slot, kind, std::move(key), strategy, [&](auto& map, auto k) {
        using Value = std::remove_cvref_t<decltype(*map.find(k))>;
        map.insert_clean(std::move(k), as<Value>(value));
        // Eviction may take out the very entry just added. That does no harm, as the caller gets
        // the local copy.
        evict_clean_entries(map);
      });
    }
  }
  return value;
}

}  // namespace

std::optional<CacheValue> cache_get(CacheKind kind, const std::filesystem::path& path,
                                    std::optional<std::string_view> strategy) {
  // The key is built anew from the file on each call, so a file that has changed since the value
  // was stored gets another key and misses.
  return get_by_key(kind, cache_key("file", path, key_variant(kind)), strategy);
}

std::optional<CacheValue> cache_get_before_orientation(CacheKind kind,
                                                       const std::filesystem::path& path,
                                                       std::optional<std::string_view> strategy) {
  const auto variant = unturned_key_variant(kind);
  if (!variant) return std::nullopt;
  // A hit is kept in the session under the old key only; it appears under the current key once the
  // caller stores it with cache_put.
  return get_by_key(kind, cache_key("file", path, *variant), strategy);
}

namespace {

void put_by_key(CacheKind kind, std::string key, std::optional<std::string_view> strategy,
                const CacheValue& value) {
  {
    auto slot = session_slot().lock();
    if (!slot.poisoned() && *slot) {
      // Returning here, rather than falling through, also keeps the mismatched value from the
      // direct write.
      if (!value_matches_kind(kind, value)) return;
      CacheSession& s = **slot;
      bool turned_dirty = false;
      with_map(s, kind, std::move(key), strategy, [&](auto& map, auto k) {
        using Value = std::remove_cvref_t<decltype(*map.find(k))>;
        // True only when the entry was absent or clean, so putting one key twice raises the count
        // by one and dirty_count stays equal to the number of dirty flags.
        turned_dirty = map.put_dirty(std::move(k), as<Value>(value));
        evict_clean_entries(map);
      });
      // The count moves only for a newly dirty entry. After a failed flush it is not reset, so the
      // next automatic try comes a whole step later: one that fails at 50000 is repeated at
      // 100000, not on every put. The flush runs with the slot still held.
      if (turned_dirty && ++s.dirty_count % DIRTY_CHECKPOINT_ROWS == 0) flush_cache_session(s);
      return;
    }
  }
  // Reached without a session or with a poisoned slot. The key is still whole here, since the
  // branch that moves from it returns.
  write_cache_row_direct(kind, key, strategy, value);
}

}  // namespace

void cache_put(CacheKind kind, const std::filesystem::path& path,
               std::optional<std::string_view> strategy, const CacheValue& value) {
  put_by_key(kind, cache_key("file", path, key_variant(kind)), strategy, value);
}

std::string picture_file_key(const std::filesystem::path& path) {
  // The "pictures" prefix keeps these keys apart from the "file" keys of the same path, even if
  // the two version numbers should meet.
  return cache_key("pictures", path, PICTURE_LOOK_VERSION);
}

std::string picture_pair_key(std::string_view a, std::string_view b) {
  return a < b ? std::string(a).append(b) : std::string(b).append(a);
}

std::optional<std::int64_t> cache_get_picture_pair(const std::string& pair_key) {
  auto v = get_by_key(CacheKind::PicturePair, pair_key, std::nullopt);
  // Any form but the integer one counts as a miss, so the std::get below cannot throw.
  if (!v || v->index() != 0) return std::nullopt;
  return std::get<std::int64_t>(*v);
}

void cache_put_picture_pair(const std::string& pair_key, std::int64_t verdict) {
  put_by_key(CacheKind::PicturePair, pair_key, std::nullopt, CacheValue(verdict));
}

void checkpoint_cache_session() {
  auto slot = session_slot().lock();  // used even when poisoned
  // The lock is held through the whole transaction, so gets and puts of other threads wait until
  // it is done.
  if (*slot) flush_cache_session(**slot);
}

void end_cache_session() {
  std::optional<CacheSession> ended;
  {
    auto slot = session_slot().lock();  // used even when poisoned
    if (*slot) {
      // Must come before the connections are closed, because the flush writes through the shared
      // one. The session is taken out whether or not the flush succeeded.
      flush_cache_session(**slot);
      ended = std::exchange(*slot, std::nullopt);
    }
    // Outside the condition, so the connections are closed even when no session was installed.
    clear_connection_pool();
    drop_shared_connection();
  }
  // Freed outside the lock; entries a failed write-back could not store are lost here.
}

std::optional<CacheSessionCounts> cache_session_counts() {
  auto slot = session_slot().lock();
  if (!*slot) return std::nullopt;
  const CacheSession& s = **slot;
  CacheSessionCounts c;
  auto fill = [&](CacheKind kind, const auto& map) {
    // The enum value is the index, so a new kind needs both a larger kKinds and its own fill call
    // below; entries minus clean gives that map's dirty entries.
    c.entries[static_cast<std::size_t>(kind)] = map.size();
    c.clean[static_cast<std::size_t>(kind)] = map.clean_count();
  };
  fill(CacheKind::DHash, s.hashes);
  fill(CacheKind::PHash, s.phashes);
  fill(CacheKind::AvgColors, s.avg_colors);
  fill(CacheKind::Score, s.scores);
  fill(CacheKind::Blake3, s.blakes);
  fill(CacheKind::PixelSize, s.pixel_sizes);
  fill(CacheKind::Signature, s.signatures);
  fill(CacheKind::PicturePair, s.picture_pairs);
  c.dirty_count = s.dirty_count;
  return c;
}

}  // namespace zeph_core::cache
