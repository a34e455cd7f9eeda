/*
 * Checks how the data directory is chosen, how the paths are composed from it and how the XDG
 * folders are resolved. The tests steer the code through environment variables and the
 * process-wide override, both of which outlive a single test, so each test sets up what it depends
 * on or resets the override when done.
 */
#include "data_dir/data_dir.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "data_dir/xdg.h"

namespace zeph_core::data_dir {
namespace {

// Null removes the variable, which the code under test treats differently from an empty value.
void set_env(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(DataDir, FallbackChain) {
  struct Case {
    const char* zeph_data_dir;
    const char* local_app_data;
    const char* logs;
    const char* results_db;
  };
  // The rows follow the order of precedence. An empty ZEPH_DATA_DIR still beats LOCALAPPDATA and
  // gives "logs", while an empty LOCALAPPDATA still gets its subfolder: "Tidewright/logs".
  const Case cases[] = {
      {"/d", "/l", "/d/logs", "/d/cache/zeph.db"},
      {"rel/d", nullptr, "rel/d/logs", "rel/d/cache/zeph.db"},
      {"", "/l", "logs", "cache/zeph.db"},
      {nullptr, "/l", "/l/Tidewright/logs", "/l/Tidewright/cache/zeph.db"},
      {nullptr, "", "Tidewright/logs", "Tidewright/cache/zeph.db"},
      {nullptr, nullptr, "zeph-data/logs", "zeph-data/cache/zeph.db"},
  };
  for (const Case& c : cases) {
    // Both variables are set or removed for each row, so nothing carries over. The rows also need
    // the override to be absent, as it would win over both.
    set_env("ZEPH_DATA_DIR", c.zeph_data_dir);
    set_env("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(logs_dir(), c.logs);
    EXPECT_EQ(results_db_path(), c.results_db);
  }
}

TEST(DataDir, OverrideWinsAndComposesEveryPath) {
  set_data_dir_override(std::nullopt);
  set_env("ZEPH_DATA_DIR", "/env");
  EXPECT_FALSE(data_dir_override().has_value());
  EXPECT_FALSE(set_data_dir_override(std::filesystem::path("/first")).has_value());
  // The setter hands back the value it replaced: nothing the first time, "/first" the second.
  EXPECT_EQ(set_data_dir_override(std::filesystem::path("/o")), std::filesystem::path("/first"));
  EXPECT_EQ(data_dir(), "/o");
  EXPECT_EQ(hashes_dir(), "/o/cache/hashes");
  EXPECT_EQ(meta_index_path(), "/o/cache/meta_index.json");
  EXPECT_EQ(thumbs_dir(), "/o/cache/thumbs");
  EXPECT_EQ(results_db_path(), "/o/cache/zeph.db");
  EXPECT_EQ(geo_dir(), "/o/geo");
  EXPECT_EQ(logs_dir(), "/o/logs");
  EXPECT_EQ(inbox_dir(), "/o/inbox");
  EXPECT_EQ(telemetry_log_path(), "/o/telemetry.jsonl");
  init_data_dir_override();  // keeps the override already set
  EXPECT_EQ(data_dir(), "/o");
  // Cleared so that later tests resolve the directory without it.
  set_data_dir_override(std::nullopt);
}

TEST(DataDir, StartupOverrideFromXdgDataHome) {
  set_data_dir_override(std::nullopt);
  set_env("XDG_DATA_HOME", "/xdg/data");
  init_data_dir_override();
  EXPECT_EQ(data_dir(), "/xdg/data/Varnel.tidewright.cleaner");
  set_data_dir_override(std::nullopt);
}

TEST(DataDir, XdgResolution) {
  struct Case {
    const char* xdg_data;
    const char* xdg_config;
    const char* home;
    const char* data;
    const char* config;
  };
  // Only absolute values count: "rel" and the empty string both fall back to the folders under
  // HOME, as an unset variable does.
  const Case cases[] = {
      {"/xd", "/xc", "/h", "/xd", "/xc"},
      {"rel", "", "/h", "/h/.local/share", "/h/.config"},
      {nullptr, nullptr, "/h", "/h/.local/share", "/h/.config"},
  };
  for (const Case& c : cases) {
    set_env("XDG_DATA_HOME", c.xdg_data);
    set_env("XDG_CONFIG_HOME", c.xdg_config);
    set_env("HOME", c.home);
    EXPECT_EQ(xdg_data_home(), std::filesystem::path(c.data));
    EXPECT_EQ(xdg_config_home(), std::filesystem::path(c.config));
  }
  // Without HOME the passwd entry's home is used.
  set_env("HOME", nullptr);
  set_env("XDG_DATA_HOME", nullptr);
  // The real home differs between machines, so the test asks for it and builds the expected path
  // from the answer.
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
  EXPECT_EQ(app_local_data_dir(), *home / ".local/share/Varnel.tidewright.cleaner");
}

}  // namespace
}  // namespace zeph_core::data_dir
