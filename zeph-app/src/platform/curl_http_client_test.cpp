/*
 * Runs the client against an HTTPS server on the loopback interface, with a lambda in each test
 * deciding the replies. The tests check what send returns, and several also check the requests the
 * server recorded, which show what really went over the wire. Failures covered are a refused
 * scheme, an untrusted certificate, too many redirects and a server that stays silent.
 */
#include "platform/curl_http_client.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "testing/loopback_https_server.h"

namespace {

using namespace std::chrono_literals;
using zeph_app::platform::CurlHttpClient;
using zeph_core::telemetry::HttpRequest;
using zeph_testing::CannedReply;
using zeph_testing::HttpExchange;
using zeph_testing::LoopbackHttpsServer;

// The loopback server and a client that trusts its certificate.
struct Loopback : zeph_testing::LoopbackHttps {
  using LoopbackHttps::LoopbackHttps;
  // Makes the fixture's certificate the only trusted one, so the handshake with its self-signed
  // server succeeds.
  CurlHttpClient trusting() const { return CurlHttpClient({certificate.cert()}); }
};

// One limit serves as both connect and total time-out, so a hanging test ends after five seconds
// by default.
HttpRequest get(std::string url, std::chrono::milliseconds total = 5s) {
  HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = total;
  request.total_timeout = total;
  return request;
}

TEST(CurlHttpClient, GetsAnyStatusWithItsBody) {
  Loopback loop([](const HttpExchange& ex) {
    if (ex.target == "/missing") return CannedReply::answer(404, "not here");
    return CannedReply::answer(200, "hello");
  });
  CurlHttpClient http = loop.trusting();
  auto ok = http.send(get(loop.server.url("/feed")));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_FALSE(ok->truncated);
  auto missing = http.send(get(loop.server.url("/missing")));
  // A 404 is still a completed exchange, so it arrives as a value with its body and not as an
  // error.
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not here");
  EXPECT_EQ(loop.server.requests().at(0).method, "GET");
}

TEST(CurlHttpClient, PostsBodyAndHeaders) {
  Loopback loop([](const HttpExchange&) { return CannedReply::answer(202, ""); });
  CurlHttpClient http = loop.trusting();
  HttpRequest request = get(loop.server.url("/api/42/envelope/"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-sentry-envelope"}};
  request.body = std::string(5000, 'b');  // large enough that curl would ask to continue
  auto reply = http.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 202);
  const HttpExchange got = loop.server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/api/42/envelope/");
  EXPECT_EQ(got.header("content-type"), "application/x-sentry-envelope");
  // Empty because the client's bare "Expect:" line makes curl leave out the header it would add
  // itself.
  EXPECT_EQ(got.header("expect"), "");
  EXPECT_EQ(got.body, request.body);
}

TEST(CurlHttpClient, CutsALongBody) {
  Loopback loop(
      [](const HttpExchange&) { return CannedReply::answer(200, std::string(70000, 'x')); });
  CurlHttpClient http = loop.trusting();
  HttpRequest request = get(loop.server.url("/big"));
  // The server offers 70000 bytes, so the last 4464 are cut off and the call still succeeds.
  request.max_body_bytes = 65536;
  auto reply = http.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->truncated);
  EXPECT_EQ(reply->body, std::string(65536, 'x'));
}

TEST(CurlHttpClient, FollowsHttpsRedirectsOnly) {
  Loopback loop([](const HttpExchange& ex) {
    if (ex.target == "/old") return CannedReply::answer(301, "", {{"Location", "/new"}});
    if (ex.target == "/plain")
      return CannedReply::answer(302, "", {{"Location", "http://127.0.0.1:9/x"}});
    if (ex.target == "/loop") return CannedReply::answer(302, "", {{"Location", "/loop"}});
    return CannedReply::answer(200, "arrived");
  });
  CurlHttpClient http = loop.trusting();
  auto moved = http.send(get(loop.server.url("/old")));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->body, "arrived");
  // The redirect is refused for its scheme alone, so nothing has to listen on port 9.
  EXPECT_FALSE(http.send(get(loop.server.url("/plain"))));
  HttpRequest looping = get(loop.server.url("/loop"));
  looping.max_redirects = 3;
  EXPECT_FALSE(http.send(looping));
  // Two requests for "/old" and "/new", one for "/plain", whose target is never asked, and four
  // for "/loop": the first one plus the three redirects allowed.
  EXPECT_EQ(loop.server.requests().size(), 2u + 1u + 4u);
}

TEST(CurlHttpClient, RefusesWhatIsNotHttpsOrNotTrusted) {
  Loopback loop([](const HttpExchange&) { return CannedReply::answer(200, "x"); });
  CurlHttpClient trusting = loop.trusting();
  // Host and port are those of the running server, so only the scheme differs from a request that
  // would work.
  const std::string plain = "http://127.0.0.1:" + std::to_string(loop.server.port()) + "/";
  EXPECT_FALSE(trusting.send(get(plain)));
  CurlHttpClient system_trust;
  EXPECT_FALSE(system_trust.send(get(loop.server.url("/"))));  // self-signed
  // Neither attempt became a request: the plain URL is refused before connecting, the certificate
  // during the handshake.
  EXPECT_TRUE(loop.server.requests().empty());
}

TEST(CurlHttpClient, ASilentServerEndsInTheTotalTimeOut) {
  Loopback loop([](const HttpExchange&) { return CannedReply::silence(); });
  CurlHttpClient http = loop.trusting();
  auto reply = http.send(get(loop.server.url("/"), 300ms));
  ASSERT_FALSE(reply);
  // The first letter is left out so that "Timed out" and "timed out" both match.
  EXPECT_NE(reply.error().find("imed out"), std::string::npos) << reply.error();
}

}  // namespace
