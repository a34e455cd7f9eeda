// The quality a JPEG was saved at, estimated from its quantisation table: the format's own
// fidelity signal, which neither the pixel size nor the file size shows (a re-save at a lower
// quality keeps the one and need not halve the other).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace zeph_core::decode {

// The quality 1..100 whose libjpeg luminance table (the standard table scaled as libjpeg
// scales it for that quality) lies closest to `table` (natural order) by summed absolute
// differences; of equally close ones the higher. A camera's own table gets the quality of
// the libjpeg table most like it.
std::uint32_t estimated_jpeg_quality(std::span<const std::uint16_t, 64> table) noexcept;

// The estimate for the table of the file's first component (luminance), read from the
// header alone; nothing when the file cannot be opened, is no JPEG or holds no such table.
std::optional<std::uint32_t> read_jpeg_quality(const std::filesystem::path& path);

}  // namespace zeph_core::decode
