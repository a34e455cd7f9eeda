/*
 * Runs the settings functions against real files in temporary folders and checks results, exact
 * error texts and what is left on disk. Most cases write or save a file, load it through the
 * public functions, then read the raw text back to see whether it changed. Some tests alter state
 * of the whole process, such as the working folder, the file size limit or environment variables.
 * The race test runs saves, remembers and loads from several threads to check that they exclude
 * one another.
 */
#include "config/settings_file.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::config {
namespace {

using zeph_testing::read_file;
using zeph_testing::TempDir;

// Lists one level only and in no defined order, so the comparisons here expect a single name. A
// leftover temporary file would show up as a second one.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

TEST(SettingsFile, MissingFileLoadsDefaultsAndCreatesNothing) {
  TempDir dir;
  auto c = load_config_file(dir / "sub/config.json");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, default_config());
  // The missing parent folder must stay missing too: loading creates no directories.
  EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
}

TEST(SettingsFile, SaveThenLoad) {
  TempDir dir;
  const auto path = dir / "a/b/config.json";
  Config c = default_config();
  // Non-ASCII letters, quotes and a backslash make the round trip depend on correct JSON escaping.
  c.last_folder = "/photos/東京 \"trip\"\\raw";
  c.max_workers = 3;
  // 0.2 has no exact float form; widened to double it would print as 0.200000003. The text check
  // below wants the short form.
  c.keep_ratio = 0.2f;
  // Above the current version, so the load must leave it at 7 for the records to compare equal.
  c.config_version = 7;
  ASSERT_TRUE(save_config_file(path, c).has_value());
  const std::string text = read_file(path);
  // The pretty form indents by two spaces and, as the next check shows, ends at the brace without
  // a newline.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"keep_ratio\": 0.2,"), std::string::npos);
  auto back = load_config_file(path);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c);
  // Private folders and file; no temporary file left behind.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  // Checks the topmost folder the save had to create, so the private mode must apply to the whole
  // new chain and not just to the last folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"config.json"});
}

TEST(SettingsFile, DefaultRecordWritesItsExactText) {
  TempDir dir;
  ASSERT_TRUE(save_config_file(dir / "config.json", default_config()).has_value());
  EXPECT_EQ(read_file(dir / "config.json"), config_to_json(default_config(), json::Form::Pretty));
}

TEST(SettingsFile, VersionStep) {
  TempDir dir;
  // With no config_version in the file, the loaded record must still come out at version 2, while
  // the fields that are present keep their values.
  auto p = dir.write("config.json", R"({"keep_count":3})");
  auto c = load_config_file(p);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->config_version, 2u);
  EXPECT_EQ(c->keep_count, 3u);
  EXPECT_EQ(read_file(p), R"({"keep_count":3})");  // not rewritten
  auto empty = load_config_file(dir.write("empty.json", "{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, default_config());
}

TEST(SettingsFile, BadFilesFailAndChangeNothing) {
  struct Case {
    std::string content;
    std::string error;
  };
  // Columns count from 1 and point at the last character read. In {"keep_count":-1} the digit 1 is
  // character 16. The array form is read by position: fifteen fields fit, and the sixteenth value,
  // 9, stands at column 64. In the nested case five characters precede the brackets, so column 132
  // is bracket 127, which with the outer object makes 128 levels.
  const Case cases[] = {
      {"", "failed to parse config: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "failed to parse config: expected value at line 1 column 1"},
      {"{\"last_folder\":\"\xff\"}", "failed to read config: stream did not contain valid UTF-8"},
      {"{}\n{}", "failed to parse config: trailing characters at line 2 column 1"},
      {"{\n  \"keep_count\": 1,\n  \"keep_count\": 2\n}",
       "failed to parse config: duplicate field `keep_count` at line 3 column 14"},
      {R"({"keep_count":-1})",
       "failed to parse config: invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"({"keep_count":1.5})",
       "failed to parse config: invalid type: floating point `1.5`, expected u32 at line 1 column "
       "17"},
      {"[0.85,[],[],true,0.95,false,false,true,null,\"\",null,\"\",1,0.0,2,9]",
       "failed to parse config: trailing characters at line 1 column 64"},
      {R"({"x":)" + std::string(10000, '['),
       "failed to parse config: recursion limit exceeded at line 1 column 132"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto p = dir.write("config.json", c.content);
    auto r = load_config_file(p);
    ASSERT_FALSE(r.has_value()) << c.content;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_file(p), c.content);
    // Remembering a folder loads first, so it must give the same error and leave the broken file
    // as the user wrote it.
    auto remember = remember_last_folder(p, "/x");
    ASSERT_FALSE(remember.has_value());
    EXPECT_EQ(remember.error(), c.error);
    EXPECT_EQ(read_file(p), c.content);
  }
  // Whitespace after the closing brace is not trailing characters. The temporary TempDir lives
  // until the whole expression has been evaluated, so the folder is still there during the load.
  EXPECT_TRUE(load_config_file(TempDir().write("c.json", "{} \r\n\t")).has_value());
}

TEST(SettingsFile, UnreadableAndUncreatable) {
  TempDir dir;
  // A directory takes the file's name: stat and open succeed, and the error comes from read.
  std::filesystem::create_directories(dir / "config.json");
  auto r = load_config_file(dir / "config.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to read config: Is a directory");

  dir.write("file", "x");
  // A plain file stands where a folder is needed, so the save fails before it reaches the write.
  auto s = save_config_file(dir / "file/sub/config.json", default_config());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "failed to create config dir: Not a directory");
}

// Only "no such file" means the defaults; a path that cannot be looked at is an error the
// callers report, never a silent reset of the user's settings.
TEST(SettingsFile, APathThatCannotBeLookedAtIsAReadError) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    const char* error;  // nullptr: the defaults
  };
  const Case cases[] = {
      {"missing behind a dangling link",
       [](const TempDir& d) {
         // stat follows the link and finds no target, which gives ENOENT just like a missing file.
         fs::create_symlink(d / "gone.json", d / "config.json");
         return d / "config.json";
       },
       nullptr},
      {"a link loop",
       [](const TempDir& d) {
         // The relative target resolves beside the link, so the link points to itself.
         fs::create_symlink("config.json", d / "config.json");
         return d / "config.json";
       },
       "failed to read config: Too many levels of symbolic links"},
      {"below a plain file", [](const TempDir& d) { return d.write("cfg", "x") / "config.json"; },
       "failed to read config: Not a directory"},
      {"in a folder without search permission",
       [](const TempDir& d) {
         const auto p = d.write("locked/config.json", R"({"keep_count": 3})");
         // Without the execute bit nothing inside the folder can be looked up, so stat itself is
         // refused although the file exists.
         fs::permissions(d / "locked", fs::perms::owner_write);
         return p;
       },
       "failed to read config: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = c.make(dir);
    // Root bypasses permission bits, so the refused case cannot be provoked when the tests run as
    // root.
    const bool root_reads_anyway = c.error != nullptr && ::geteuid() == 0 &&
                                   std::string_view(c.error).ends_with("Permission denied");
    // The load comes before the remember, because with the dangling link the remember goes on to
    // save and could change what a later load sees.
    auto r = load_config_file(path);
    auto remember = remember_last_folder(path, "/x");
    std::error_code ec;
    // Done before the assertions, which may leave the test early. Only one case has a "locked"
    // folder; the error code swallows the failure in the others.
    fs::permissions(dir / "locked", fs::perms::owner_all, ec);  // so the folder can go
    if (root_reads_anyway) continue;
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, default_config());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      ASSERT_FALSE(remember.has_value());
      EXPECT_EQ(remember.error(), c.error);
    }
  }
}

TEST(SettingsFile, BareFileNameSavesInTheWorkingFolder) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  // A bare name has an empty parent path, so the save must cope with having no folder to create.
  // The old working folder is restored before the assertion, which could otherwise return with it
  // still changed.
  std::filesystem::current_path(dir.path());
  auto s = save_config_file("zeph-config.json", default_config());
  std::filesystem::current_path(old);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"zeph-config.json"});
}

// A write that fails half-way (file size limit) leaves the old file whole and no temporary.
TEST(SettingsFile, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir / "config.json";
  ASSERT_TRUE(save_config_file(path, default_config()).has_value());
  const std::string before = read_file(path);

  // The default action of SIGXFSZ ends the process; once ignored, the oversized write fails with
  // EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privileges. 100 bytes are too few
  // for the settings text.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Config changed = default_config();
  // The new record must differ from the old one, or a wrongly replaced file would look unchanged.
  changed.keep_count = 5;
  auto s = save_config_file(path, changed);
  // Restored before the result is checked, so that a failed assertion cannot leave the limit on
  // for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);

  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "failed to write config: File too large");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(SettingsFile, RememberLastFolder) {
  TempDir dir;
  const auto path = dir / "config.json";
  auto first = remember_last_folder(path, "");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);  // absent before: written, version step included
  auto c = load_config_file(path);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->last_folder, "");
  EXPECT_NE(read_file(path).find("\"config_version\": 2"), std::string::npos);

  auto again = remember_last_folder(path, "");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);

  // The file lacks a version, yet remembering the same folder must not rewrite it: the version
  // step alone is no reason to save.
  dir.write("config.json", R"({"keep_count":4,"last_folder":"/a"})");
  auto same = remember_last_folder(path, "/a");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(*same);
  EXPECT_EQ(read_file(path), R"({"keep_count":4,"last_folder":"/a"})");
  // A different folder rewrites the whole record, so keep_count survives and the version raised on
  // loading reaches the disk.
  auto other = remember_last_folder(path, "/b");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(*other);
  auto after = load_config_file(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->last_folder, "/b");
  EXPECT_EQ(after->keep_count, 4u);
  EXPECT_EQ(after->config_version, 2u);
}

// The page saves a new keep_count while scans remember their folders: the last save is
// never undone by a remember that loaded before it, and no reader sees a torn file.
TEST(SettingsFile, RememberRacingSaveLosesNothing) {
  TempDir dir;
  const auto path = dir / "config.json";
  constexpr int kSaves = 60;
  std::atomic<bool> saving{true};
  std::atomic<int> load_errors{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int k = 1; k <= kSaves; ++k) {
      Config c = default_config();
      // Counting up marks each save, so a stale record written back later would show as a lower
      // number than 60.
      c.keep_count = static_cast<std::uint32_t>(k);
      c.last_folder = "/saved";
      ASSERT_TRUE(save_config_file(path, c).has_value());
    }
    saving = false;
  });
  for (int t = 0; t < 3; ++t) {
    // t is copied because the loop variable changes and ends while the thread runs. Thread number
    // and counter make every folder text new, so the remembers do not end early as unchanged.
    threads.emplace_back([&, t] {
      int i = 0;
      while (saving) {
        auto r =
            remember_last_folder(path, "/scan-" + std::to_string(t) + "-" + std::to_string(i++));
        if (!r) ++load_errors;
      }
    });
  }
  threads.emplace_back([&] {
    while (saving)
      if (!load_config_file(path)) ++load_errors;
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_errors.load(), 0);
  auto final_config = load_config_file(path);
  ASSERT_TRUE(final_config.has_value());
  // last_folder is not checked here, since it depends on which thread wrote last. keep_count must
  // be 60 in any order: a remember that loaded 59 and wrote it after the last save would break
  // this.
  EXPECT_EQ(final_config->keep_count, static_cast<std::uint32_t>(kSaves));
  // A remember after the race is kept too.
  ASSERT_TRUE(remember_last_folder(path, "/last").value());
  auto last = load_config_file(path);
  EXPECT_EQ(last->last_folder, "/last");
  EXPECT_EQ(last->keep_count, static_cast<std::uint32_t>(kSaves));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(SettingsFile, PathFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(settings_file_path(), "/cfg/Varnel.tidewright.cleaner/config.json");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(settings_file_path(), "/home/u/.config/Varnel.tidewright.cleaner/config.json");
}

}  // namespace
}  // namespace zeph_core::config
