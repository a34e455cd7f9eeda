/*
 * Pins down how capture texts become seconds, from the splitting of the text through the day count
 * to the list taken from photos. Tables hold accepted and refused spellings side by side, and
 * fixed dates around leap days and year 0 check the calendar arithmetic on its own. Each test
 * builds its own input, so they can run in any order.
 */
#include "compare/capture_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace zeph_core::compare {
namespace {

TEST(CaptureTime, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> secs;
  };
  // 19675 days * 86400 = 1699920000 is midnight of that day; 22:13:20 adds 80000.
  const std::int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  const Case cases[] = {
      {"2023-11-14T22:13:20", t},
      {"2023:11:14 22:13:20", t},
      {"1970-01-01T00:00:00", 0},
      {"1969-12-31T23:59:59", -1},
      {"2023-11-14T22:13:20-09:00", t},  // a trailing "-" zone is only more pieces
      {"2023-11-14T22:13:20+09:00", std::nullopt},
      {"2023-11-14T22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20.5", std::nullopt},
      {" 2023-11-14T22:13:20", std::nullopt},  // empty first piece
      {"2023:11:14  22:13:20", std::nullopt},  // two spaces give an empty piece
      {"2023-11-14", std::nullopt},
      {"", std::nullopt},
      {"+2023-+11-+14T+22:+13:+20", t},
      {"2023-11-14T22:13:2x", std::nullopt},
      {"99999999999999999999-01-01T00:00:00", std::nullopt},  // does not fit in 64 bits
      {"2023-13-01T00:00:00", 1704067200},  // month 13 is January of the next year
      {"2023-11-14T25:00:00", 1699920000 + 25 * 3600},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_capture_time(c.text), c.secs) << '"' << c.text << '"';
}

TEST(CaptureTime, DaysFromCivil) {
  EXPECT_EQ(exif_days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(exif_days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(exif_days_from_civil(2000, 3, 1), 11017);
  // The leap day closes one 400-year era and the line above opens the next, so the two must differ
  // by exactly one.
  EXPECT_EQ(exif_days_from_civil(2000, 2, 29), 11016);
  EXPECT_EQ(exif_days_from_civil(1900, 3, 1), -25508);
  // January of year 0 counts to year -1, which takes the branch for negative years: era -1, yoe
  // 399.
  EXPECT_EQ(exif_days_from_civil(0, 1, 1), -719528);
  EXPECT_EQ(exif_days_from_civil(-1, 12, 31), -719529);
}

TEST(CaptureTime, HugeNumbersWrapWithoutUndefinedBehaviour) {
  // Run under UBSan: only the absence of a trap is checked.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The minimum is passed to the day count directly, since "-" separates pieces and no text can
  // yield a negative number.
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  (void)exif_days_from_civil(max, max, max);
  (void)exif_days_from_civil(min, min, min);
  (void)exif_days_from_civil(min, 1, 1);
  // Each piece is the largest value that still fits in 64 bits, so parsing succeeds and only the
  // arithmetic after it wraps.
  EXPECT_TRUE(parse_capture_time("9223372036854775807:9223372036854775807:9223372036854775807 "
                                 "9223372036854775807:9223372036854775807:9223372036854775807")
                  .has_value());
}

TEST(CaptureTime, TextPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"2024:05:01 10:00:07", {"2024", "05", "01", "10", "00", "07"}},
      {"2024-05-01T10:00:07Z", {"2024", "05", "01", "10", "00", "07Z"}},
      {"2024--05", {"2024", "", "05"}},
      {"-10 ", {"", "10", ""}},
      {"", {""}},
      {"20240501", {"20240501"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_capture_time_text(c.text), c.pieces) << c.text;
}

TEST(CaptureTime, SecondsOfPhotosInPhotoOrder) {
  std::vector<model::PhotoFile> photos(3);
  photos[0].captured_at = "1970:01:01 00:00:10";
  photos[1].captured_at = "not a time";
  photos[2].captured_at = "1970-01-01T00:01:00";
  // The unreadable middle photo leaves no gap, so positions here do not match photo positions.
  EXPECT_EQ(collect_capture_seconds(photos), (std::vector<std::int64_t>{10, 60}));
}

TEST(CaptureTime, SecondsSortAndNoTimes) {
  std::vector<model::PhotoFile> untimed(2);
  untimed[1].captured_at = "2024:05:01";
  EXPECT_TRUE(collect_capture_seconds(untimed).empty());

  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> s = {5, -3, 0, kMin, 5};
  sort_capture_seconds(s);
  // An unsigned comparison would put kMin and -3 after the fives; equal values are both kept.
  EXPECT_EQ(s, (std::vector<std::int64_t>{kMin, -3, 0, 5, 5}));
}

}  // namespace
}  // namespace zeph_core::compare
