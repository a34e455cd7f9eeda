/*
 * Checks the handle's lookups: typed states, the analytics fallback and windows by label. Each
 * test builds its own handle with a single runtime thread, so nothing registered in one is seen by
 * another.
 */
#include "runtime/app.h"

#include <memory>

#include <gtest/gtest.h>

#include "testing/app_fakes.h"

namespace {

using zeph_app::AppHandle;
using zeph_app::runtime::AppOptions;

struct Counter {
  int value = 0;
};

TEST(AppHandle, FirstRegistrationOfATypeWins) {
  AppHandle app{AppOptions{1, {}}};
  EXPECT_EQ(app.state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  // A null pointer is refused and leaves the type unregistered, as the lookup of int below
  // confirms.
  EXPECT_FALSE(app.manage(std::shared_ptr<int>()));
  EXPECT_EQ(app.state<Counter>(), first);
  EXPECT_EQ(app.state<int>(), nullptr);
}

TEST(AppHandle, AnalyticsIsTheManagedOneElseNothing) {
  AppHandle app{AppOptions{1, {}}};
  app.analytics().capture_event("ignored", {});
  auto recorder = std::make_shared<zeph_testing::RecordingAnalytics>();
  // The type is spelled out because deduction would register the recorder under
  // RecordingAnalytics, while analytics() asks for Analytics.
  app.manage<zeph_app::runtime::Analytics>(recorder);
  app.analytics().capture_event("keep_changed", {{"k", "v"}});
  ASSERT_EQ(recorder->captured().size(), 1u);
  EXPECT_EQ(recorder->captured()[0].name, "keep_changed");
}

TEST(AppHandle, WindowsByLabel) {
  AppHandle app{AppOptions{1, {}}};
  auto main = std::make_shared<zeph_testing::FakeWindow>();
  app.set_window("main", main);
  EXPECT_EQ(app.window("main"), main);
  // Labels are compared exactly, including case.
  EXPECT_EQ(app.window("Main"), nullptr);
  app.remove_window("main");
  EXPECT_EQ(app.window("main"), nullptr);
}

}  // namespace
