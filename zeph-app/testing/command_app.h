// An application handle over a fresh data folder, called through the command table as the
// page calls it (tests only).
//
//   zeph_testing::CommandApp a;
//   EXPECT_EQ(a.ok("list_scan_sessions"), "[]");
//   commands::Answer failed = a.call("load_thumbnail", R"({"path":"/x"})");
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "data_dir/data_dir.h"
#include "testing/app_fakes.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

struct CommandApp {
  TempDir dir;  // the data folder is dir / "data", made when a command needs it
  zeph_app::AppHandle app;

  explicit CommandApp(std::size_t async_threads = 2)
      : app(zeph_app::runtime::AppOptions{async_threads, {}}) {
    zeph_core::data_dir::set_data_dir_override(dir / "data");
  }

  // The answer of one call with the arguments as JSON text.
  zeph_app::commands::Answer call(std::string_view name, std::string args = "{}") {
    ReplyProbe probe;
    EXPECT_TRUE(zeph_app::commands::dispatch_command(
        app, name, zeph_app::commands::Payload::text(std::move(args)), "main", probe.handle()))
        << name;
    return probe.wait();
  }
  // The reply of a call that must succeed.
  std::string ok(std::string_view name, std::string args = "{}") {
    const zeph_app::commands::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
};

}  // namespace zeph_testing
