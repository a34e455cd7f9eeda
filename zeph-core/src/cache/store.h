// One row of the hash cache: the point read, the write statements, and the direct write used
// when no cache session is installed.
#pragma once

#include <optional>
#include <string_view>

#include "cache/values.h"
#include "db/sqlite.h"

namespace zeph_core::cache {

// The row of `kind` under `key` (for scores also `strategy`); nothing on no row, a column of
// another type, a missing strategy for scores, or any database error. Logs nothing.
std::optional<CacheValue> read_cache_row(db::Connection& conn, CacheKind kind, std::string_view key,
                                         std::optional<std::string_view> strategy);

// The INSERT OR REPLACE statement of the kind's table. Parameters: ?1 key; for scores ?2
// strategy and ?3 score; otherwise ?2.. the value (15 colours in AvgColors order; width,
// height and format of a pixel size; a signature's 256 cells as one blob).
std::string_view cache_row_insert_sql(CacheKind kind) noexcept;

// Binds a row's parameters to a statement prepared from cache_row_insert_sql; false when a
// bind is refused or the value does not match the kind.
bool bind_cache_row(db::Statement& stmt, CacheKind kind, std::string_view key,
                    std::string_view strategy, const CacheValue& value);

// A pixel-size row's width, height and format from the statement's columns first .. first + 2;
// nothing when a side is not an integer within 0 .. 2^32 - 1 or the format is not text.
std::optional<PixelSize> read_pixel_size_columns(const db::Statement& st, int first);

// Binds width, height and format to ?2, ?3 and ?4 of the pixel_sizes insert.
bool bind_pixel_size(db::Statement& stmt, const PixelSize& size);

// A signature row's grid from the statement's column; nothing unless it is a blob of exactly
// 256 bytes.
std::optional<PictureSignature> read_signature_column(const db::Statement& st, int column);

// Binds the grid to ?2 of the signatures insert.
bool bind_signature(db::Statement& stmt, const PictureSignature& signature);

// Writes one row at once through the shared connection. Dropped silently when the database
// cannot be opened or the value does not match the kind; a failing statement is logged.
void write_cache_row_direct(CacheKind kind, std::string_view key,
                            std::optional<std::string_view> strategy, const CacheValue& value);

}  // namespace zeph_core::cache
