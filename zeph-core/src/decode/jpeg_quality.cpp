#include "decode/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "decode/jpeg_common.h"

namespace zeph_core::decode {
namespace {

// The luminance table of the JPEG standard (Annex K), natural order.
constexpr std::array<std::uint16_t, 64> kStandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// libjpeg's table entry for a quality (jpeg_quality_scaling, then jpeg_add_quant_table with
// baseline values).
std::uint32_t scaled_entry(std::uint16_t standard, std::uint32_t quality) {
  const long scale = quality < 50 ? 5000 / long(quality) : 200 - 2 * long(quality);
  const long v = (long(standard) * scale + 50) / 100;
  return static_cast<std::uint32_t>(std::clamp(v, 1L, 255L));
}

}  // namespace

std::uint32_t estimated_jpeg_quality(std::span<const std::uint16_t, 64> table) noexcept {
  std::uint32_t best = 100;
  std::uint64_t best_distance = UINT64_MAX;
  for (std::uint32_t q = 100; q >= 1; --q) {
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
      d += static_cast<std::uint64_t>(
          std::abs(long(table[i]) - long(scaled_entry(kStandardLuminance[i], q))));
    if (d < best_distance) {
      best_distance = d;
      best = q;
    }
  }
  return best;
}

std::optional<std::uint32_t> read_jpeg_quality(const std::filesystem::path& path) {
  const auto header = read_jpeg_header(path);
  if (!header) return std::nullopt;
  const auto& table = header->first_quant_table;
  if (std::all_of(table.begin(), table.end(), [](std::uint16_t v) { return v == 0; }))
    return std::nullopt;
  return estimated_jpeg_quality(table);
}

}  // namespace zeph_core::decode
