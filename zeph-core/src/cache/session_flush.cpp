// Writing the cache session's dirty entries back to the database.
#include <string>

#include "cache/db.h"
#include "cache/session_state.h"
#include "cache/store.h"
#include "log/facade.h"

namespace zeph_core::cache {
namespace {

// The same target as in session.cpp, so flush lines and session lines are filtered together.
constexpr std::string_view kLogTarget = "zeph_core::cache::session";

// Gathers the outcome over all maps. Once all_written is false nothing sets it back, and the whole
// transaction is rolled back.
struct FlushState {
  bool all_written = true;
  std::uint64_t rows_written = 0;
};

// The overloads are picked by the map's value type. Parameter 1 is the key, so values are bound
// from 2 on.
bool bind_value(db::Statement& st, std::int64_t v) {
  return st.bind(2, v);
}
bool bind_value(db::Statement& st, const std::string& v) {
  return st.bind(2, std::string_view(v));
}
bool bind_value(db::Statement& st, const AvgColors& colors) {
  // The 15 channels take parameters 2 to 16.
  for (int i = 0; i < 15; ++i)
    if (!st.bind(i + 2, static_cast<std::int64_t>(colors.v[i]))) return false;
  return true;
}
bool bind_value(db::Statement& st, const PixelSize& size) {
  return bind_pixel_size(st, size);
}
bool bind_value(db::Statement& st, const PictureSignature& signature) {
  return bind_signature(st, signature);
}

bool bind_entry(db::Statement& st, const std::string& key, const auto& value) {
  return st.bind(1, std::string_view(key)) && bind_value(st, value);
}
// Scores have a key of two parts, which moves the value to parameter 3.
bool bind_entry(db::Statement& st, const ScoreKey& key, double score) {
  return st.bind(1, std::string_view(key.key)) && st.bind(2, std::string_view(key.strategy)) &&
         st.bind(3, score);
}

// Covers the tables keyed by a plain string. A new one needs its own line here, or its failing
// rows go unnamed in the log.
void log_row_failure(std::string_view table, const std::string& key, const std::string& error) {
  if (table == "hashes") ZLOG_WARN("cache flush hashes failed for {}: {}", key, error);
  if (table == "phashes") ZLOG_WARN("cache flush phashes failed for {}: {}", key, error);
  if (table == "blakes") ZLOG_WARN("cache flush blakes failed for {}: {}", key, error);
  if (table == "avg_colors") ZLOG_WARN("cache flush avg_colors failed for {}: {}", key, error);
  if (table == "pixel_sizes") ZLOG_WARN("cache flush pixel_sizes failed for {}: {}", key, error);
  if (table == "signatures") ZLOG_WARN("cache flush signatures failed for {}: {}", key, error);
  if (table == "picture_pairs")
    ZLOG_WARN("cache flush picture_pairs failed for {}: {}", key, error);
}
void log_row_failure(std::string_view, const ScoreKey& key, const std::string& error) {
  ZLOG_WARN("cache flush scores failed for {}/{}: {}", key.key, key.strategy, error);
}

// One statement per map and write-back, run for each dirty entry. A statement that cannot be
// prepared fails the write-back: committing without its rows would mark them written.
template <typename Map>
void flush_map(db::Connection& conn, std::string_view table, CacheKind kind, const Map& map,
               FlushState& state) {
  if (map.dirty_count() == 0) return;
  auto st = conn.prepare(cache_row_insert_sql(kind));
  if (!st) {
    ZLOG_WARN("cache flush {} failed to prepare: {}", table, st.error());
    state.all_written = false;
    return;
  }
  // A failing row does not stop the loop, so one pass names every bad row although nothing of it
  // will be committed.
  map.for_each_dirty([&](const auto& key, const auto& value) {
    bool ok = bind_entry(*st, key, value) && st->run();
    if (ok) {
      ++state.rows_written;
    } else {
      // The message is fetched before the reset and the next row's calls can replace it.
      log_row_failure(table, key, st->error_message());
      state.all_written = false;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this is
    // needed after failed rows too.
    st->reset();
  });
}

}  // namespace

void flush_cache_session(CacheSession& s) {
  // Trusts the counter alone and looks at no map, so every flag that turns dirty has to be
  // counted.
  if (s.dirty_count == 0) return;
  FlushState state;
  // The callback returns true even when writing failed: the result only says that a connection was
  // there, and failures travel in state.
  auto ran = with_shared_connection([&](db::Connection& conn) {
    auto tx = db::Transaction::begin(conn);
    if (!tx) {
      state.all_written = false;
      return true;
    }
    flush_map(conn, "hashes", CacheKind::DHash, s.hashes, state);
    flush_map(conn, "phashes", CacheKind::PHash, s.phashes, state);
    flush_map(conn, "scores", CacheKind::Score, s.scores, state);
    flush_map(conn, "blakes", CacheKind::Blake3, s.blakes, state);
    flush_map(conn, "avg_colors", CacheKind::AvgColors, s.avg_colors, state);
    flush_map(conn, "pixel_sizes", CacheKind::PixelSize, s.pixel_sizes, state);
    flush_map(conn, "signatures", CacheKind::Signature, s.signatures, state);
    flush_map(conn, "picture_pairs", CacheKind::PicturePair, s.picture_pairs, state);
    if (!state.all_written) {
      // One bad row undoes all tables, because the flags are cleared for all maps together or not
      // at all. With 4 dirty entries and one refused, all 4 stay dirty and are written again next
      // time.
      tx->rollback();
    } else if (!tx->commit()) {
      state.all_written = false;  // rolled back: the rows never reached the database
    }
    return true;
  });
  if (!ran) {
    ZLOG_WARN("cache flush skipped: db unavailable — {} dirty rows kept for retry", s.dirty_count);
    return;
  }
  if (!state.all_written) {
    ZLOG_WARN("cache flush: transaction failed — {} dirty rows kept for retry", s.dirty_count);
    return;
  }
  // Reached only after a successful commit. Flags and counter have to be cleared together, under
  // the caller's lock, or later puts would be miscounted.
  s.hashes.mark_all_clean();
  s.phashes.mark_all_clean();
  s.scores.mark_all_clean();
  s.blakes.mark_all_clean();
  s.avg_colors.mark_all_clean();
  s.pixel_sizes.mark_all_clean();
  s.signatures.mark_all_clean();
  s.picture_pairs.mark_all_clean();
  s.dirty_count = 0;
  if (state.rows_written > 0) ZLOG_DEBUG("cache flush: {} dirty rows", state.rows_written);
}

}  // namespace zeph_core::cache
