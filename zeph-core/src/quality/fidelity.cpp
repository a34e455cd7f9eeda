#include "quality/fidelity.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <tuple>

#include "cache/session.h"
#include "decode/orient.h"
#include "decode/pixel_size.h"

namespace zeph_core::quality {
namespace {

std::uint64_t pixel_count(const cache::PixelSize& s) {
  return std::uint64_t{s.width} * s.height;
}

}  // namespace

std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept {
  if (largest == 0) return 0;
  if (value == 0) return 64;
  // The largest k with value * 2^k <= largest; shifting largest down cannot overflow.
  std::uint32_t k = 0;
  while (k < 63 && (largest >> (k + 1)) >= value) ++k;
  return k;
}

std::vector<FidelityTier> fidelity_tiers(std::span<const FidelityFacts> members) {
  std::vector<FidelityTier> tiers(members.size());
  std::uint64_t most_pixels = 0;
  for (const auto& m : members)
    if (m.pixels.known()) most_pixels = std::max(most_pixels, pixel_count(m.pixels));

  // Members of one picture size and format, by their largest file.
  using Kind = std::tuple<std::uint32_t, std::uint32_t, const std::string*>;
  const auto kind_less = [](const Kind& a, const Kind& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
    return *std::get<2>(a) < *std::get<2>(b);
  };
  std::map<Kind, std::uint64_t, decltype(kind_less)> largest_file(kind_less);
  const auto kind_of = [](const FidelityFacts& m) {
    return Kind{m.pixels.width, m.pixels.height, &m.pixels.format};
  };
  for (const auto& m : members) {
    if (!m.pixels.known()) continue;
    auto& top = largest_file[kind_of(m)];
    top = std::max(top, m.size);
  }

  for (std::size_t i = 0; i < members.size(); ++i) {
    const FidelityFacts& m = members[i];
    if (!m.pixels.known()) continue;  // unreadable dimensions: tier 0
    tiers[i].pixels = halvings(most_pixels, pixel_count(m.pixels));
    tiers[i].bytes = halvings(largest_file.at(kind_of(m)), m.size);
  }
  return tiers;
}

cache::PixelSize cached_pixel_size(const std::filesystem::path& path) {
  if (auto hit = cache::cache_get(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*hit)) return *size;
  // A size stored before sizes were given as seen holds for a photo that needs no turning.
  if (auto old = cache::cache_get_before_orientation(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*old);
        size && decode::seen_as_stored(path)) {
      cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *size);
      return *size;
    }
  auto read = decode::read_pixel_size(path);
  if (!read) return {};  // not opened: nothing worth remembering
  cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *read);
  return *read;
}

std::vector<FidelityTier> member_tiers(std::span<const model::PhotoFile> photos,
                                       std::span<const std::size_t> members) {
  std::vector<FidelityFacts> facts(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const model::PhotoFile& p = photos[members[i]];
    facts[i] = {p.size, cached_pixel_size(p.path)};
  }
  return fidelity_tiers(facts);
}

std::vector<FidelityTier> photo_tiers(std::span<const model::PhotoFile> photos) {
  std::vector<std::size_t> all(photos.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return member_tiers(photos, all);
}

}  // namespace zeph_core::quality
