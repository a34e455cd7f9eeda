#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "data_dir/data_dir.h"
#include "testing/temp_dir.h"

namespace zeph_app::shell {
namespace {

TEST(CommandBridge, EveryCallIsAnsweredOnceWithTheCommandsOwnTexts) {
  zeph_testing::TempDir dir;
  zeph_core::data_dir::set_data_dir_override(dir.path());
  runtime::AppHandle app{runtime::AppOptions{1, {}}};
  const Dispatcher dispatch = command_dispatcher(app);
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
    std::promise<std::pair<bool, std::string>> answered;
    auto answer = answered.get_future();
    int replies = 0;
    EXPECT_TRUE(dispatch(c.name, c.args, "main", [&](bool ok, std::string text) {
      ++replies;
      answered.set_value({ok, std::move(text)});
    }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [ok, text] = answer.get();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(replies, 1);
  }
}

}  // namespace
}  // namespace zeph_app::shell
