/*
 * Finds an entry by binary search and unpacks it into a new buffer, giving an empty result for
 * both an absent and a damaged file; the search relies on the table's sort order and could miss a
 * key in an unsorted one.
 */
#include "page_assets/table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace zeph_app::page_assets {

const Asset* find_asset(const AssetTable& table, std::string_view path) noexcept {
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  // For "/guide.htm" lower_bound may land on "/guide.html", so equality must still be checked.
  if (it == table.entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> decompress_asset(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.raw_size);
  // Goes in as the buffer's capacity and comes back as the bytes written, which exposes a stream
  // shorter than raw_size.
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
      out.data());
  // A stream that wants more room than raw_size says fails as well: the entry is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view path) {
  const Asset* asset = find_asset(table, path);
  if (asset == nullptr) return std::nullopt;
  return decompress_asset(*asset);
}

}  // namespace zeph_app::page_assets
