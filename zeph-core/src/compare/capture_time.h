// Capture-time texts as seconds since 1970-01-01, the wall-clock time read as if it were UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zeph_core::compare {

// Seconds of "year-month-dayThh:mm:ss" or "year:month:day hh:mm:ss" (any of "-", "T", ":"
// and space separates pieces; the first six must be "+"-optional decimal integers). No range
// check. None when the text does not hold six such pieces. Arithmetic that overflows wraps.
std::optional<std::int64_t> parse_capture_time(std::string_view text) noexcept;

// Days from 1970-01-01 to the proleptic Gregorian date (negative before it); overflow wraps.
std::int64_t exif_days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept;

}  // namespace zeph_core::compare
