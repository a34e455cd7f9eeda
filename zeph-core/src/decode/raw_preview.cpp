/*
 * Finds the longest FF D8 ... FF D9 run in a raw file's bytes and returns a copy of it. The scan
 * looks only at these marker pairs and does not parse the JPEG in between.
 */
#include "decode/raw_preview.h"

#include <cstring>

#include "decode/file_bytes.h"

namespace zeph_core::decode {

std::optional<std::pair<std::size_t, std::size_t>> find_largest_embedded_jpeg(
    std::span<const std::uint8_t> b) noexcept {
  const std::size_t n = b.size();
  std::optional<std::pair<std::size_t, std::size_t>> best;
  std::size_t i = 0;
  while (i + 1 < n) {
    // Jump to the next FF; only FF D8 starts a candidate.
    const void* ff = std::memchr(b.data() + i, 0xFF, n - 1 - i);
    // The search stops one byte before the end, so b[i + 1] always exists.
    if (ff == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b.data());
    if (b[i + 1] != 0xD8) {
      ++i;
      continue;
    }
    if (i + 3 >= n) break;
    std::size_t j = i + 2;
    bool found = false;
    while (j + 1 < n) {
      const void* f = std::memchr(b.data() + j, 0xFF, n - 1 - j);
      if (f == nullptr) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(f) - b.data());
      if (b[j + 1] == 0xD9) {
        found = true;
        break;
      }
      // Steps one byte, not two, so that FF FF D9 is still found.
      ++j;
    }
    // With no FF D9 from here on, no later start could end either.
    if (!found) break;
    // Counts both markers: a start at 2 and an end marker at 6 give 6 bytes.
    std::size_t len = j + 2 - i;
    if (!best || len > best->second) best = std::pair{i, len};
    i = j + 2;
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> read_raw_preview(const std::filesystem::path& path) {
  if (!is_raw_extension(extension_of(path))) return std::nullopt;
  auto bytes = read_whole_file(path);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  auto found = find_largest_embedded_jpeg(*bytes);
  if (!found) return std::nullopt;
  return std::vector<std::uint8_t>(
      bytes->begin() + static_cast<long>(found->first),
      bytes->begin() + static_cast<long>(found->first + found->second));
}

}  // namespace zeph_core::decode
