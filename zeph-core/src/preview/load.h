// The get-or-create operations: a cached entry, else a new one written to the cache, with the
// occasional prune of the folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "preview/entry.h"

namespace zeph_core::preview {

// Reads slower than this are logged as a warning.
inline constexpr std::uint64_t kSlowHitMs = 100;

// The thumbnail for the request's bucket, made and cached on a miss. Errors are those of
// generate_thumbnail; a failed cache write is not one.
std::expected<Bytes, std::string> load_thumbnail_bytes(const std::filesystem::path& photo,
                                                       std::uint32_t requested,
                                                       const std::filesystem::path& folder);

// The full-size preview, made and cached on a miss.
std::expected<Bytes, std::string> load_full_image_bytes(const std::filesystem::path& photo,
                                                        const std::filesystem::path& folder);

// Counts one creation and decides whether this caller prunes: on the 64th, 128th, ... creation
// or when 30 s have passed since the last prune, and only for the caller whose swap of
// `last_prune_ms` to `now_ms` succeeds.
bool claim_prune_after_creation(PreviewCounters& counters, std::uint64_t now_ms) noexcept;

// "data:image/webp;base64,..." of load_thumbnail_bytes.
std::expected<std::string, std::string> thumbnail_data_url(const std::filesystem::path& photo,
                                                           std::uint32_t requested,
                                                           const std::filesystem::path& folder);
// "data:image/jpeg;base64,..." of load_full_image_bytes.
std::expected<std::string, std::string> full_image_data_url(const std::filesystem::path& photo,
                                                            const std::filesystem::path& folder);

// Standard base64 with "=" padding.
std::string base64_encode(const Bytes& bytes);

}  // namespace zeph_core::preview
