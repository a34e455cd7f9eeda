#include "telemetry/crash_client.h"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_http.h"

namespace {

using namespace zeph_core::telemetry;
using namespace std::chrono_literals;
using zeph_testing::FakeHttpClient;

TEST(ParseDsn, Table) {
  struct Case {
    std::string_view text;
    std::optional<Dsn> expected;
  };
  const Case cases[] = {
      {"https://abc@o1.ingest.example/42", Dsn{"abc", "o1.ingest.example", "", "42"}},
      {"http://abc@127.0.0.1:9000/42", Dsn{"abc", "127.0.0.1:9000", "", "42"}},
      {"https://abc:secret@host/42", Dsn{"abc", "host", "", "42"}},
      {"https://abc@host/prefix/sub/42/", Dsn{"abc", "host", "/prefix/sub", "42"}},
      {"https://a@b@host/42", Dsn{"a@b", "host", "", "42"}},
      {"abc@host/42", std::nullopt},         // no scheme
      {"https://host/42", std::nullopt},     // no key
      {"https://@host/42", std::nullopt},    // empty key
      {"https://abc@host", std::nullopt},    // no project
      {"https://abc@/42", std::nullopt},     // no host
      {"https://abc@host/x", std::nullopt},  // project not a number
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_dsn(c.text), c.expected) << c.text;
}

TEST(EnvelopeUrl, AlwaysHttps) {
  EXPECT_EQ(envelope_url(*parse_dsn("http://k@h:1/p/42")), "https://h:1/p/api/42/envelope/");
  EXPECT_EQ(envelope_url(*parse_dsn("https://k@h/42")), "https://h/api/42/envelope/");
}

const Uuid kId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x4d, 0xef,
               0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

TEST(CrashEventEnvelope, Golden) {
  const std::string envelope =
      crash_event_envelope("1.1.2", CrashLevel::Error, "[engine_panic] (scan_folder) boom", kId,
                           std::chrono::system_clock::time_point(1700000000s));
  const std::string payload =
      R"({"event_id":"0123456789ab4def8011223344556677","level":"error","logger":"zeph",)"
      R"("message":{"formatted":"[engine_panic] (scan_folder) boom"},"platform":"native",)"
      R"("release":"1.1.2","sdk":{"name":"tidewright.crash","version":"1.1.2"},)"
      R"("timestamp":"2023-11-14T22:13:20.000Z"})";
  EXPECT_EQ(envelope,
            R"({"event_id":"0123456789ab4def8011223344556677","sdk":{"name":"tidewright.crash",)"
            R"("version":"1.1.2"},"sent_at":"2023-11-14T22:13:20.000Z"})"
            "\n" +
                fmt::format(R"({{"length":{},"type":"event"}})", payload.size()) + "\n" + payload +
                "\n");
}

struct ClientFixture {
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  std::atomic<bool> on{true};
  CrashClient client{*parse_dsn("https://pub@crash.example/42"), "1.1.2", http,
                     [this] { return on.load(); }};
};

TEST(CrashClient, CaptureAnswersAFreshIdAndSendsInTheBackground) {
  ClientFixture f;
  const Uuid a = f.client.capture_message(CrashLevel::Fatal, "boom");
  const Uuid b = f.client.capture_message(CrashLevel::Error, "bang");
  EXPECT_NE(a, Uuid{});
  EXPECT_NE(a, b);
  ASSERT_TRUE(f.client.flush(5s));
  const auto requests = f.http->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://crash.example/api/42/envelope/");
  EXPECT_NE(requests[0].body.find(R"("event_id":")" + uuid_hex(a)), std::string::npos);
  EXPECT_NE(requests[0].body.find(R"("level":"fatal")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("formatted":"bang")"), std::string::npos);
  bool auth = false;
  for (const auto& [name, value] : requests[0].headers)
    auth = auth || (name == "X-Sentry-Auth" && value.find("sentry_key=pub") != std::string::npos);
  EXPECT_TRUE(auth);
  EXPECT_GT(requests[0].connect_timeout.count(), 0);
  EXPECT_GT(requests[0].total_timeout.count(), 0);
}

TEST(CrashClient, NothingLeavesWithTelemetryOff) {
  ClientFixture f;
  f.on = false;
  EXPECT_EQ(f.client.capture_message(CrashLevel::Fatal, "boom"), Uuid{});
  ASSERT_TRUE(f.client.flush(5s));
  EXPECT_TRUE(f.http->requests().empty());
}

TEST(CrashClient, AFullQueueDropsTheMessageAndAnswersNil) {
  std::mutex gate;
  gate.lock();  // the service hangs
  auto http = std::make_shared<FakeHttpClient>([&](const HttpRequest&) -> FakeHttpClient::Reply {
    std::lock_guard wait(gate);
    return HttpResponse{200, "", false};
  });
  {
    CrashClient client(*parse_dsn("https://pub@crash.example/42"), "1.1.2", http,
                       [] { return true; });
    int nil = 0;
    for (std::size_t i = 0; i < kCrashQueueCapacity + 5; ++i)
      nil += client.capture_message(CrashLevel::Error, "x") == Uuid{} ? 1 : 0;
    EXPECT_GE(nil, 4);  // one message may already have been taken by the sender
    gate.unlock();
    ASSERT_TRUE(client.flush(5s));
  }
}

}  // namespace
