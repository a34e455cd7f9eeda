/*
 * Converts between calendar dates, Unix seconds and text using integer arithmetic. Parsing checks
 * the shape and ranges first and then goes through days_from_civil; formatting splits a moment
 * into UTC fields through civil_from_days. Both calendar conversions count years from 1 March,
 * which puts the leap day at the end of the year. Only the local-time conversion relies on the C
 * library's time zone.
 */
#include "dates/dates.h"

#include <ctime>

#include <fmt/format.h>

namespace zeph_core::dates {

namespace {

// Rounds down where C++ division rounds towards zero, so that dates before year 0 land in the
// right 400-year block: for -1 and 400, q is 0 with remainder -1, and the result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp
// 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t days) {
  // Moves day zero from 1970-01-01 to 0000-03-01, the start of a 400-year block of 146097 days.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of a
  // block: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0; five months from March on span 153 days, which is where the 153
  // and 5 come from.
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began in the previous calendar year.
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Does no bounds check: callers must make sure that from + count lies within the text. On failure,
// out may hold the digits read so far.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::string format_stamp(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                         unsigned minute, unsigned second) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", year, month, day, hour, minute, second);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  // (month + 9) % 12 maps March to 0 and February to 11.
  std::int64_t doy = (153 * ((static_cast<std::int64_t>(month) + 9) % 12) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_date_secs(std::string_view text) noexcept {
  // The length test comes first because the indexing and the digit reads below rely on ten
  // characters being there.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day))
    return std::nullopt;
  // The day is not checked against its month, so 2023-02-31 passes and comes out as 2023-03-03.
  // stamp_utc_secs is stricter and refuses such a date.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

namespace {

struct UtcFields {
  Civil date;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// The moment in UTC to whole seconds; a moment before 1970 counts as 1970-01-01T00:00:00.
UtcFields utc_fields(std::chrono::system_clock::time_point moment) {
  std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  // Keeps the remainders below non-negative, as they are cast to unsigned.
  if (moment.time_since_epoch().count() < 0) secs = 0;
  // For 1705314600 the day number is 19737 and 37800 seconds remain, which is 10:30:00.
  std::int64_t s = secs % 86400;
  return {civil_from_days(secs / 86400), static_cast<unsigned>(s / 3600),
          static_cast<unsigned>(s % 3600 / 60), static_cast<unsigned>(s % 60)};
}

}  // namespace

std::string stamp_utc_at(std::chrono::system_clock::time_point moment) {
  const UtcFields t = utc_fields(moment);
  return format_stamp(t.date.year, t.date.month, t.date.day, t.hour, t.minute, t.second);
}

std::string iso_utc_at(std::chrono::system_clock::time_point moment) {
  const UtcFields t = utc_fields(moment);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", t.date.year, t.date.month,
                     t.date.day, t.hour, t.minute, t.second);
}

std::string now_stamp_utc() {
  return stamp_utc_at(std::chrono::system_clock::now());
}

std::optional<std::int64_t> stamp_utc_secs(std::string_view stamp) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (stamp.size() != 15 || stamp[8] != '-' || !digits(stamp, 0, 4, year) ||
      !digits(stamp, 4, 2, month) || !digits(stamp, 6, 2, day) || !digits(stamp, 9, 2, hour) ||
      !digits(stamp, 11, 2, minute) || !digits(stamp, 13, 2, second))
    return std::nullopt;
  // The month range must be tested before days_in_month is called. A leap second (second 60) is
  // refused.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

std::string stamp_to_local(std::string_view stamp) {
  const auto secs = stamp_utc_secs(stamp);
  if (!secs) return std::string(stamp);
  auto t = static_cast<std::time_t>(*secs);
  // localtime_r need not notice a changed TZ by itself.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::string(stamp);
  return format_stamp(static_cast<std::int64_t>(local.tm_year) + 1900,
                      static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                      static_cast<unsigned>(local.tm_sec));
}

}  // namespace zeph_core::dates
