/*
 * Checks the decisions the shell takes about its page: whether an address is the page's own, what
 * becomes of a navigation, and which built-in calls get through. Inputs go straight to the policy
 * functions, with no window or web view, so an answer depends on the arguments alone. The tests
 * share no state and can run in any order. Rows of a table print their input on failure, which
 * tells them apart.
 */
#include "shell/page_policy.h"

#include <gtest/gtest.h>

namespace zeph_app::shell {
namespace {

TEST(PagePolicy, OwnPageIsExactlyTheZephLocalhostOrigin) {
  for (std::string_view uri :
       {"zeph://localhost/", "zeph://localhost/index.html", "zeph://localhost/assets/x.js?v=1"}) {
    EXPECT_TRUE(is_own_page(uri)) << uri;
  }
  for (std::string_view uri :
       {"zeph://localhost", "zeph://localhost.evil/", "zeph://localhostx/", "zeph://other/",
        "zeph-thumb://localhost/thumb/a", "http://localhost/", "https://zeph://localhost/",
        "ZEPH://LOCALHOST/", "file:///tmp/x.html", "", "about:blank"}) {
    EXPECT_FALSE(is_own_page(uri)) << uri;
  }
}

struct NavigationCase {
  std::string_view uri;
  bool user_link;
  NavigationVerdict verdict;
};

TEST(PagePolicy, NavigationStaysOnOurPageAndLinksGoToTheBrowser) {
  const NavigationCase cases[] = {
      {"zeph://localhost/index.html", false, NavigationVerdict::Allow},
      {"zeph://localhost/settings", true, NavigationVerdict::Allow},
      // only frames load these, and our page has none
      {"about:blank", false, NavigationVerdict::Refuse},
      {"about:srcdoc", false, NavigationVerdict::Refuse},
      {"https://example.org/help", true, NavigationVerdict::OpenExternal},
      {"http://example.org/", true, NavigationVerdict::OpenExternal},
      // a script that moves the page away does not open anything
      {"https://example.org/help", false, NavigationVerdict::Refuse},
      {"file:///home/u/Pictures/a.jpg", false, NavigationVerdict::Refuse},
      {"file:///home/u/Pictures/a.jpg", true, NavigationVerdict::Refuse},
      {"zeph-full://localhost/full/a.jpg", true, NavigationVerdict::Refuse},
      {"data:text/html,<b>x</b>", true, NavigationVerdict::Refuse},
      {"javascript:alert(1)", true, NavigationVerdict::Refuse},
      {"mailto:a@example.org", true, NavigationVerdict::Refuse},
      {"zeph://evil/", false, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, c.user_link), c.verdict) << c.uri << " " << c.user_link;
  }
}

TEST(PagePolicy, BuiltinsAreAdmittedOnlyToOurPageInTheMainWindow) {
  EXPECT_EQ(admit_builtin("shell:is_maximized", "main", true), Builtin::IsMaximized);
  EXPECT_EQ(admit_builtin("shell:start_dragging", "main", true), Builtin::StartDragging);
  const struct {
    std::string_view cmd;
    std::string_view label;
    bool own;
  } refused[] = {
      {"shell:is_maximized", "main", false},  {"shell:is_maximized", "other", true},
      {"shell:start_dragging", "Main", true}, {"shell:minimize", "main", true},
      {"shell:IS_MAXIMIZED", "main", true},   {"shell:", "main", true},
      {"shell:is_maximized ", "main", true},
  };
  for (const auto& r : refused) {
    const auto verdict = admit_builtin(r.cmd, r.label, r.own);
    // Must stop the test here: error() may not be read from a result that holds a value.
    ASSERT_FALSE(verdict.has_value()) << r.cmd;
    // The command is echoed exactly as given, so the row with the trailing space expects that
    // space in the message.
    EXPECT_EQ(verdict.error(), "shell function " + std::string(r.cmd) + " not allowed");
  }
}

// The "shell:" prefix alone decides, case included. An unknown name such as "shell:anything"
// therefore still belongs to the family; whether a call may run is admit_builtin's separate
// question.
TEST(PagePolicy, BuiltinNamesAreTheShellFamily) {
  EXPECT_TRUE(is_builtin_name("shell:is_maximized"));
  EXPECT_TRUE(is_builtin_name("shell:anything"));
  EXPECT_FALSE(is_builtin_name("get_app_version"));
  EXPECT_FALSE(is_builtin_name("Shell:is_maximized"));
}

}  // namespace
}  // namespace zeph_app::shell
