// Capture-date seconds and compact time stamps ("20240115-103000").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_core::dates {

// Days since 1970-01-01 in the proleptic Gregorian calendar; a day past the end of its
// month runs on into the next one.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;

// Unix time of the UTC midnight of the "YYYY-MM-DD" date that starts the text (anything
// after it is ignored), or nothing when the text does not start with one (month 1-12,
// day 1-31, ASCII digits only).
std::optional<std::int64_t> parse_date_secs(std::string_view text) noexcept;

// The stamp "{:04}{:02}{:02}-{:02}{:02}{:02}" of a moment in UTC (whole seconds; a moment
// before 1970 counts as 1970-01-01T00:00:00).
std::string stamp_utc_at(std::chrono::system_clock::time_point moment);
// "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z" of a moment in UTC, whole seconds (a moment before
// 1970 counts as 1970-01-01T00:00:00).
std::string iso_utc_at(std::chrono::system_clock::time_point moment);
// The stamp of the wall clock's current time in UTC.
std::string now_stamp_utc();

// The Unix time of a UTC stamp, or nothing when it is not a stamp of a real date and time.
std::optional<std::int64_t> stamp_utc_secs(std::string_view stamp);

// A UTC stamp converted to the local time zone (daylight saving included), or the text
// unchanged when it is not a stamp of a real date and time.
std::string stamp_to_local(std::string_view stamp);

}  // namespace zeph_core::dates
