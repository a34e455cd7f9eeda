// The outbound clients against HTTPS servers on 127.0.0.1, through the real libcurl client.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "platform/curl_http_client.h"
#include "telemetry/cloud.h"
#include "telemetry/update.h"
#include "telemetry_state/telemetry_state.h"
#include "testing/fresh_process.h"
#include "testing/log_capture.h"
#include "testing/loopback_https_server.h"

namespace {

using namespace std::chrono_literals;
using namespace zeph_core::telemetry;
using zeph_app::platform::CurlHttpClient;
using zeph_app::telemetry_state::TelemetryState;
using zeph_testing::CannedReply;
using zeph_testing::HttpExchange;
using zeph_testing::LoopbackHttpsServer;

// The loopback server, a client that trusts its certificate and a DSN naming it.
struct Loopback : zeph_testing::LoopbackHttps {
  // The base is built first, so its certificate exists by the time the client is given it.
  explicit Loopback(LoopbackHttpsServer::Handler handler)
      : LoopbackHttps(std::move(handler)),
        http(
            std::make_shared<CurlHttpClient>(zeph_app::platform::CurlOptions{certificate.cert()})) {
  }
  // The key and the project number return in the crash test: "pubkey" as sentry_key in the header,
  // 42 in the path "/api/42/envelope/".
  std::string dsn() const {
    return "https://pubkey@127.0.0.1:" + std::to_string(server.port()) + "/42";
  }

  std::shared_ptr<CurlHttpClient> http;
};

// An absent key and a value that is not a string both give "<missing>", so a comparison fails with
// readable text instead of following a null pointer.
std::string text_at(const zeph_core::json::Value& v, std::string_view key) {
  const auto* found = v.find(key);
  return found != nullptr && found->as_string() ? *found->as_string() : "<missing>";
}

// The clients start once per process and are kept until it ends: checked where no other
// test has started them.
TEST(Loopback, AnalyticsAndCrashReportsReachTheirEndpointsOnlyWhileOn) {
  zeph_testing::expect_in_fresh_process([] {
    Loopback loop([](const HttpExchange&) { return CannedReply::answer(200, "{\"status\":1}"); });
    // Kept as long as the clients that read its switch.
    auto state = std::make_shared<TelemetryState>(
        loop.dir / "data/telemetry.jsonl",
        zeph_core::telemetry::EventContext{"anon-42", "1.1.2", "linux_x86_64"});
    state->set_enabled(true);
    // The switch is handed over as a function, not as a value, so turning it off further down
    // reaches clients that have already started. The function holds the state by shared pointer
    // and so keeps it alive for them.
    init_telemetry(state->release(), {loop.dsn(), "phc_test", loop.server.url("")},
                   {loop.http, [state] { return state->enabled(); }});

    state->capture_event("app_started", {{"version", "1.1.2"}});
    // Sending is not finished when capture_event returns; the request count means something only
    // after the flush.
    ASSERT_TRUE(state->flush(10s));
    ASSERT_EQ(loop.server.requests().size(), 1u);
    const HttpExchange event = loop.server.requests()[0];
    EXPECT_EQ(event.method, "POST");
    EXPECT_EQ(event.target, "/i/v0/e/");
    const auto body = zeph_core::json::parse_value(event.body);
    ASSERT_TRUE(body) << event.body;
    EXPECT_EQ(text_at(*body, "event"), "app_started");
    EXPECT_EQ(text_at(*body, "distinct_id"), "anon-42");
    EXPECT_EQ(text_at(*body, "api_key"), "phc_test");
    const auto* props = body->find("properties");
    ASSERT_TRUE(props);
    EXPECT_EQ(text_at(*props, "version"), "1.1.2");
    EXPECT_EQ(text_at(*props, "app_version"), "1.1.2");
    EXPECT_EQ(text_at(*props, "os_version"), "linux_x86_64");
    // An event sent to the server is written to the local event log as well.
    EXPECT_NE(zeph_testing::read_file(loop.dir / "data/telemetry.jsonl").find("app_started"),
              std::string::npos);

    const auto id = capture_app_error("engine_panic", "boom", "scan_folder");
    ASSERT_TRUE(id);
    // The crash report is not covered by the event flush, so the test waits for the server to have
    // seen two requests before it reads the second.
    ASSERT_TRUE(loop.server.wait_for_requests(2, 10s));
    const HttpExchange crash = loop.server.requests()[1];
    EXPECT_EQ(crash.target, "/api/42/envelope/");
    EXPECT_NE(crash.header("x-sentry-auth").find("sentry_key=pubkey"), std::string::npos);
    EXPECT_NE(crash.body.find("[engine_panic] (scan_folder) boom"), std::string::npos);
    // The envelope carries the id without dashes, so they are removed before the search.
    std::string hex = *id;
    std::erase(hex, '-');
    EXPECT_NE(crash.body.find("\"event_id\":\"" + hex + "\""), std::string::npos) << crash.body;

    // From here each way of sending is tried with the switch off: a plain event, a page event and
    // a crash report, which then yields no id.
    state->set_enabled(false);
    state->capture_event("keep_changed", {});
    state->capture_ui_event("undo_offered", {});
    EXPECT_EQ(capture_app_error("engine_panic", "boom", "scan_folder"), std::nullopt);
    ASSERT_TRUE(state->flush(10s));
    std::this_thread::sleep_for(200ms);  // room for a stray send to arrive, were there one
    // Still the one event and the one crash report from before the switch went off.
    EXPECT_EQ(loop.server.requests().size(), 2u);
  });
}

TEST(Loopback, UpdateFeedAnswersAndFailures) {
  const std::string feed =
      R"({"schema":1,"Tidewright":{"linux-standalone":{"version":"2.0.0",)"
      R"("url":"https://dl.example/tidewright.deb","notes_url":"https://dl.example/notes"}}})";
  // The handler refers to feed, which is declared before the server and therefore outlives it.
  Loopback loop([&](const HttpExchange& ex) {
    if (ex.target == "/meta.info.json") return CannedReply::answer(200, feed);
    // Dropping the feed's opening brace and putting the padding in front gives one valid JSON
    // object. Read in full it would announce 2.0.0, so an answer of "current" shows that the reply
    // was cut.
    if (ex.target == "/huge")  // cut inside the padding, so no longer JSON
      return CannedReply::answer(200,
                                 R"({"pad":")" + std::string(70000, 'x') + "\"," + feed.substr(1));
    // The body is a good feed on purpose: the status alone must make the client ignore it.
    return CannedReply::answer(404, feed);
  });
  const zeph_core::model::UpdateInfo found =
      check_update_feed(*loop.http, loop.server.url("/meta.info.json"), "1.1.2");
  EXPECT_TRUE(found.update_available);
  EXPECT_EQ(found.latest, "2.0.0");
  EXPECT_EQ(found.notes_url, "https://dl.example/notes");
  // A failed check is not reported as an error; it looks the same as being up to date.
  EXPECT_EQ(check_update_feed(*loop.http, loop.server.url("/gone"), "1.1.2"),
            update_info_current("1.1.2"));
  EXPECT_EQ(check_update_feed(*loop.http, loop.server.url("/huge"), "1.1.2"),
            update_info_current("1.1.2"));
}

TEST(Loopback, ASilentFeedIsAnsweredWithinItsTimeOut) {
  Loopback loop([](const HttpExchange&) { return CannedReply::silence(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_update_feed(*loop.http, loop.server.url("/meta.info.json"), "1.1.2"),
            update_info_current("1.1.2"));
  // The server never answers, so it is the client that has to give up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5500ms);
  // One request shows that the client did reach the server, and that it did not ask again after
  // the silence.
  EXPECT_EQ(loop.server.requests().size(), 1u);
}

// Feedback is sent with the client and DSN passed in, not through the clients started once per
// process, so this test needs no fresh process.
TEST(Loopback, CrashFeedbackArrivesOverTls) {
  Loopback loop([](const HttpExchange&) { return CannedReply::answer(200, "{}"); });
  zeph_testing::LogCapture logs;
  const UserFeedback feedback{"0123456789ab4def8011223344556677", std::nullopt, "ann@example.org",
                              "應用程式當機了"};
  ASSERT_TRUE(submit_user_feedback(*loop.http, loop.dsn(), feedback));
  ASSERT_EQ(loop.server.requests().size(), 1u);
  const HttpExchange post = loop.server.requests()[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/42/envelope/");
  EXPECT_EQ(post.header("content-type"), "application/x-sentry-envelope");
  // The absent name is sent as an empty string, not left out.
  const std::string payload = R"({"comments":"應用程式當機了","email":"ann@example.org",)"
                              R"("event_id":"0123456789ab4def8011223344556677","name":""})";
  // Stops at the opening quote of the id: the rest of the envelope header is not compared.
  const std::string header = R"({"dsn":")" + loop.dsn() + R"(","event_id":")";
  EXPECT_TRUE(post.body.starts_with(header)) << post.body;
  // The length counts bytes, not characters: the seven characters of the comment take 21 bytes in
  // UTF-8, so a character count would come out 14 too small.
  EXPECT_TRUE(post.body.ends_with(
      fmt::format("\n{{\"length\":{},\"type\":\"user_report\"}}\n{}\n", payload.size(), payload)))
      << post.body;
  // The whole list is compared, so a second Info line would fail the test, as would one that
  // repeated the user's address or comment.
  EXPECT_EQ(logs.messages(zeph_core::log::Level::Info),
            std::vector<std::string>{"cloud-telemetry: user_feedback submitted (event_id="
                                     "0123456789ab4def8011223344556677)"});
}

}  // namespace
