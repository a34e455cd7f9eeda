// The update check through the dispatcher; the feed itself is read by the outbound services'
// tests against a loopback server.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/command_app.h"
#include "testing/log_capture.h"

namespace {

using zeph_core::log::Level;

TEST(CheckUpdate, TheStoreChannelSkipsTheFeedAndAnyOtherReadsIt) {
  struct Case {
    const char* channel;  // nullptr: ZEPH_CHANNEL unset
    const char* reply;
    const char* logged;
  };
  const Case cases[] = {
      {" MS-Store ",
       R"({"current":"1.1.2","latest":null,"url":null,"notes_url":null,)"
       R"("update_available":false,"managed_externally":true})",
       "update: skip check (channel=ms-store owns updates)"},
      // A test build has no feed address: the check answers that no update is known.
      {nullptr,
       R"({"current":"1.1.2","latest":null,"url":null,"notes_url":null,)"
       R"("update_available":false,"managed_externally":false})",
       "update: checked (current=1.1.2 latest=None available=false)"},
      {"beta",
       R"({"current":"1.1.2","latest":null,"url":null,"notes_url":null,)"
       R"("update_available":false,"managed_externally":false})",
       "update: checked (current=1.1.2 latest=None available=false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel ? c.channel : "unset");
    ::unsetenv("ZEPH_UPDATE_URL");
    if (c.channel) {
      ::setenv("ZEPH_CHANNEL", c.channel, 1);
    } else {
      ::unsetenv("ZEPH_CHANNEL");
    }
    zeph_testing::CommandApp a;
    zeph_testing::LogCapture logs;
    EXPECT_EQ(a.ok("check_update"), c.reply);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, Level::Info);
    EXPECT_EQ(logs.lines()[0].target, "zeph_app::commands::update_cmd");
    EXPECT_EQ(logs.lines()[0].message, c.logged);
  }
}

}  // namespace
