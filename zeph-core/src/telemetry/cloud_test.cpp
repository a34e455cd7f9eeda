/*
 * Covers the settings lookup, the feedback envelope and its delivery, and the life of the two
 * process-wide clients. Settings and feedback are tested in this process with a map for the
 * environment and a fake HTTP client that records requests. The client tests each run in a fresh
 * process, because init_telemetry takes effect once per process and would carry its clients into
 * the next test.
 */
#include "telemetry/cloud.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "log/crash.h"
#include "testing/fake_http.h"
#include "testing/fresh_process.h"
#include "testing/log_capture.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"

namespace {

using namespace zeph_core::telemetry;
using namespace std::chrono_literals;
using zeph_core::log::Level;
using zeph_testing::FakeHttpClient;
using zeph_testing::LogCapture;

// The map is moved into the lambda, so the lookup outlives the call. It returns values as stored,
// without the filtering that env_text does, and an absent name gives nothing.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CloudSettings, EnvironmentOverBuildSettings) {
  const CloudSettings from_build = cloud_settings(env_of({}), "https://k@h/1", "phc_built");
  EXPECT_EQ(from_build.crash_dsn, "https://k@h/1");
  EXPECT_EQ(from_build.analytics_key, "phc_built");
  EXPECT_EQ(from_build.analytics_host, "");

  const CloudSettings from_env =
      cloud_settings(env_of({{"ZEPH_SENTRY_DSN", " https://e@h/2"},
                             {"ZEPH_POSTHOG_KEY", "phc_env"},
                             {"ZEPH_POSTHOG_HOST", "https://ph.example"}}),
                     "https://k@h/1", "phc_built");
  EXPECT_EQ(from_env.crash_dsn, " https://e@h/2");  // taken unchanged
  EXPECT_EQ(from_env.analytics_key, "phc_env");
  EXPECT_EQ(from_env.analytics_host, "https://ph.example");
  // With neither a variable nor a built-in value the DSN is empty, which is what later keeps the
  // crash client off.
  EXPECT_EQ(crash_dsn(env_of({}), ""), "");
}

// Surrounding blanks survive, while an empty value, the lone byte 0xff (never valid UTF-8) and an
// unset variable all give nothing.
TEST(EnvText, SetValidAndNotEmpty) {
  ::setenv("ZEPH_TEST_ENV_TEXT", " x ", 1);
  EXPECT_EQ(env_text("ZEPH_TEST_ENV_TEXT"), " x ");
  ::setenv("ZEPH_TEST_ENV_TEXT", "", 1);
  EXPECT_EQ(env_text("ZEPH_TEST_ENV_TEXT"), std::nullopt);
  ::setenv("ZEPH_TEST_ENV_TEXT", "\xff", 1);
  EXPECT_EQ(env_text("ZEPH_TEST_ENV_TEXT"), std::nullopt);
  ::unsetenv("ZEPH_TEST_ENV_TEXT");
  EXPECT_EQ(env_text("ZEPH_TEST_ENV_TEXT"), std::nullopt);
}

// The cases pin how lenient the split is: scheme and key may be missing, the host starts after the
// last "@", and the project is the first path segment, so "/prefix/42" gives "prefix". A DSN
// without a path gives nothing.
TEST(FeedbackTarget, DsnSplits) {
  struct Case {
    std::string_view dsn;
    std::optional<FeedbackTarget> expected;
  };
  const Case cases[] = {
      {"https://key@o9.ingest.example/42", FeedbackTarget{"o9.ingest.example", "42"}},
      {"key@o9.ingest.example/42", FeedbackTarget{"o9.ingest.example", "42"}},
      {"http://key@o9.ingest.example/42", FeedbackTarget{"o9.ingest.example", "42"}},
      {"https://key@host/prefix/42", FeedbackTarget{"host", "prefix"}},
      {"https://k@y@host/42", FeedbackTarget{"host", "42"}},
      {"https://host/42", FeedbackTarget{"host", "42"}},
      {"https://key@/42", FeedbackTarget{"", "42"}},
      {"https://key@host", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(feedback_target(c.dsn), c.expected) << c.dsn;
  // The URL is built with https whatever scheme the DSN had, since the target holds no scheme.
  EXPECT_EQ(feedback_url(FeedbackTarget{"host", "42"}), "https://host/api/42/envelope/");
}

// An envelope is three lines, each ended by a line feed: a header with DSN, event id and send
// time, an item header with the payload's length, and the payload itself. The length has to be in
// bytes, so the text contains a non-ASCII letter to tell bytes from characters.
TEST(FeedbackEnvelope, GoldenWithByteLength) {
  const UserFeedback feedback{"0123456789ab4def8011223344556677", std::nullopt, "a@b.example",
                              "Programm stürzte ab"};
  const std::string payload = R"({"comments":"Programm stürzte ab","email":"a@b.example",)"
                              R"("event_id":"0123456789ab4def8011223344556677","name":""})";
  EXPECT_EQ(payload.size(), 113u);  // 112 characters: "ü" is two bytes
  // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023, the sent_at expected
  // below.
  EXPECT_EQ(feedback_envelope("https://key@host/42", feedback,
                              std::chrono::system_clock::time_point(1700000000s)),
            R"({"dsn":"https://key@host/42","event_id":"0123456789ab4def8011223344556677",)"
            R"("sdk":{"name":"tidewright.crash","version":"1.1.2"},)"
            R"("sent_at":"2023-11-14T22:13:20.000Z"})"
            "\n"
            R"({"length":113,"type":"user_report"})"
            "\n" +
                payload + "\n");
}

TEST(FeedbackEnvelope, MissingNameAndEmailAreEmptyTexts) {
  // Ten seconds before the epoch is held at the epoch itself rather than written as a date in
  // 1969.
  const std::string body =
      feedback_envelope("https://key@host/42", {"id", std::nullopt, std::nullopt, "hi"},
                        std::chrono::system_clock::time_point(-10s));
  EXPECT_NE(body.find(R"("sent_at":"1970-01-01T00:00:00.000Z")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"({"comments":"hi","email":"","event_id":"id","name":""})"),
            std::string::npos)
      << body;
}

// Follows one delivered report from DSN to log line. The DSN says http, yet the request must go
// out over https.
TEST(SubmitUserFeedback, PostsTheEnvelopeWithItsTimeOuts) {
  FakeHttpClient http(FakeHttpClient::status(200));
  LogCapture logs;
  ASSERT_TRUE(submit_user_feedback(http, "http://key@o9.ingest.example/42",
                                   {"ev-1", std::nullopt, std::nullopt, "It crashed."}));
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://o9.ingest.example/api/42/envelope/");
  EXPECT_EQ(requests[0].connect_timeout, 5s);
  EXPECT_EQ(requests[0].total_timeout, 15s);
  EXPECT_EQ(requests[0].max_redirects, 5);
  ASSERT_EQ(requests[0].headers.size(), 1u);
  EXPECT_EQ(requests[0].headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "application/x-sentry-envelope"}));
  // The keys are in alphabetical order, so "name" closes the payload, and a missing name is sent
  // as an empty text.
  EXPECT_TRUE(requests[0].body.ends_with(R"("event_id":"ev-1","name":""})"
                                         "\n"));
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"cloud-telemetry: user_feedback submitted (event_id=ev-1)"});
  EXPECT_EQ(logs.lines().back().target, "zeph_core::telemetry::cloud");
}

// Each case must give an error result and exactly one warning. The two DSN cases stop before the
// network, so they expect no request although the fake would answer 200.
TEST(SubmitUserFeedback, UndeliveredFeedbackIsAWarnAndAnError) {
  // "<html>" and its line feed make 7 characters, so a cut at 512 leaves 505 of the 2000 x's,
  // followed by an ellipsis. The line feed counts as one character although the log shows it as
  // the two characters \n.
  const std::string long_body = "<html>\n" + std::string(2000, 'x');
  struct Case {
    std::string_view name;
    std::string_view dsn;
    FakeHttpClient::Answer answer;
    std::string warn;
    bool requested;
  };
  const Case cases[] = {
      {"bad DSN", "https://key@host", FakeHttpClient::status(200),
       "cloud-telemetry: user_feedback skipped (bad DSN)", false},
      {"no DSN", "", FakeHttpClient::status(200), "cloud-telemetry: user_feedback skipped (no DSN)",
       false},
      {"error status", "https://key@host/42", FakeHttpClient::status(413, "too big\r\nX"),
       "cloud-telemetry: user_feedback POST failed: status 413: too big\\r\\nX", true},
      {"long error body", "https://key@host/42", FakeHttpClient::status(500, long_body),
       "cloud-telemetry: user_feedback POST failed: status 500: <html>\\n" +
           std::string(512 - 7, 'x') + "…",
       true},
      {"no answer", "https://key@host/42",
       [](const HttpRequest&) -> FakeHttpClient::Reply {
         // A request that gets no reply has no status, so the reason from the HTTP client goes
         // into the warning instead.
         return std::unexpected("Connection timed out after 5001 milliseconds");
       },
       "cloud-telemetry: user_feedback POST failed: Connection timed out after 5001 milliseconds",
       true},
  };
  for (const Case& c : cases) {
    // A new fake and a new log capture for each case keep the counts from adding up.
    FakeHttpClient http(c.answer);
    LogCapture logs;
    const auto result = submit_user_feedback(http, c.dsn, {"ev", std::nullopt, std::nullopt, "x"});
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(logs.messages(Level::Warn), std::vector<std::string>{c.warn}) << c.name;
    EXPECT_EQ(http.requests().size(), c.requested ? 1u : 0u) << c.name;
  }
}

// The clients are process-wide and start once: each test checks in a process of its own.
TEST(CloudClients, BeforeTheStartNothingIsSent) {
  zeph_testing::expect_in_fresh_process([] {
    EXPECT_FALSE(crash_client_started());
    EXPECT_EQ(capture_app_error("engine_panic", "boom", "scan_folder"), std::nullopt);
    send_analytics_event("app_started", {}, {});  // no client: nothing happens
  });
}

// One long scenario, as the request count runs through it: one app error, one analytics event and
// one panic make three, and nothing may be added after the switch goes off.
TEST(CloudClients, StartOnceAndFollowTheTelemetrySwitch) {
  zeph_testing::expect_in_fresh_process([] {
    auto http = std::make_shared<FakeHttpClient>(FakeHttpClient::status(200));
    // The lambda given to the clients shares ownership of the flag, because the clients are never
    // freed and may read it after this scope has ended.
    auto on = std::make_shared<std::atomic<bool>>(true);  // as long as the clients that read it
    {
      LogCapture logs;
      init_telemetry("1.1.2", {"https://pub@crash.example/42", "phc_key", "https://ph.example/"},
                     {http, [on] { return on->load(); }});
      EXPECT_EQ(logs.messages(Level::Info),
                (std::vector<std::string>{"cloud-telemetry: sentry init (release=1.1.2)",
                                          "cloud-telemetry: posthog init"}));
      // Empty settings and a switch that is off would show at once if this call counted: it would
      // log two more INFO lines, and the captures below would fail.
      init_telemetry("9.9.9", {"", "", ""}, {http, [] { return false; }});  // no effect
      EXPECT_EQ(logs.messages(Level::Info).size(), 2u);
    }
    ASSERT_TRUE(crash_client_started());
    ASSERT_TRUE(analytics_client_started());

    const std::optional<std::string> id = capture_app_error("engine_panic", "boom", "scan_folder");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    // The crash client does not wait for its upload, so the test has to wait before it looks at
    // the request.
    ASSERT_TRUE(http->wait_for_requests(1, 5s));
    EXPECT_EQ(http->requests()[0].url, "https://crash.example/api/42/envelope/");
    EXPECT_NE(http->requests()[0].body.find(R"("formatted":"[engine_panic] (scan_folder) boom")"),
              std::string::npos);
    // The returned id has 36 characters with dashes, while the envelope carries the 32 hex digits
    // alone, so the dashes are removed before the search.
    std::string hex = *id;
    std::erase(hex, '-');
    EXPECT_NE(http->requests()[0].body.find(hex), std::string::npos);

    send_analytics_event("app_started", {{"version", "1.1.2"}}, {"anon", "1.1.2", "linux_x"});
    // No wait is needed here: the analytics client sends on the calling thread, so the request is
    // recorded by the time the call returns.
    ASSERT_EQ(http->requests().size(), 2u);
    // The host was given with a trailing slash, which must not appear doubled in the URL.
    EXPECT_EQ(http->requests()[1].url, "https://ph.example/i/v0/e/");

    // The panic hook reports through the same client.
    zeph_testing::TempDir logs_dir;
    zeph_testing::StderrCapture quiet;
    zeph_core::log::set_crash_log_dir(logs_dir.path());
    zeph_core::log::handle_panic("kaput", "src/x.cpp:7");
    const auto record = zeph_core::log::read_last_crash(logs_dir.path());
    // An event id in the local record shows that the hook set by init_telemetry was called and its
    // result stored.
    ASSERT_TRUE(record && record->event_id);
    ASSERT_TRUE(http->wait_for_requests(3, 5s));
    EXPECT_NE(http->requests()[2].body.find(R"("level":"fatal")"), std::string::npos);

    *on = false;  // switched off: nothing more leaves, the local record is still written
    EXPECT_EQ(capture_app_error("engine_panic", "boom", "scan_folder"), std::nullopt);
    zeph_core::log::handle_panic("kaput again", "src/x.cpp:8");
    const auto second = zeph_core::log::read_last_crash(logs_dir.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message, "kaput again");
    EXPECT_EQ(second->event_id, std::nullopt);
    // Gives a report that was queued by mistake the chance to go out before the count is taken;
    // without the flush the count could be read too early and hide it.
    zeph_core::log::flush_crash_reports();
    EXPECT_EQ(http->requests().size(), 3u);
  });
}

TEST(CloudClients, ABadDsnLeavesTheCrashClientOffWithAWarn) {
  zeph_testing::expect_in_fresh_process([] {
    auto http = std::make_shared<FakeHttpClient>();
    LogCapture logs;
    // The text is not empty, so it reaches parse_dsn and is refused there with a WARN. The empty
    // analytics key gives just an INFO line and leaves the list of warnings at one.
    init_telemetry("1.1.2", {"not a dsn", "", ""}, {http, [] { return true; }});
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{"cloud-telemetry: sentry off (bad DSN)"});
    EXPECT_EQ(capture_app_error("engine_panic", "boom", "scan_folder"), std::nullopt);
    EXPECT_TRUE(http->requests().empty());
  });
}

}  // namespace
