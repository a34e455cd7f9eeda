/*
 * Checks how trash records are parsed and how their local deletion dates become absolute moments.
 * The parser tests feed whole record texts and look at both fields or at the refusal. The date
 * test switches the process's TZ variable for each case, so it saves the old value first and puts
 * it back at the end.
 */
#include "platform/trash_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zeph_app::platform {
namespace {

TEST(ParseTrashInfo, ReadsTheTrashInfoGroup) {
  const auto info = parse_trash_info(
      "[Trash Info]\nPath=/home/u/a%20b%25%2B.jpg\nDeletionDate=2024-05-01T10:11:12\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "/home/u/a b%+.jpg");
  EXPECT_EQ(info->deletion_date, "2024-05-01T10:11:12");

  // A comment line before the group and CRLF line ends are accepted, and a missing DeletionDate
  // leaves an empty text instead of failing the record.
  const auto crlf = parse_trash_info("# note\r\n[Trash Info]\r\nPath=rel/x.jpg\r\n");
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->path, "rel/x.jpg");
  EXPECT_EQ(crlf->deletion_date, "");
}

TEST(ParseTrashInfo, RejectsRecordsWithoutAUsablePath) {
  // The last two cases differ in kind: "%2." is an incomplete escape, and the final Path= belongs
  // to [Other], so it does not count for the empty trash group before it.
  for (const char* bad :
       {"", "Path=/a.jpg\n", "[Other]\nPath=/a.jpg\n",
        "[Trash Info]\nDeletionDate=2024-05-01T10:11:12\n", "[Trash Info]\nPath=\n",
        "[Trash Info]\nPath=/a%2.jpg\n", "[Trash Info]\n[Other]\nPath=/a.jpg\n"})
    EXPECT_FALSE(parse_trash_info(bad).has_value()) << bad;
}

// DeletionDate is the local wall clock to the second; the moment it names follows the zone.
TEST(DeletionMoment, LocalWallClockToTheSecond) {
  const char* old_tz = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = old_tz ? old_tz : "";
  const auto at = [](const char* tz, std::string_view date) -> std::optional<long long> {
    ::setenv("TZ", tz, 1);
    ::tzset();
    const auto m = deletion_moment(date);
    if (!m) return std::nullopt;
    return m->time_since_epoch().count();
  };
  struct Case {
    const char* tz;
    const char* date;
    std::optional<long long> secs;
  };
  // Worked for Berlin: 02:30 on 27 October taken at UTC+1 is 01:30 UTC, 1729992600; the earlier
  // reading at UTC+2 would be 3600 less. The skipped 02:30 on 31 March also comes out as 01:30
  // UTC, which is 03:30 summer time.
  const Case cases[] = {
      {"UTC", "2024-05-01T10:11:12", 1714558272},
      {"Europe/Berlin", "2024-05-01T12:11:12", 1714558272},  // summer time, UTC+2
      {"Europe/Berlin", "2024-01-01T01:00:00", 1704067200},  // winter time, UTC+1
      {"Europe/Berlin", "2024-10-27T02:30:00", 1729992600},  // twice: the later (UTC+1)
      {"Europe/Berlin", "2024-03-31T02:30:00", 1711848600},  // never: as mktime reads it
      {"UTC", "2024-02-30T10:00:00", std::nullopt},
      {"UTC", "2024-05-01 10:11:12", std::nullopt},
      {"UTC", "2024-05-01T10:11:1", std::nullopt},
      {"UTC", "2024-05-01T10:11:12Z", std::nullopt},
      {"UTC", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.tz, c.date), c.secs) << c.tz << " " << c.date;
  // An unset TZ and an empty one are different settings, so each is restored as it was.
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace zeph_app::platform
