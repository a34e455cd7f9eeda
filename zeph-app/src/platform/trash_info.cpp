/*
 * Reads the text of a trash info file and, as a separate step, turns its local date into a moment
 * in time. parse_trash_info hands the date on as unchecked text, so a bad date does not cost the
 * caller the path; deletion_moment is where it is judged, by the process's time zone.
 */
#include "platform/trash_info.h"

#include <glib.h>

#include <ctime>

namespace zeph_app::platform {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// GLib returns null for a malformed escape such as "%zz" and for an escaped zero byte; its string
// must be freed with g_free.
std::optional<std::string> unescaped(std::string_view escaped) {
  const std::string in(escaped);
  gchar* out = g_uri_unescape_string(in.c_str(), nullptr);
  if (out == nullptr) return std::nullopt;
  std::string value(out);
  g_free(out);
  return value;
}

// The value of the `n` digits at `at`, or -1.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  if (s.size() < at + n) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool same_wall_clock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::optional<std::chrono::sys_seconds> deletion_moment(std::string_view date) {
  // The length is tested first, which makes the fixed positions valid to read.
  if (date.size() != 19 || date[4] != '-' || date[7] != '-' || date[10] != 'T' || date[13] != ':' ||
      date[16] != ':')
    return std::nullopt;
  std::tm wall{};
  const int fields[] = {digits(date, 0, 4),  digits(date, 5, 2),  digits(date, 8, 2),
                        digits(date, 11, 2), digits(date, 14, 2), digits(date, 17, 2)};
  for (int f : fields)
    if (f < 0) return std::nullopt;
  wall.tm_year = fields[0] - 1900;
  wall.tm_mon = fields[1] - 1;
  wall.tm_mday = fields[2];
  wall.tm_hour = fields[3];
  wall.tm_min = fields[4];
  wall.tm_sec = fields[5];
  // Second 60 is let through for leap seconds. Where the clock has none, 12:00:60 becomes 12:01:00
  // in the fallback below, while 23:59:60 moves to the next day and is refused.
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 ||
      fields[4] > 59 || fields[5] > 60)
    return std::nullopt;
  // Each reading (standard time, daylight saving time) that gives this wall clock back is a
  // moment it names; the later one wins.
  std::optional<std::time_t> moment;
  // When clocks go back from 03:00 to 02:00, 02:30 happens twice. In a zone one hour ahead of UTC
  // in winter, the daylight reading is 00:30 UTC and the standard one 01:30 UTC, which is kept.
  for (int dst : {0, 1}) {
    std::tm t = wall;
    t.tm_isdst = dst;
    const std::time_t secs = std::mktime(&t);
    std::tm back{};
    if (secs == static_cast<std::time_t>(-1) || ::localtime_r(&secs, &back) == nullptr ||
        !same_wall_clock(back, wall))
      continue;
    if (!moment || secs > *moment) moment = secs;
  }
  // No reading fits a time skipped when clocks go forward, such as 02:30; mktime then shifts the
  // hour. April 31 also gets here, becomes May 1 and is refused.
  if (!moment) {
    std::tm t = wall;
    t.tm_isdst = -1;
    const std::time_t secs = std::mktime(&t);
    // Only the hour may move; a day past the month's end is no date.
    if (secs == static_cast<std::time_t>(-1) || t.tm_mday != wall.tm_mday ||
        t.tm_mon != wall.tm_mon)
      return std::nullopt;
    moment = secs;
  }
  return std::chrono::sys_seconds(std::chrono::seconds(*moment));
}

std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  bool in_group = false;
  bool seen_group = false;
  std::optional<std::string> path;
  std::string date;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    // Cut off before any continue, so each pass shortens the text and the loop ends.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off until this one comes again.
      in_group = line == "[Trash Info]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    // Splits at the first '=', so the value may contain more of them.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    // The first Path wins, and one that cannot be unescaped rejects the whole text. An empty
    // DeletionDate does not count as found, so a later one can still fill it.
    if (key == "Path" && !path) {
      path = unescaped(value);
      if (!path) return std::nullopt;
    } else if (key == "DeletionDate" && date.empty()) {
      date = std::string(value);
    }
  }
  // A missing date is accepted and stays empty; a missing group or path is not.
  if (!seen_group || !path || path->empty()) return std::nullopt;
  return TrashInfo{std::move(*path), std::move(date)};
}

}  // namespace zeph_app::platform
