/*
 * Exercises the facade through its macros, with LogCapture reading back what was dispatched. The
 * tests cover the level names, the skipped evaluation of arguments when a level is off, the
 * handover of a tap while another thread logs, and the escaping of text values.
 */
#include "log/facade.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {
// The ZLOG macros pick up this name from the scope they are used in.
constexpr std::string_view kLogTarget = "zeph_core::log::test";

TEST(LogFacade, LevelNamesAreWrittenAsTheyStand) {
  using zeph_core::log::Level;
  EXPECT_EQ(zeph_core::log::level_name(Level::Error), "ERROR");
  EXPECT_EQ(zeph_core::log::level_name(Level::Warn), "WARN");
  EXPECT_EQ(zeph_core::log::level_name(Level::Info), "INFO");
  EXPECT_EQ(zeph_core::log::level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(zeph_core::log::level_name(Level::Trace), "TRACE");
}

TEST(LogFacade, OffLevelsSkipFormatting) {
  // No logger, no tap: the arguments must not even be evaluated.
  int evaluated = 0;
  // The macro checks the level before it touches its arguments, so the counter moves only if that
  // check lets the record through.
  auto count = [&] { return ++evaluated; };
  ZLOG_INFO("value {}", count());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogFacade, TapSeesEveryRecordWithItsTarget) {
  zeph_testing::LogCapture capture;
  ZLOG_WARN("disk {} full", "/a");
  ZLOG_TRACE("fine detail");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "disk /a full");
  EXPECT_EQ(lines[0].target, "zeph_core::log::test");
  EXPECT_EQ(lines[1].level, zeph_core::log::Level::Trace);
}

TEST(LogFacade, ATapTakenAwayIsNeverWrittenToByAThreadStillLogging) {
  // A thread that outlives a test (a detached warm-up, say) logs on while captures come and go.
  std::atomic<bool> stop{false};
  std::thread late([&] {
    while (!stop.load()) ZLOG_INFO("late line {}", 1);
  });
  // Many short captures make it likely that one ends while the other thread is inside dispatch.
  // There is no expectation to fail: a late write would show as a crash or a sanitizer report.
  for (int i = 0; i < 2000; ++i) {
    zeph_testing::LogCapture capture;
    ZLOG_INFO("own line");
  }
  stop.store(true);
  late.join();
}

TEST(LogFacade, TextValuesHaveTheirControlCharactersEscaped) {
  zeph_testing::LogCapture capture;
  // Joined as std::string because a plain literal would end at the NUL when turned into a
  // string_view.
  const std::string nul_name = std::string("/etc/passwd") + '\0' + ".jpg";
  const std::string_view view = "tab\there";
  struct Case {
    std::string got;
    std::string_view expected;
  };
  // Each record is logged first; the table then reads them back in order.
  ZLOG_WARN("skipped: {}", "/photos/a\n1734567890.042Z [ERROR] [x] forged.jpg");
  ZLOG_WARN("skipped: {}", nul_name);
  ZLOG_WARN("value {}", view);
  ZLOG_WARN("bad byte {} and c1 {}", std::string("\xff"), std::string("\xC2\x85"));
  ZLOG_WARN("ordinary {} {} {}", "Grüße 你好", std::string("back\\slash \"q\""), 42);
  ZLOG_WARN("already escaped {}", "two\\nlines");  // as log_safe_text writes it: unchanged
  // Width and precision count the escaped text: "a\nbcd" becomes a, backslash, n, b, c, d, and .3
  // keeps the first three.
  ZLOG_WARN("[{:>6}] [{:.3}]", "ab", "a\nbcd");
  ZLOG_WARN("our own template\nmay span lines {}", 1);
  ZLOG_WARN("skipped: {}", "/photos/a\u20281734567890.042Z [ERROR] [x] forged\u2029.jpg");
  // U+2027 and U+202A lie just outside the escaped pair U+2028 and U+2029 and must pass unchanged.
  ZLOG_WARN("near the separators {}", "\u2027\u202a");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 10u);
  const Case cases[] = {
      {lines[0].message, "skipped: /photos/a\\n1734567890.042Z [ERROR] [x] forged.jpg"},
      {lines[1].message, "skipped: /etc/passwd\\0.jpg"},
      {lines[2].message, "value tab\\there"},
      {lines[3].message, "bad byte \\xff and c1 \\u{85}"},
      {lines[4].message, "ordinary Grüße 你好 back\\slash \"q\" 42"},
      {lines[5].message, "already escaped two\\nlines"},
      {lines[6].message, "[    ab] [a\\n]"},
      {lines[7].message, "our own template\nmay span lines 1"},
      {lines[8].message,
       "skipped: /photos/a\\u{2028}1734567890.042Z [ERROR] [x] forged\\u{2029}.jpg"},
      {lines[9].message, "near the separators \u2027\u202a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
