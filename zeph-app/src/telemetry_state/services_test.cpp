/*
 * Checks the service wrappers in a build without addresses or keys. The fixture clears the
 * environment before each test, and a test then sets just the variable it examines. Results are
 * judged by return values and captured log lines. The start-up test runs in a process of its own
 * and uses the local event log to show that recording works without any client.
 */
#include "telemetry_state/services.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "telemetry/cloud.h"
#include "telemetry_state/build_settings.h"
#include "testing/fresh_process.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using namespace zeph_app::telemetry_state;
using zeph_core::log::Level;
using zeph_core::telemetry::InstallChannel;

// Unsets the service variables for one test, so nothing can point the clients outside.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables set by one test stay set in the process, so clearing them at the start keeps the
    // tests independent of their order and of the developer's shell.
    for (const char* name : {"ZEPH_SENTRY_DSN", "ZEPH_POSTHOG_KEY", "ZEPH_POSTHOG_HOST",
                             "ZEPH_UPDATE_URL", "ZEPH_CHANNEL"})
      ::unsetenv(name);
  }
};

// The other tests rely on these empty settings: a built-in feed address could send the update test
// to the network.
TEST_F(Services, ATestBuildCarriesNoServiceAddressOrKey) {
  const BuildSettings& built_in = build_settings();
  EXPECT_EQ(built_in.crash_dsn, "");
  EXPECT_EQ(built_in.analytics_key, "");
  EXPECT_EQ(built_in.feedback_form_id, "");
  EXPECT_EQ(built_in.update_feed_url, "");
}

TEST_F(Services, ChannelComesFromTheEnvironment) {
  EXPECT_EQ(detect_install_channel(), InstallChannel::Standalone);
  ::setenv("ZEPH_CHANNEL", " MS-Store ", 1);
  EXPECT_EQ(detect_install_channel(), InstallChannel::Store);
  ::setenv("ZEPH_CHANNEL", "beta", 1);
  EXPECT_EQ(detect_install_channel(), InstallChannel::Standalone);
}

TEST_F(Services, WithoutAFeedAddressThereIsNoUpdate) {
  EXPECT_EQ(check_update_feed("1.1.2"), zeph_core::telemetry::update_info_current("1.1.2"));
  ::setenv("ZEPH_UPDATE_URL", "http://127.0.0.1:9/meta.info.json", 1);  // not https: ignored
  EXPECT_EQ(check_update_feed("1.1.2"), zeph_core::telemetry::update_info_current("1.1.2"));
}

TEST_F(Services, FeedbackWithoutADsnIsNotDelivered) {
  // The capture must exist before the call, since the warning is logged during it.
  zeph_testing::LogCapture logs;
  const auto result = submit_user_feedback("ev", std::nullopt, "a@b.example", "It crashed.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "crash feedback not sent: no crash-report service is configured");
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"cloud-telemetry: user_feedback skipped (no DSN)"});
}

// The clients start once per process: checked where no other test has started them.
TEST_F(Services, UnconfiguredClientsNeverStart) {
  zeph_testing::expect_in_fresh_process([] {
    zeph_testing::TempDir dir;
    TelemetryState state(dir / "telemetry.jsonl", {"anon", "1.1.2", "linux_x86_64"});
    // Switching on first leaves the missing crash client as the only reason for capture_app_error
    // to give no id.
    state.set_enabled(true);
    zeph_testing::LogCapture logs;
    init_telemetry(state);
    EXPECT_EQ(logs.messages(Level::Info),
              (std::vector<std::string>{"cloud-telemetry: sentry off (no DSN)",
                                        "cloud-telemetry: posthog off (no key)"}));
    EXPECT_FALSE(zeph_core::telemetry::crash_client_started());
    EXPECT_FALSE(zeph_core::telemetry::analytics_client_started());
    EXPECT_EQ(capture_app_error("engine_panic", "boom", "scan_folder"), std::nullopt);
    // Events are still kept in the local log while telemetry is on.
    state.capture_event("app_started", {{"version", "1.1.2"}});
    // The sender thread writes the file, so it is read only after the flush has succeeded.
    ASSERT_TRUE(state.flush(std::chrono::seconds(5)));
    EXPECT_NE(zeph_testing::read_file(dir / "telemetry.jsonl").find("app_started"),
              std::string::npos);
  });
}

}  // namespace
