#include "telemetry/event.h"

#include <sys/utsname.h>

#include <chrono>

#include <gtest/gtest.h>

#include "telemetry/event_recorder.h"

namespace {

using namespace zeph_core::telemetry;

const EventContext kContext{"0f8e2d3c-1b2a-4c5d-8e9f-001122334455", "1.1.2", "linux_x86_64"};

TEST(EventLogLine, GoldenWithSortedKeysAndLastRepeatedValue) {
  EXPECT_EQ(event_log_line("scan_completed",
                           {{"groups", "3"}, {"file_count", "10"}, {"groups", "4"}, {"a", "é"}},
                           kContext, 1700000000),
            R"({"app_version":"1.1.2","distinct_id":"0f8e2d3c-1b2a-4c5d-8e9f-001122334455",)"
            R"("event":"scan_completed","os_version":"linux_x86_64",)"
            R"("props":{"a":"é","file_count":"10","groups":"4"},"ts":1700000000})"
            "\n");
}

TEST(EventLogLine, EventWithoutPropertiesHasAnEmptyObject) {
  const std::string line = event_log_line("keep_changed", {}, kContext, 0);
  EXPECT_NE(line.find(R"("props":{},"ts":0})"), std::string::npos) << line;
}

TEST(UnixSeconds, WholeSecondsAndZeroBefore1970) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::milliseconds(1700000000999))),
            1700000000);
  EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::seconds(-5))), 0);
}

TEST(FormatOsVersion, SystemNameAndMachine) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(format_os_version(), std::string("linux_") + names.machine);
}

}  // namespace
