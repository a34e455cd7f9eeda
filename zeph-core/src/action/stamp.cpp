/*
 * Turns UTC times into fixed-width text stamps and turns such stamps into local time. Both
 * directions end in the same formatter, so their output has the same form. A stamp read back is
 * checked for shape, then for calendar ranges, and is handed back untouched when either check
 * fails.
 */
#include "action/stamp.h"

#include <chrono>

#include <fmt/format.h>

namespace zeph_core::action {

namespace {

std::string format_tm(const std::tm& t) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string stamp_utc(std::time_t secs) {
  if (secs < 0) secs = 0;
  std::tm t{};
  gmtime_r(&secs, &t);
  return format_tm(t);
}

std::string now_stamp_utc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return stamp_utc(static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(now).count()));
}

std::string stamp_to_local(std::string_view stamp) {
  // The length is tested first, so the index and the substrings below stay inside the text.
  if (stamp.size() != 15 || stamp[8] != '-' || !digits(stamp.substr(0, 8)) ||
      !digits(stamp.substr(9)))
    return std::string(stamp);
  std::tm t{};
  t.tm_year = number(stamp.substr(0, 4)) - 1900;
  t.tm_mon = number(stamp.substr(4, 2)) - 1;
  t.tm_mday = number(stamp.substr(6, 2));
  t.tm_hour = number(stamp.substr(9, 2));
  t.tm_min = number(stamp.substr(11, 2));
  t.tm_sec = number(stamp.substr(13, 2));
  const int year = t.tm_year + 1900;
  // The month is checked before it reaches the table. "20230229-120000" stops here (29 > 28);
  // `timegm` would roll it over to 1 March.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 ||
      t.tm_mday > days_in_month(year, t.tm_mon + 1) || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59)
    return std::string(stamp);
  const std::time_t secs = timegm(&t);
  std::tm local{};
  if (localtime_r(&secs, &local) == nullptr) return std::string(stamp);
  return format_tm(local);
}

}  // namespace zeph_core::action
