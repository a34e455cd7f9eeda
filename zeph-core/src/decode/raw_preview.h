// The largest JPEG picture embedded in a camera-raw file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zeph_core::decode {

// For a file with a camera-raw extension: the bytes of its longest FF D8 ... FF D9 run, or
// nothing. Never fails.
std::optional<std::vector<std::uint8_t>> read_raw_preview(const std::filesystem::path& path);

// The scan itself: offset and length of the longest candidate (ties: the first), or nothing.
// A candidate ends at the first FF D9 after its FF D8; an FF D8 with no FF D9 after it stops
// the scan.
std::optional<std::pair<std::size_t, std::size_t>> find_largest_embedded_jpeg(
    std::span<const std::uint8_t> bytes) noexcept;

}  // namespace zeph_core::decode
