// The quality a JPEG was saved at, estimated from its quantisation table: the format's own
// fidelity signal, which neither the pixel size nor the file size shows (a re-save at a lower
// quality keeps the one and need not halve the other).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zeph_core::decode {

// The quality 1..100 whose libjpeg luminance table (the standard table scaled as libjpeg
// scales it for that quality) lies closest to `table` (natural order) by summed absolute
// differences; of equally close ones the higher. A camera's own table gets the quality of
// the libjpeg table most like it.
std::uint32_t estimated_jpeg_quality(std::span<const std::uint16_t, 64> table) noexcept;

// The estimate for the table of the file's first component (luminance), read from the
// header alone; nothing when the file cannot be opened, is no JPEG or holds no such table.
std::optional<std::uint32_t> read_jpeg_quality(const std::filesystem::path& path);

// The luminance table (natural order) of the file's first component; nothing when the file
// cannot be opened, is no JPEG or holds no such table.
std::optional<std::array<std::uint16_t, 64>> read_luminance_table(
    const std::filesystem::path& path);

// Whether the JPEG is a finer re-save of a picture saved with the luminance table `coarser`
// (natural order): a JPEG decoded and saved again keeps its source's quantisation, so its own
// luminance coefficients, dequantised, lie on the steps of the coarser table, where those of
// a picture saved once spread evenly. Counted at the positions where `coarser` is 4 or more
// and at least twice the file's own step, of values at least half a coarser step away from 0;
// a re-save when at least 80 % of at least 256 such values lie within a quarter step of a
// multiple, with the table as given or turned (a copy turned upright by a quarter turn).
// Nothing when the file cannot be read as a JPEG or too few values count.
std::optional<bool> resaved_from(const std::filesystem::path& path,
                                 std::span<const std::uint16_t, 64> coarser);

// resaved_from for each of several coarser tables, from one read of the file: the read costs
// about a whole decode, the count for one more table little.
std::vector<std::optional<bool>> resaved_from_each(
    const std::filesystem::path& path, std::span<const std::array<std::uint16_t, 64>> coarser);

}  // namespace zeph_core::decode
