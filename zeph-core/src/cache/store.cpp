/*
 * Moves single hash cache rows between SQLite and typed values, with a SELECT, an INSERT and a
 * bind layout for each kind. Reading runs select_sql, key binds, one step and read_value, and
 * yields a value only when the stored column types fit. Writing checks that the value's form fits
 * the kind, binds it in the INSERT's parameter order and runs it. The SELECT column lists, INSERT
 * parameter lists, readers and binders must change together, since columns and parameters are
 * matched by position alone.
 */
#include "cache/store.h"

#include <algorithm>
#include <string>

#include "cache/db.h"
#include "log/facade.h"

namespace zeph_core::cache {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::cache::store";

// The column order here is what read_value indexes by. Only scores take a second parameter,
// because one key can hold a score per strategy.
std::string_view select_sql(CacheKind kind) {
  switch (kind) {
    case CacheKind::DHash:
      return "SELECT dhash FROM hashes WHERE key = ?1";
    case CacheKind::PHash:
      return "SELECT phash FROM phashes WHERE key = ?1";
    case CacheKind::AvgColors:
      return "SELECT r, g, b, r1, g1, b1, r2, g2, b2, r3, g3, b3, r4, g4, b4 FROM avg_colors "
             "WHERE key = ?1";
    case CacheKind::Score:
      return "SELECT score FROM scores WHERE key = ?1 AND strategy = ?2";
    case CacheKind::Blake3:
      return "SELECT blake3 FROM blakes WHERE key = ?1";
    case CacheKind::PixelSize:
      return "SELECT width, height, format FROM pixel_sizes WHERE key = ?1";
    case CacheKind::Signature:
      return "SELECT grid FROM signatures WHERE key = ?1";
    case CacheKind::PicturePair:
      return "SELECT verdict FROM picture_pairs WHERE key = ?1";
  }
  // Reached only for a number outside the enumerators; leaving out a default label lets the
  // compiler warn when a new kind is not handled.
  return {};
}

// Expects a statement standing on a row. Types are checked before each read because SQLite would
// otherwise convert: a NULL would come back as 0, a valid-looking hash.
std::optional<CacheValue> read_value(const db::Statement& st, CacheKind kind) {
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
    case CacheKind::PicturePair:
      if (st.column_type(0) != SQLITE_INTEGER) return std::nullopt;
      return CacheValue(st.column_int64(0));
    case CacheKind::AvgColors: {
      AvgColors colors;
      for (int i = 0; i < 15; ++i) {
        // One column of another type rejects the whole row, so a partly filled AvgColors is never
        // returned.
        if (st.column_type(i) != SQLITE_INTEGER) return std::nullopt;
        colors.v[i] = static_cast<std::uint8_t>(st.column_int64(i) & 0xFF);
      }
      return CacheValue(colors);
    }
    case CacheKind::Score: {
      int type = st.column_type(0);
      // SQLite may keep a whole score such as 1.0 as an integer, depending on the column's
      // affinity, so both numeric types are accepted.
      if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
      return CacheValue(st.column_double(0));
    }
    case CacheKind::Blake3:
      if (st.column_type(0) != SQLITE_TEXT) return std::nullopt;
      return CacheValue(std::string(st.column_text(0)));
    case CacheKind::PixelSize:
      return read_pixel_size_columns(st, 0);
    case CacheKind::Signature:
      return read_signature_column(st, 0);
  }
  return std::nullopt;
}

}  // namespace

// `first` lets a caller select other columns ahead of the three; read_value passes 0.
std::optional<PixelSize> read_pixel_size_columns(const db::Statement& st, int first) {
  const auto side = [&](int i) -> std::optional<std::uint32_t> {
    if (st.column_type(i) != SQLITE_INTEGER) return std::nullopt;
    const std::int64_t v = st.column_int64(i);
    // Checked while still 64 bits wide: 4294967295 passes, whereas 4294967296 would be cut to 0 by
    // the cast. Zero itself passes, as it records an unreadable header.
    if (v < 0 || v > std::int64_t{UINT32_MAX}) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  const auto w = side(first), h = side(first + 1);
  if (!w || !h || st.column_type(first + 2) != SQLITE_TEXT) return std::nullopt;
  // The format is copied into a string, since SQLite's column text does not outlive the next step
  // or reset.
  return PixelSize{*w, *h, std::string(st.column_text(first + 2))};
}

std::optional<PictureSignature> read_signature_column(const db::Statement& st, int column) {
  if (st.column_type(column) != SQLITE_BLOB) return std::nullopt;
  const auto grid = st.column_blob(column);
  PictureSignature sig;
  // The sizes must be equal before the copy, which would otherwise run past the array or leave its
  // tail at zero.
  if (grid.size() != sig.v.size()) return std::nullopt;
  std::ranges::copy(grid, sig.v.begin());
  return sig;
}

std::optional<CacheValue> read_cache_row(db::Connection& conn, CacheKind kind, std::string_view key,
                                         std::optional<std::string_view> strategy) {
  // Without a strategy ?2 could not be bound, so the lookup ends before a statement is fetched.
  if (kind == CacheKind::Score && !strategy) return std::nullopt;
  auto st = conn.cached(select_sql(kind));
  if (!st) return std::nullopt;
  if (!(*st)->bind(1, key)) return std::nullopt;
  if (kind == CacheKind::Score && !(*st)->bind(2, *strategy)) return std::nullopt;
  // No row and a failed step both end here, so callers cannot tell a miss from an error.
  if ((*st)->step() != db::StepResult::Row) return std::nullopt;
  return read_value(**st, kind);
}

// The views refer to string literals and so stay valid for the whole run. REPLACE overwrites an
// old row only where the table has a uniqueness constraint on its key columns.
std::string_view cache_row_insert_sql(CacheKind kind) noexcept {
  switch (kind) {
    case CacheKind::DHash:
      return "INSERT OR REPLACE INTO hashes (key, dhash) VALUES (?1, ?2)";
    case CacheKind::PHash:
      return "INSERT OR REPLACE INTO phashes (key, phash) VALUES (?1, ?2)";
    case CacheKind::AvgColors:
      return "INSERT OR REPLACE INTO avg_colors (key, r, g, b, r1, g1, b1, r2, g2, b2, r3, g3, "
             "b3, r4, g4, b4) VALUES "
             "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";
    case CacheKind::Score:
      return "INSERT OR REPLACE INTO scores (key, strategy, score) VALUES (?1, ?2, ?3)";
    case CacheKind::Blake3:
      return "INSERT OR REPLACE INTO blakes (key, blake3) VALUES (?1, ?2)";
    case CacheKind::PixelSize:
      return "INSERT OR REPLACE INTO pixel_sizes (key, width, height, format) VALUES (?1, ?2, ?3, "
             "?4)";
    case CacheKind::Signature:
      return "INSERT OR REPLACE INTO signatures (key, grid) VALUES (?1, ?2)";
    case CacheKind::PicturePair:
      return "INSERT OR REPLACE INTO picture_pairs (key, verdict) VALUES (?1, ?2)";
  }
  return {};
}

// Only binds; running the statement is left to the caller, who must not do so after false, when
// some parameters may already be set.
bool bind_cache_row(db::Statement& stmt, CacheKind kind, std::string_view key,
                    std::string_view strategy, const CacheValue& value) {
  // Makes the std::get calls below certain to find their alternative; a mismatch would throw
  // std::bad_variant_access.
  if (!value_matches_kind(kind, value)) return false;
  if (!stmt.bind(1, key)) return false;
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
    case CacheKind::PicturePair:
      return stmt.bind(2, std::get<std::int64_t>(value));
    case CacheKind::AvgColors: {
      const auto& colors = std::get<AvgColors>(value);
      // ?1 is the key, so component i goes to ?(i + 2): v[0] to ?2 and v[14] to ?16.
      for (int i = 0; i < 15; ++i)
        if (!stmt.bind(i + 2, static_cast<std::int64_t>(colors.v[i]))) return false;
      return true;
    }
    case CacheKind::Score:
      return stmt.bind(2, strategy) && stmt.bind(3, std::get<double>(value));
    case CacheKind::Blake3:
      return stmt.bind(2, std::string_view(std::get<std::string>(value)));
    case CacheKind::PixelSize:
      return bind_pixel_size(stmt, std::get<PixelSize>(value));
    case CacheKind::Signature:
      return bind_signature(stmt, std::get<PictureSignature>(value));
  }
  return false;
}

// Leaves ?1 alone; the key has to be bound separately, as bind_cache_row does first.
bool bind_pixel_size(db::Statement& stmt, const PixelSize& size) {
  return stmt.bind(2, std::int64_t{size.width}) && stmt.bind(3, std::int64_t{size.height}) &&
         stmt.bind(4, std::string_view(size.format));
}

bool bind_signature(db::Statement& stmt, const PictureSignature& signature) {
  return stmt.bind_blob(2, signature.v);
}

void write_cache_row_direct(CacheKind kind, std::string_view key,
                            std::optional<std::string_view> strategy, const CacheValue& value) {
  (void)with_shared_connection([&](db::Connection& conn) {
    // bind_cache_row checks this too, but a mismatch found there would be logged with a database
    // message although no statement had failed.
    if (!value_matches_kind(kind, value)) return false;
    auto st = conn.cached(cache_row_insert_sql(kind));
    if (!st) {
      ZLOG_WARN("cache store failed for key {}: {}", key, st.error());
      return false;
    }
    // The short circuit keeps a partly bound statement from running. The strategy is used for
    // scores alone.
    if (!bind_cache_row(**st, kind, key, strategy.value_or(""), value) || !(*st)->run()) {
      ZLOG_WARN("cache store failed for key {}: {}", key, (*st)->error_message());
      return false;
    }
    return true;
  });
}

}  // namespace zeph_core::cache
