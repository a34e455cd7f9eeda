// The two operations every scan step uses to read and store one cached value.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "cache/values.h"

namespace zeph_core::cache {

// The cached value of `kind` for the file, or nothing (a miss; also on any database error).
std::optional<CacheValue> cache_get(CacheKind kind, const std::filesystem::path& path,
                                    std::optional<std::string_view> strategy = std::nullopt);

// Stores a value; a value whose form does not match the kind is ignored. Never fails.
void cache_put(CacheKind kind, const std::filesystem::path& path,
               std::optional<std::string_view> strategy, const CacheValue& value);

}  // namespace zeph_core::cache
