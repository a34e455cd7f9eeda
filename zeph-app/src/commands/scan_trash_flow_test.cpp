// The user's main flow with the real scan job, sessions store and GIO trash, in a temporary
// home: scan a folder, move the surplus copy of a group to the trash, find it there with its
// record, put it back.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cache/db.h"
#include "json/codec.h"
#include "model/replies.h"
#include "model/scan_output.h"
#include "sessions/sessions_db.h"
#include "testing/command_app.h"
#include "testing/photo_folder.h"

namespace {

namespace fs = std::filesystem;
using zeph_testing::read_file;

// Must run before the first GLib call of the process: GLib keeps the folders it read first.
void isolate_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "USERPROFILE"})
    ::unsetenv(v);
  fs::create_directories(home);
}

TEST(ScanDeleteRestore, ThroughTheCommandsWithTheRealTrash) {
  zeph_testing::CommandApp a;
  const fs::path home = a.dir / "home";
  isolate_home(home);
  zeph_core::cache::set_cache_dir(zeph_core::data_dir::hashes_dir());
  const fs::path folder = a.dir / "photos";
  zeph_testing::write_photo_folder(
      folder, {.distinct = 2, .exact_sets = 1, .exact_copies = 1, .copy_sets = 0, .bursts = 0});

  const auto scanned = a.call(
      "scan_folder", fmt::format(R"({{"folder": "{}", "configJson": "{{}}"}})", folder.native()));
  ASSERT_TRUE(scanned.ok) << scanned.text;
  const auto output = zeph_core::model::parse_scan_output_json(scanned.text);
  ASSERT_TRUE(output) << output.error();
  ASSERT_FALSE(output->groups.empty());
  const auto& group = output->groups[0];
  ASSERT_GE(group.photos.size(), 2u);
  const std::string victim = group.photos[1].path;  // the first photo is the one kept
  const std::string bytes = read_file(victim);
  ASSERT_FALSE(bytes.empty());

  const auto deleted = a.call(
      "delete_to_trash", fmt::format(R"({{"paths": ["{}"], "confirm": true, "roots": ["{}"]}})",
                                     victim, folder.native()));
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, R"({"deleted":1,"failed":[]})");
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(group.photos[0].path));
  const fs::path trash = home / ".local/share/Trash";
  const std::string name = fs::path(victim).filename().native();
  EXPECT_EQ(read_file(trash / "files" / name), bytes);
  EXPECT_NE(read_file(trash / "info" / (name + ".trashinfo")).find("Path=" + victim + "\n"),
            std::string::npos);
  EXPECT_NE(a.call("list_action_history").text.find(victim), std::string::npos);

  const auto restored = a.call("trash_restore", fmt::format(R"({{"originalPath": "{}"}})", victim));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(restored.text, "null");
  EXPECT_EQ(read_file(victim), bytes);
  EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));

  const auto sessions = zeph_core::json::from_json<std::vector<zeph_core::model::ScanSessionMeta>>(
      a.call("list_scan_sessions").text);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].id, zeph_core::sessions::folder_key(folder.native()));
  EXPECT_EQ((*sessions)[0].folder, folder.native());
  EXPECT_EQ(output->session_id, (*sessions)[0].id);
}

}  // namespace
