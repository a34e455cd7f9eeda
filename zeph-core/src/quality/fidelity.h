// How faithfully a group member keeps its picture compared with the group's best copy. The
// keep scores are measured on the 256-pixel analysis image, where a downscaled copy looks as
// sharp as its original and JPEG block artefacts read as extra sharpness; so every keep order
// ranks members by fidelity tier first and lets the strategy decide only within a tier.
//
//   auto tiers = member_tiers(photos, members);   // one per member, lower is better
//   if (tiers[a] < tiers[b]) ...                  // a is kept before b, whatever the scores
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "cache/values.h"
#include "model/photo.h"

namespace zeph_core::quality {

// Lower is better; compared pixel tier first.
struct FidelityTier {
  // floor(log2(largest pixel count of the group / the member's)): 0 within 2x of the largest.
  std::uint32_t pixels = 0;
  // Among members of the same size and format: floor(log2(largest file / the member's file)).
  std::uint32_t bytes = 0;
  friend auto operator<=>(const FidelityTier&, const FidelityTier&) = default;
};

// What a member's tier is computed from.
struct FidelityFacts {
  std::uint64_t size = 0;   // file bytes
  cache::PixelSize pixels;  // from the picture's header; unknown counts as tier 0
};

// floor(log2(largest / value)) for 0 < value <= largest, in integers; 64 for a value of 0 below
// a positive largest, 0 when largest is 0.
std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept;

// The tier of each member of one group, in the given order.
std::vector<FidelityTier> fidelity_tiers(std::span<const FidelityFacts> members);

// The picture size of the file from the hash cache, or read from its header and stored there
// (an unreadable header is stored as unknown, so the file is not opened for it again). Unknown
// when the file cannot be opened.
cache::PixelSize cached_pixel_size(const std::filesystem::path& path);

// The tiers of photos[members[i]], sizes from the records, picture sizes from the cache.
std::vector<FidelityTier> member_tiers(std::span<const model::PhotoFile> photos,
                                       std::span<const std::size_t> members);
// The tiers of every photo of the list.
std::vector<FidelityTier> photo_tiers(std::span<const model::PhotoFile> photos);

}  // namespace zeph_core::quality
