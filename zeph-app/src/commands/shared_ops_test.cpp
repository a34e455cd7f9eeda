// The report of a caught engine failure, with and without a crash-report client.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/shared_ops.h"
#include "core_stream/stream.h"
#include "json/value.h"
#include "testing/app_fakes.h"
#include "testing/log_capture.h"

namespace {

using zeph_core::log::Level;

// A handle wired for events only. The crash-report client is left to each test, so that its
// absence can be tested too. The sink is shared with the handle, which lets a test read what was
// emitted.
struct App {
  zeph_app::AppHandle app{zeph_app::runtime::AppOptions{1, {}}};
  std::shared_ptr<zeph_testing::RecordingEventSink> sink =
      std::make_shared<zeph_testing::RecordingEventSink>();
  App() {
    app.set_event_sink(sink);
    app.manage(std::make_shared<zeph_app::core_stream::CoreEventState>());
  }
};

TEST(ReportEngineError, PublishesTheEventAndLogsTheEventIdOnlyWhenOneCameBack) {
  // The empty id plays a service that takes the report but returns no id: one report is still
  // sent, and nothing is logged.
  for (const std::string event_id : {"", "abc123"}) {
    SCOPED_TRACE(event_id);
    // A fresh handle and sink for each round keep the expected event count at one.
    App a;
    auto crash = std::make_shared<zeph_testing::FakeCrashReports>();
    crash->event_id = event_id;
    // The explicit type registers the fake under the interface instead of under its own class.
    a.app.manage<zeph_app::runtime::CrashReports>(crash);
    zeph_testing::LogCapture log;

    zeph_app::commands::report_engine_error(a.app, "engine_panic", "boom", "scan_folder");

    ASSERT_EQ(crash->sent().size(), 1u);
    EXPECT_EQ(crash->sent()[0].message, "boom");
    const auto infos = log.messages(Level::Info);
    if (event_id.empty()) {
      EXPECT_TRUE(infos.empty());
    } else {
      ASSERT_EQ(infos.size(), 1u);
      EXPECT_EQ(infos[0], "sentry event_id=abc123 (app-error engine_panic @ scan_folder)");
    }
    const auto events = a.sink->events();
    ASSERT_EQ(events.size(), 1u);
    // The event sits inside an envelope: its kind and payload are under the "event" key.
    const auto envelope = zeph_core::json::parse_value(events[0].payload);
    ASSERT_TRUE(envelope) << events[0].payload;
    const auto* event = envelope->find("event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(*event->find("kind")->as_string(), "engine_error");
    const auto* payload = event->find("payload");
    EXPECT_EQ(*payload->find("code")->as_string(), "engine_panic");
    EXPECT_EQ(*payload->find("message")->as_string(), "boom");
    EXPECT_EQ(*payload->find("location")->as_string(), "scan_folder");
    // The time comes from the real clock, so only its presence can be checked.
    EXPECT_GT(*payload->find("ts")->as_u64(), 0u);
  }
}

TEST(ReportEngineError, WithoutAnyCrashClientStillPublishes) {
  App a;
  zeph_app::commands::report_engine_error(a.app, "engine_panic", "x", "delete_to_trash");
  EXPECT_EQ(a.sink->events().size(), 1u);
}

}  // namespace
