// Preview-cache entries: their names, the validity test, reading and writing one entry, and
// the process-wide counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zeph_core::preview {

using Bytes = std::vector<std::uint8_t>;

// The thumbnail side a request is served at: 320, 512 or 1024.
std::uint32_t thumbnail_bucket(std::uint32_t requested) noexcept;

// The version of the entry names, kept in the upper half of the key's variant (the lower half
// is the side): 1 since previews are turned the way the photo is seen.
inline constexpr std::uint64_t PREVIEW_KEY_VERSION = 1;

// The cache_key of "thumb", the photo and the bucket with the version.
std::string thumbnail_entry_name(const std::filesystem::path& photo, std::uint32_t bucket);
// "full_" and the cache_key of "thumb", the photo and 2560 with the version.
std::string full_entry_name(const std::filesystem::path& photo);

// The names the same entries had before previews were turned (variant the side alone).
std::string unturned_thumbnail_entry_name(const std::filesystem::path& photo, std::uint32_t bucket);
std::string unturned_full_entry_name(const std::filesystem::path& photo);

// An entry made under `old_name` before previews were turned: renamed to `name` when the
// photo needs no turning (its picture is the one seen), deleted otherwise. Whether an entry
// was renamed; nothing is counted or logged.
bool take_over_unturned_entry(const std::filesystem::path& folder, std::string_view old_name,
                              std::string_view name, const std::filesystem::path& photo);

// Whether non-empty bytes are a whole entry for the extension ("webp" or "jpg").
bool entry_bytes_valid(std::string_view extension, const Bytes& bytes) noexcept;

// The bytes of folder/name.webp, else folder/name.jpg, when valid. An invalid file is deleted;
// an empty one is skipped and kept. Counts a hit or a miss.
std::optional<Bytes> read_preview_entry(const std::filesystem::path& folder, std::string_view name);

// Writes folder/name.extension through a temporary file of this writer's own, then renames.
// Fails only when the temporary file cannot be written (it is removed then); a failed rename
// is logged and counts as done.
std::expected<void, std::error_code> write_preview_entry(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::string_view extension,
                                                         const Bytes& bytes);

// The thumbnail of the request's bucket, from the cache only.
std::optional<Bytes> cached_thumbnail_bytes(const std::filesystem::path& photo,
                                            std::uint32_t requested,
                                            const std::filesystem::path& folder);
// The full-size preview, from the cache only.
std::optional<Bytes> cached_full_image_bytes(const std::filesystem::path& photo,
                                             const std::filesystem::path& folder);

// Process-wide counters; they start at 0 and are never reset.
struct PreviewCounters {
  std::atomic<std::uint64_t> hits{0};
  std::atomic<std::uint64_t> misses{0};
  std::atomic<std::uint32_t> created{0};
  std::atomic<std::uint64_t> last_prune_ms{0};
};
PreviewCounters& preview_counters() noexcept;

std::uint64_t preview_hits() noexcept;
std::uint64_t preview_misses() noexcept;

}  // namespace zeph_core::preview
