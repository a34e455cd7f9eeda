// The page's files, Brotli-compressed into the executable when it is built: a table sorted by
// path, looked up by binary search and decompressed afresh on every request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zeph_app::page_assets {

struct Asset {
  std::string_view path;    // "/index.html": "/" separators, a leading "/", case counts
  std::uint32_t raw_size;   // bytes of the file before compression
  std::string_view brotli;  // the compressed bytes
};

// Entries in ascending byte order of their paths, each path once (as the packer writes them).
struct AssetTable {
  std::span<const Asset> entries;
};

// The entry with exactly this path, or nullptr.
const Asset* find_asset(const AssetTable& table, std::string_view path) noexcept;

// The file's bytes, or none when the compressed bytes are damaged or do not give raw_size
// bytes.
std::optional<std::vector<std::uint8_t>> decompress_asset(const Asset& asset);

// find_asset, then decompress_asset; none when absent or damaged.
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view path);

}  // namespace zeph_app::page_assets
