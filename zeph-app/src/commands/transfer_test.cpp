// The transfer commands over the real server (on loopback): the managed state behind the
// commands' seam, and each stored upload reaching the page as a numbered state event.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/transfer.h"
#include "core_stream/stream.h"
#include "json/value.h"
#include "testing/app_fakes.h"
#include "testing/command_app.h"
#include "testing/loopback_http.h"

namespace {

namespace commands = zeph_app::commands;
namespace json = zeph_core::json;
using namespace std::chrono_literals;

// Takes one server through its whole life: not running, started, one upload stored and published,
// stopped, and stopped again. The steps depend on each other, since the upload needs the port and
// token from the start reply.
TEST(TransferCommands, TheServerStartsStoresAnUploadPublishesItAndStops) {
  zeph_testing::CommandApp a;
  zeph_app::AppHandle& app = a.app;
  auto& sink = a.sink;
  // A number other than zero shows that the event below carries the current counter value: it is
  // expected to arrive with seq 7.
  app.state<zeph_app::core_stream::CoreEventState>()->seq = 7;
  zeph_app::transfer_server::TransferOptions options;
  options.bind_address = "127.0.0.1";
  options.lan = [] { return std::optional<std::string>("192.168.1.20"); };
  // The type is spelled out because the commands look the service up as runtime::TransferService,
  // not as the derived class made here.
  app.manage<zeph_app::runtime::TransferService>(std::make_shared<commands::TransferStateService>(
      std::make_shared<zeph_app::transfer_server::TransferState>(options)));

  const auto call = [&](std::string_view name, std::string args = "{}") {
    // A reply that does not parse becomes a default Value, which the is_object check on the start
    // reply then catches.
    auto v = json::parse_value(a.ok(name, std::move(args)));
    return v ? *v : json::Value();
  };

  EXPECT_EQ(*call("get_transfer_info").find("running")->as_bool(), false);
  const auto inbox = a.dir / "phone inbox";
  std::string inbox_arg;
  // The quoting adds the surrounding quotes and any escapes, so the format string below has none
  // around the inbox. The doubled braces there are literal ones.
  json::append_quoted(inbox_arg, inbox.string());
  const json::Value started =
      call("start_transfer_server", fmt::format(R"({{"inbox":{},"port":0}})", inbox_arg));
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(*started.find("running")->as_bool(), true);
  EXPECT_EQ(*started.find("inbox")->as_string(), inbox.string());
  const auto port = static_cast<std::uint16_t>(*started.find("port")->as_u64());
  const std::string token = *started.find("token")->as_string();
  // Port 0 was asked for, so the reply has to name the port really bound before the upload can
  // connect to it.
  ASSERT_NE(port, 0);
  EXPECT_EQ(call("get_transfer_info"), started);

  // The token from the start reply goes along as t, and Content-Length 5 matches the body "hello".
  const std::string reply = zeph_testing::http_exchange(
      port, fmt::format("POST /upload?name=IMG_1.jpg&t={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                        "Content-Length: 5\r\n\r\nhello",
                        token, port));
  EXPECT_EQ(zeph_testing::reply_status(reply), 200) << reply;

  // The request thread publishes after its reply: wait for the event.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The deadline turns an event that never comes into a failed size check after ten seconds
  // instead of a hang.
  while (sink->events().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  const auto delivered = sink->events();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].name, "state");
  auto envelope = json::parse_value(delivered[0].payload);
  ASSERT_TRUE(envelope) << delivered[0].payload;
  EXPECT_EQ(*envelope->find("seq")->as_u64(), 7u);
  const json::Value* event = envelope->find("event");
  EXPECT_EQ(*event->find("kind")->as_string(), "transfer_progress");
  EXPECT_EQ(json::to_json_text(*event->find("payload")), R"({"completed":1,"total":1})");

  // Stop answers with the server as it was while running, hence running true and the same token.
  // Only the following query shows false, and a second stop finds nothing and gives null.
  const json::Value stopped = call("stop_transfer_server");
  EXPECT_EQ(*stopped.find("running")->as_bool(), true);
  EXPECT_EQ(*stopped.find("token")->as_string(), token);
  EXPECT_EQ(*call("get_transfer_info").find("running")->as_bool(), false);
  EXPECT_TRUE(call("stop_transfer_server").is_null());
}

}  // namespace
