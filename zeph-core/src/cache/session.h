// The cache session: while a scan runs, an in-memory layer in front of the hash-cache
// database that answers reads from maps preloaded at its start and collects writes as dirty
// entries, written back in one transaction at checkpoints and at its end. Without a session,
// reads and writes go straight to the database.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cache/values.h"

namespace zeph_core::cache {

// Builds a session preloaded from the database and installs it, replacing (and dropping
// unwritten) any installed one. Never fails: without a database it starts empty.
void begin_cache_session();

// The cached value of `kind` for the file at `path` in its present state (for scores also
// under `strategy`), or nothing (a miss; also on any database error).
std::optional<CacheValue> cache_get(CacheKind kind, const std::filesystem::path& path,
                                    std::optional<std::string_view> strategy = std::nullopt);

// The value of `kind` stored for the file before pictures were analysed and measured turned
// by their EXIF orientation, or nothing (also for BLAKE3 digests, which that left alone). Such
// a value still holds for a photo that needs no turning, which takes it over with cache_put.
std::optional<CacheValue> cache_get_before_orientation(
    CacheKind kind, const std::filesystem::path& path,
    std::optional<std::string_view> strategy = std::nullopt);

// Stores a value (scores without a strategy under the empty one); a value whose form does not
// match the kind is ignored. Never fails; a failed direct write is logged.
void cache_put(CacheKind kind, const std::filesystem::path& path,
               std::optional<std::string_view> strategy, const CacheValue& value);

// Writes back the installed session, if any, and leaves it installed.
void checkpoint_cache_session();

// Writes back and removes the installed session, if any, then closes the hash cache's idle
// pooled connections and its shared connection.
void end_cache_session();

// Sizes of the installed session's maps, indexed by CacheKind (diagnostics and tests).
struct CacheSessionCounts {
  static constexpr std::size_t kKinds = 8;
  std::array<std::size_t, kKinds> entries{};
  std::array<std::size_t, kKinds> clean{};
  std::uint64_t dirty_count = 0;
};
std::optional<CacheSessionCounts> cache_session_counts();

}  // namespace zeph_core::cache
