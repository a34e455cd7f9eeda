// Capture-time texts as seconds since 1970-01-01, the wall-clock time read as if it were UTC,
// and the capture seconds of a list of photos.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/photo.h"

namespace zeph_core::compare {

// Seconds of "year-month-dayThh:mm:ss" or "year:month:day hh:mm:ss" (any of "-", "T", ":"
// and space separates pieces; the first six must be "+"-optional decimal integers). No range
// check. None when the text does not hold six such pieces. Arithmetic that overflows wraps.
std::optional<std::int64_t> parse_capture_time(std::string_view text) noexcept;

// Days from 1970-01-01 to the proleptic Gregorian date (negative before it); overflow wraps.
std::int64_t exif_days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept;

// The pieces between every "-", "T", ":" and space, in order. Empty pieces stay: "" gives
// one empty piece, a leading or trailing separator an empty first or last one.
std::vector<std::string_view> split_capture_time_text(std::string_view text);

// Capture seconds of the photos whose capture time parses, in photo order.
std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos);

// Ascending by signed value.
void sort_capture_seconds(std::vector<std::int64_t>& seconds);

}  // namespace zeph_core::compare
