#include "log/facade.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {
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

}  // namespace
