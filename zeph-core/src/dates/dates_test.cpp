/*
 * Checks the date conversions against tables of inputs and expected results, covering calendar
 * edges, malformed text and zone changes. The local-time cases set TZ to rules spelled out in
 * full, so their results do not depend on the zone of the machine.
 */
#include "dates/dates.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace zeph_core::dates {
namespace {

TEST(Dates, ParseDateSecs) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> secs;
  };
  // 2023-02-31 is expected to give the seconds of 2023-03-03. The row with a two-byte character is
  // 11 bytes long, so it passes the length test and has to be refused by the digit check.
  const Case cases[] = {
      {"2023-05-01T12:34:56", 1682899200},
      {"1970-01-01", 0},
      {"1969-12-31", -86400},
      {"2000-02-29", 951782400},
      {"2023-02-31", 1677801600},
      {"0000-01-01", -62167219200},
      {"9999-12-31 and more", 253402214400},
      {"2023-13-01", std::nullopt},
      {"2023-00-10", std::nullopt},
      {"2023-05-00", std::nullopt},
      {"2023-05-32", std::nullopt},
      {"2023:05:01 12:00:00", std::nullopt},
      {"23-05-01", std::nullopt},
      {" 2023-05-01", std::nullopt},
      {"2023-05-1", std::nullopt},
      {"2023-05-0\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date_secs(c.text), c.secs) << c.text;
  EXPECT_EQ(days_from_civil(2023, 2, 31), days_from_civil(2023, 3, 3));
  // 0000-03-01 starts a 400-year block, so the whole value is the epoch shift.
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  // One March-based year earlier. The distance is 366 days because 0000-02-29 lies between the two
  // dates, and the negative year exercises the rounding down.
  EXPECT_EQ(days_from_civil(-1, 3, 1), -719468 - 366);
}

TEST(Dates, StampUtc) {
  using namespace std::chrono;
  auto at = [](std::int64_t ms) { return system_clock::time_point(milliseconds(ms)); };
  // The trailing 900 milliseconds are dropped, not rounded up.
  EXPECT_EQ(stamp_utc_at(at(1705314600900)), "20240115-103000");
  EXPECT_EQ(stamp_utc_at(at(0)), "19700101-000000");
  EXPECT_EQ(stamp_utc_at(at(-5000)), "19700101-000000");
  // 2000 is divisible by 400, so it has a 29 February although it is a century year.
  EXPECT_EQ(stamp_utc_at(at(951868799000)), "20000229-235959");
  // The current time cannot be predicted, so only the length of the stamp is checked.
  EXPECT_EQ(now_stamp_utc().size(), 15u);
}

TEST(Dates, IsoUtc) {
  using namespace std::chrono;
  struct Case {
    std::int64_t ms;
    std::string_view expected;
  };
  const Case cases[] = {
      {1705314600900, "2024-01-15T10:30:00.000Z"},  // milliseconds are always .000
      {0, "1970-01-01T00:00:00.000Z"},
      {-5000, "1970-01-01T00:00:00.000Z"},
      {951868799000, "2000-02-29T23:59:59.000Z"},
      {4102444799000, "2099-12-31T23:59:59.000Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(iso_utc_at(system_clock::time_point(milliseconds(c.ms))), c.expected) << c.ms;
}

TEST(Dates, StampToLocal) {
  struct Case {
    const char* tz;
    const char* stamp;
    const char* local;
  };
  // In a POSIX TZ string the sign is what must be added to local time to reach UTC, so "XXX-8"
  // lies eight hours ahead. Texts that are not real stamps must come back unchanged. In October,
  // one second of UTC takes the local clock from 02:59:59 back to 02:00:00.
  const Case cases[] = {
      {"XXX-8", "20240115-103000", "20240115-183000"},
      {"XXX-8", "20231231-200000", "20240101-040000"},
      {"XXX-8", "20240230-101010", "20240230-101010"},
      {"XXX-8", "latest", "latest"},
      {"XXX-8", "20240115-103060", "20240115-103060"},
      {"XXX-8", "20240115-243000", "20240115-243000"},
      {"XXX-8", "20240115 103000", "20240115 103000"},
      {"XXX-8", "20240115-1030000", "20240115-1030000"},
      {"XXX-8", "20240229-000000", "20240229-080000"},
      {"UTC0", "20240115-103000", "20240115-103000"},
      // Central Europe: +1 in winter, +2 in summer; the change happens at 01:00 UTC.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20240115-103000", "20240115-113000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20240715-103000", "20240715-123000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20240331-005959", "20240331-015959"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20240331-010000", "20240331-030000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20241027-005959", "20241027-025959"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "20241027-010000", "20241027-020000"},
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    // The zone changes between rows within one process, so this also depends on stamp_to_local
    // calling tzset each time.
    EXPECT_EQ(stamp_to_local(c.stamp), c.local) << c.tz << " " << c.stamp;
  }
}

}  // namespace
}  // namespace zeph_core::dates
