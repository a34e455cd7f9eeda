/*
 * Checks that a call handed to the dispatcher is answered through its callback with a success
 * flag, a text and a kind. Both tests set a temporary data directory, build an app, make the
 * dispatcher from it and block on a future that the callback fills, because an async command
 * answers from the runtime. The first runs a table of good and bad calls; the second replaces the
 * scan's steps to get two failures that carry a kind.
 */
#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/scan.h"
#include "data_dir/data_dir.h"
#include "ops/registry.h"
#include "testing/temp_dir.h"

namespace zeph_app::shell {
namespace {

TEST(CommandBridge, EveryCallIsAnsweredOnceWithTheCommandsOwnTexts) {
  zeph_testing::TempDir dir;
  zeph_core::data_dir::set_data_dir_override(dir.path());
  runtime::AppHandle app{runtime::AppOptions{1, {}}};
  const Dispatcher dispatch = command_dispatcher(app);
  // For a success `text` is JSON, so the version keeps its quotes; for a failure it is plain text.
  // The fourth case pins that names are matched with their case.
  const struct {
    const char* name;
    const char* args;
    bool ok;
    std::string text;
  } cases[] = {
      {"get_app_version", "{}", true, "\"1.1.2\""},
      {"list_scan_sessions", "{}", true, "[]"},  // async: answered from the runtime
      {"nope", "{}", false, "Command nope not found"},
      {"Get_App_Version", "{}", false, "Command Get_App_Version not found"},
      {"load_full_image", R"({"path":5})", false,
       "invalid args `path` for command `load_full_image`: invalid type: integer `5`, expected "
       "a string"},
      {"load_full_image", "{}", false,
       "invalid args `path` for command `load_full_image`: command load_full_image missing "
       "required key path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::tuple<bool, std::string, std::string>> answered;
    auto answer = answered.get_future();
    int replies = 0;
    // True is expected even for "nope": an unknown name still counts as handled, and its rejection
    // comes through the callback.
    EXPECT_TRUE(
        dispatch(c.name, c.args, "main", [&](bool ok, std::string text, std::string_view kind) {
          ++replies;
          answered.set_value({ok, std::move(text), std::string(kind)});
        }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [ok, text, kind] = answer.get();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(kind, "");
    EXPECT_EQ(replies, 1);
  }
}

// The kind an answer carries reaches the shell's reply beside the unchanged text.
TEST(CommandBridge, AFailureOfAKindReachesTheShellWithItsKind) {
  zeph_testing::TempDir dir;
  zeph_core::data_dir::set_data_dir_override(dir.path());
  runtime::AppHandle app{runtime::AppOptions{1, {}}};
  // The test keeps its own pointer to the registry the app manages, so it can take the scan flag
  // itself further down.
  auto ops = std::make_shared<ops::OpRegistry>();
  app.manage(ops);
  commands::ScanSteps steps;
  // Ends the job at once as cancelled, so the answer depends on no real folder or scan.
  steps.run_job = [](runtime::AppHandle&, const std::string&, const zeph_core::config::Config&)
      -> std::expected<zeph_core::model::ScanOutput, zeph_core::pipeline::PipelineError> {
    return std::unexpected(zeph_core::pipeline::Cancelled{});
  };
  steps.save_session = [](auto&&...) -> std::expected<void, std::string> { return {}; };
  app.manage(std::make_shared<commands::ScanSteps>(steps));
  const Dispatcher dispatch = command_dispatcher(app);
  const std::string args = R"({"folder": ")" + (dir / "photos").native() + R"("})";
  auto answer_of = [&] {
    std::promise<std::tuple<bool, std::string, std::string>> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(dispatch("scan_folder", args, "main",
                         [&](bool ok, std::string text, std::string_view kind) {
                           answered.set_value({ok, std::move(text), std::string(kind)});
                         }));
    // An ASSERT_ macro returns void and cannot stand in a lambda that returns a value, hence
    // EXPECT_ here.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  };
  EXPECT_EQ(answer_of(),
            std::make_tuple(false, std::string("scan cancelled"), std::string("cancelled")));
  // Must stay alive across the next call: while the test holds the flag, the same command is
  // refused as busy before it can report a cancellation.
  const auto hold = ops::take_scan_flag(*ops);
  ASSERT_TRUE(hold);
  EXPECT_EQ(answer_of(),
            std::make_tuple(false,
                            std::string("A scan is already running. Please wait for it to finish."),
                            std::string("busy")));
}

}  // namespace
}  // namespace zeph_app::shell
