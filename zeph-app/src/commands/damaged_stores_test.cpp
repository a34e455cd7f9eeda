// The user's databases damaged the ways a machine damages files (a bad sector's noise, a copy
// cut off half-way, a file left by a later version) never stop the program: the scan runs its
// normal course, it is saved and listed, and the damaged file waits beside the fresh one
// under a name of its own, named by the log and the cache panel.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cache/db.h"
#include "cache/session.h"
#include "db/store.h"
#include "json/codec.h"
#include "json/value.h"
#include "model/replies.h"
#include "model/scan_output.h"
#include "testing/command_app.h"
#include "testing/log_capture.h"
#include "testing/photo_folder.h"

namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::CommandApp;
using zeph_testing::read_file;

// The stores, relative to the data directory.
const char* const kStores[] = {"cache/hashes/zeph-cache.db", "cache/zeph.db", "sessions.db"};

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

std::string scan_args(const fs::path& folder) {
  return fmt::format(R"({{"folder": "{}", "configJson": "{{}}"}})", folder.native());
}

std::vector<std::string> listed_folders(CommandApp& a) {
  const auto rows = zeph_core::json::from_json<std::vector<zeph_core::model::ScanSessionMeta>>(
      a.ok("list_scan_sessions"));
  std::vector<std::string> folders;
  if (rows)
    for (const auto& r : *rows) folders.push_back(r.folder);
  return folders;
}

// The three stores as an earlier run left them, each with rows in it.
std::map<std::string, std::string> earlier_stores() {
  CommandApp a;
  zeph_core::cache::set_cache_dir(zeph_core::data_dir::hashes_dir());
  const fs::path folder = a.dir / "earlier";
  zeph_testing::write_photo_folder(
      folder, {.distinct = 2, .exact_sets = 1, .exact_copies = 1, .copy_sets = 0, .bursts = 0});
  EXPECT_FALSE(zeph_core::json::parse_value(a.ok("scan_folder", scan_args(folder)))
                   ->find("session_id")
                   ->as_string()
                   ->empty());
  zeph_core::cache::end_cache_session();  // no connection holds the files
  std::map<std::string, std::string> stores;
  for (const char* store : kStores) {
    EXPECT_FALSE(fs::exists(a.data_dir() / (std::string(store) + "-wal"))) << store;
    stores[store] = read_file(a.data_dir() / store);
    EXPECT_FALSE(stores[store].empty()) << store;
  }
  return stores;
}

TEST(DamagedStores, EveryScanIsSavedAndListedWhicheverStoreIsDamaged) {
  const std::uint32_t seed = 4040;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto earlier = earlier_stores();
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const Damage damages[] = {
      {"filled with random bytes",
       [&](const fs::path& f) {
         std::string noise(fs::file_size(f), '\0');
         for (char& c : noise) c = static_cast<char>(random() & 0xff);
         write_bytes(f, noise);
       }},
      {"truncated to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"from a later version",
       [](const fs::path& f) {
         auto c = zeph_core::db::Connection::open(f, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(c && c->exec("PRAGMA user_version = 999")) << f;
       }},
  };
  for (const char* store : kStores) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(fmt::format("{} {}", store, damage.name));
      CommandApp a;
      for (const auto& [name, bytes] : earlier) write_bytes(a.data_dir() / name, bytes);
      const fs::path file = a.data_dir() / store;
      damage.apply(file);
      const std::string damaged = read_file(file);
      zeph_core::cache::set_cache_dir(zeph_core::data_dir::hashes_dir());
      const fs::path folder = a.dir / "photos";
      zeph_testing::write_photo_folder(
          folder, {.distinct = 2, .exact_sets = 1, .exact_copies = 1, .copy_sets = 0, .bursts = 0});

      zeph_testing::LogCapture logs;
      const auto scanned = a.call("scan_folder", scan_args(folder));
      ASSERT_TRUE(scanned.ok) << scanned.text;
      const auto output = zeph_core::model::parse_scan_output_json(scanned.text);
      ASSERT_TRUE(output) << output.error();
      EXPECT_FALSE(output->session_id.empty()) << "the scan was saved";
      EXPECT_FALSE(output->groups.empty());
      for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.message.find("falling back to bulk grouping"), std::string::npos);
        EXPECT_EQ(line.message.find("session save failed"), std::string::npos);
      }
      const auto folders = listed_folders(a);
      EXPECT_NE(std::find(folders.begin(), folders.end(), folder.native()), folders.end());
      // The damaged file waits beside the fresh one, as it was, named by the log.
      const auto copies = zeph_core::db::damaged_copies(file);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(read_file(copies[0]), damaged);
      bool named = false;
      for (const auto& w : logs.messages(Level::Warn))
        named |= w.find(file.native()) != std::string::npos &&
                 w.find(copies[0].native()) != std::string::npos;
      EXPECT_TRUE(named);
      const auto info = zeph_core::json::from_json<zeph_core::model::CacheInfo>(a.ok("cache_info"));
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->damaged_files, std::vector<std::string>{copies[0].native()});
      zeph_core::cache::end_cache_session();
    }
  }
}

}  // namespace
