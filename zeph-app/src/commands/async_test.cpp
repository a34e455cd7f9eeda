// The machinery of the async commands: arguments read in the task, the hop to the blocking
// pool, join failures, one reply per call, replies in completion order.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cache/estimate.h"
#include "commands/dispatch.h"
#include "data_dir/data_dir.h"
#include "log/crash.h"
#include "log/setup.h"
#include "testing/app_fakes.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

namespace commands = zeph_app::commands;
using commands::AsyncCall;
using commands::JoinRule;
using commands::Payload;
using zeph_app::AppHandle;

// Drives async commands end to end through dispatch_command, with small tables built per test for
// the machinery and the default table for the built-in readers. App ties an AppHandle to a
// temporary data directory; its call passes the arguments as JSON text and blocks on a ReplyProbe
// until the answer arrives. Success texts are therefore JSON, while error texts are plain. The
// tests judge a command by its reply, its log lines and the crash record.
struct App {
  // Declared before app, so it is destroyed after it: the directory is still there while the app
  // shuts down.
  zeph_testing::TempDir dir;
  AppHandle app{zeph_app::runtime::AppOptions{2, {}}};

  App() { zeph_core::data_dir::set_data_dir_override(dir.path()); }

  commands::Answer call(const commands::CommandTable& table, std::string_view name,
                        std::string args = "{}") {
    zeph_testing::ReplyProbe probe;
    EXPECT_TRUE(commands::dispatch_command(table, app, name, Payload::text(std::move(args)), "main",
                                           probe.handle()));
    return probe.wait();
  }
  commands::Answer call(std::string_view name, std::string args = "{}") {
    return call(commands::default_command_table(), name, std::move(args));
  }
};

std::string panicked_text(std::string_view prefix, std::string_view message) {
  // The task number differs from run to run, hence \d+. Both arguments become part of the regex:
  // an empty prefix with the message x gives task \d+ panicked with message "x", with nothing
  // before it.
  return fmt::format(R"({}task \d+ panicked with message "{}")", prefix, message);
}

TEST(AsyncCommands, APanicInBlockingWorkRunsTheHookAnswersTheJoinTextAndTheAppGoesOn) {
  App a;
  const auto logs_dir = a.dir.path() / "logs";
  // Must come before the panic, and with the same folder that read_last_crash is given below.
  zeph_core::log::init_logging(logs_dir);
  commands::CommandTable table;
  table.add_async("list_scan_sessions", commands::kNoInject, commands::args<>(),
                  [](AsyncCall call) {
                    // The return type is spelled out because a lambda that only throws would be
                    // deduced as void. The exception reaches the hop as a JoinError, so the
                    // default rule words the answer.
                    call.hop([]() -> int { throw std::runtime_error("sessions.db vanished"); });
                  });
  table.add_async("ok_after", commands::kNoInject, commands::args<>(),
                  [](AsyncCall call) { call.hop([] { return 7; }); });

  zeph_testing::LogCapture logs;
  const commands::Answer failed = a.call(table, "list_scan_sessions");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(std::regex_match(
      failed.text, std::regex(panicked_text("blocking task failed: ", "sessions.db vanished"))))
      << failed.text;
  const auto crash = zeph_core::log::read_last_crash(logs_dir);
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->message, "sessions.db vanished");
  ASSERT_FALSE(logs.messages(zeph_core::log::Level::Error).empty());
  EXPECT_TRUE(logs.messages(zeph_core::log::Level::Error)[0].starts_with(
      "PANIC: sessions.db vanished (@ "));

  EXPECT_EQ(a.call(table, "ok_after").text, "7");
  EXPECT_EQ(a.call(table, "list_scan_sessions").ok, false);  // and again: same answer, no harm
}

TEST(AsyncCommands, JoinRulesGiveEachCommandItsOwnAnswer) {
  struct Case {
    const char* name;
    JoinRule rule;
    bool ok;
    std::string pattern;
  };
  // Every row panics with x, so only the rule differs. scan_join gives scan task failed: task N
  // panicked with message "x"; estimate_join drops the description and succeeds with the JSON of
  // an empty estimate.
  const Case cases[] = {
      {"common_join", JoinRule::common(), false, panicked_text("blocking task failed: ", "x")},
      {"scan_join", JoinRule::prefixed("scan task failed: "), false,
       panicked_text("scan task failed: ", "x")},
      {"image_join", JoinRule::description_only(), false, panicked_text("", "x")},
      {"estimate_join", JoinRule::answer(zeph_core::model::ScanCostEstimate{0, 0, ""}), true,
       R"(\{"total_files":0,"cached_files":0,"mode":""\})"},
  };
  App a;
  commands::CommandTable table;
  for (const Case& c : cases)
    table.add_async(c.name, commands::kNoInject, commands::args<>(),
                    [rule = c.rule](AsyncCall call) {
                      // The declared string is only the type the continuation is compiled for; the
                      // panic means no value arrives.
                      call.hop([]() -> std::string { zeph::panic("x"); }, rule);
                    });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const commands::Answer answer = a.call(table, c.name);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_TRUE(std::regex_match(answer.text, std::regex(c.pattern))) << answer.text;
  }
}

TEST(AsyncCommands, BodyRunsOnTheRuntimeAndThenSeesTheWorkResult) {
  App a;
  commands::CommandTable table;
  table.add_async(
      "echo_twice", commands::kNoInject, commands::args<commands::Text>("word"),
      [](AsyncCall call, std::string word) {
        // Read before the hop, which moves the call away; the continuation receives it back as its
        // own parameter.
        const bool on_runtime = call.app().runtime().on_worker();
        call.hop(
            [word = std::move(word)]() -> std::expected<std::string, std::string> {
              if (word.empty()) return std::unexpected("empty word");
              return word + word;
            },
            [on_runtime](AsyncCall call, std::expected<std::string, std::string> doubled) {
              // The mark is added only if both the body and the continuation ran on a runtime
              // worker: ab is doubled to abab on the pool, then becomes abab!, so a wrong thread
              // shows in the reply.
              if (doubled && on_runtime && call.app().runtime().on_worker()) *doubled += "!";
              call.answer(std::move(doubled));
            });
      });
  EXPECT_EQ(a.call(table, "echo_twice", R"({"word": "ab"})").text, R"("abab!")");
  const commands::Answer error = a.call(table, "echo_twice", R"({"word": ""})");
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.text, "empty word");
}

TEST(AsyncCommands, ABodyThatNeverAnswersStillEndsTheCall) {
  App a;
  commands::CommandTable table;
  // The call goes out of scope with no hop, answer or reject, and the caller must still get a
  // reply to wait for.
  table.add_async("forgetful", commands::kNoInject, commands::args<>(), [](AsyncCall) {});
  EXPECT_EQ(a.call(table, "forgetful").text, commands::kNoReplyText);
}

TEST(AsyncCommands, TwoCallsAnswerInTheOrderTheyFinish) {
  App a;
  std::promise<void> release;
  // Shared because the body copies it into the work: a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  commands::CommandTable table;
  table.add_async("wait_for_gate", commands::kNoInject, commands::args<commands::Text>("tag"),
                  [released](AsyncCall call, std::string tag) {
                    call.hop([released, tag] {
                      released.wait_for(std::chrono::seconds(10));
                      return tag;
                    });
                  });
  table.add_async("at_once", commands::kNoInject, commands::args<commands::Text>("tag"),
                  [](AsyncCall call, std::string tag) { call.hop([tag] { return tag; }); });

  std::mutex mu;
  std::vector<std::string> order;
  std::promise<void> both;
  auto handle = [&] {
    return commands::ReplyHandle([&](commands::Answer answer) {
      std::lock_guard lock(mu);
      order.push_back(answer.text);
      if (order.size() == 2) both.set_value();
    });
  };
  auto first = handle();
  auto second = handle();
  ASSERT_TRUE(commands::dispatch_command(table, a.app, "wait_for_gate",
                                         Payload::text(R"({"tag": "slow"})"), "main", first));
  ASSERT_TRUE(commands::dispatch_command(table, a.app, "at_once",
                                         Payload::text(R"({"tag": "fast"})"), "main", second));
  // Waits up to about ten seconds (1000 times 10 ms) for the first reply while the gate is shut.
  // The lock is dropped before each sleep so that the handler can record it.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mu);
      if (!order.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  release.set_value();
  // The handlers write to locals by reference, so the test must not leave before both have run.
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast")", R"("slow")"}));
}

TEST(AsyncCommands, BuiltReadersAnswerFromTheEngine) {
  App a;
  EXPECT_EQ(a.call("list_scan_sessions").text, "[]");
  EXPECT_EQ(a.call("list_action_history").text, "[]");
  const std::string folder = (a.dir.path() / "photos").string();
  a.dir.write("photos/a.jpg", "not really a jpeg");
  // The expected text comes from the engine's own estimate of the same folder, so the test does
  // not fix its figures.
  EXPECT_EQ(a.call("estimate_scan_cost", fmt::format(R"({{"folder": "{}"}})", folder)).text,
            zeph_core::json::to_json(zeph_core::cache::estimate_cache_warmth(folder)));
}

TEST(AsyncCommands, ScanInboxNeedsARunningServerAndLogsItsInboxFirst) {
  App a;
  auto transfer = std::make_shared<zeph_testing::FakeTransfer>();
  // Registered under the interface type, the one CallContext holds for commands that inject the
  // service, not as FakeTransfer.
  a.app.manage<zeph_app::runtime::TransferService>(transfer);
  zeph_testing::LogCapture logs;
  const commands::Answer off = a.call("scan_inbox");
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.text, "Wi-Fi 接收未開啟");
  EXPECT_TRUE(logs.lines().empty());

  transfer->state.running = true;
  transfer->state.inbox = "/data/inbox";
  (void)a.call("scan_inbox");
  // The second call's answer is ignored: whatever it turns out to be, the action line must come
  // first.
  const auto lines = logs.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].target, "zeph_app::commands::transfer");
  EXPECT_EQ(lines[0].message, "action: scan_inbox（/data/inbox）");
}

}  // namespace
