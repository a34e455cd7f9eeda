// Verdicts of the look at two photos' pictures, kept in the hash cache under a key made of
// both files' keys, so that a change to either file asks again. Through the cache session
// like every other row (preload, dirty entries, write-back).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_core::cache {

// Variant of the "pictures" file keys that pair keys are made of; bumped whenever the look at
// pictures would answer otherwise (its features, limits or decode).
inline constexpr std::uint64_t PICTURE_LOOK_VERSION = 2;

// The key a file lends to its pairs (its metadata is read on every call).
std::string picture_file_key(const std::filesystem::path& path);

// The key of a pair: both file keys, the lower first, so either order gives one key.
std::string picture_pair_key(std::string_view a, std::string_view b);

// The verdict stored for a pair, or nothing (a miss; also on any database error).
std::optional<std::int64_t> cache_get_picture_pair(const std::string& pair_key);

// Stores a pair's verdict. Never fails; a failed direct write is logged.
void cache_put_picture_pair(const std::string& pair_key, std::int64_t verdict);

}  // namespace zeph_core::cache
