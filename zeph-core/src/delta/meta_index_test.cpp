/*
 * Pins down the stored form of the index, what a load accepts, and when a save writes. The tests
 * work on files in a temporary folder and mostly name the file explicitly; the last one goes
 * through the data directory instead. LogCapture is set up just before the call under test, so
 * that the exact log lines can be compared without those of the preparation. Log texts and JSON
 * are compared literally, so rewording a message or reordering the fields of MetaEntry's record
 * breaks tests here.
 */
#include "delta/meta_index.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data_dir/data_dir.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::delta {
namespace {

using zeph_core::log::Level;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// Sets all nine fields, so that comparing with operator== notices one that is lost or swapped on
// the way through the file.
MetaEntry full_entry() {
  MetaEntry e;
  e.size = 123456;
  e.modified_secs = 1700000000;
  e.captured_at = "2023-05-01T12:34:56";
  e.gps = model::GeoPoint{-33.865, 151.21, 58.5};
  e.iso = 400;
  e.shutter_secs = 0.004;
  e.fnumber = 2.8;
  e.width = 4000;
  e.height = 3000;
  return e;
}

TEST(MetaIndex, SavedFormHasEveryKeyAndNullForAbsentOrNonFinite) {
  TempDir dir;
  // The cache folder does not exist yet; the save has to create it, and its mode is checked below.
  auto file = dir / "cache/meta_index.json";
  MetaIndex index;
  MetaEntry e;
  e.size = 5;
  e.modified_secs = -5;
  // JSON has no infinity or NaN, so both values must come out as null, just like the fields left
  // unset.
  e.shutter_secs = std::numeric_limits<double>::infinity();
  e.fnumber = std::nan("");
  // The key holds a quote, a backslash and a newline, which must be escaped, and Japanese letters,
  // which must stay plain UTF-8.
  index.insert("/photos/a \"b\"\\c\n日本.jpg", e);
  LogCapture logs;
  save_meta_index_to(index, file);
  EXPECT_FALSE(index.dirty);
  EXPECT_EQ(zeph_testing::read_file(file),
            "{\"/photos/a \\\"b\\\"\\\\c\\n日本.jpg\":{\"size\":5,\"modified_secs\":-5,"
            "\"captured_at\":null,\"gps\":null,\"iso\":null,\"shutter_secs\":null,"
            "\"fnumber\":null,\"width\":null,\"height\":null}}");
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"meta_index: saved 1 entries to " + file.string()});
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "zeph_core::delta");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the index, and only the owner may enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MetaIndex, RoundTripKeepsEveryValueAndNonFiniteComesBackAbsent) {
  TempDir dir;
  auto file = dir / "meta_index.json";
  MetaIndex index;
  index.insert("/p/full.jpg", full_entry());
  MetaEntry bare;
  bare.size = 1;
  index.insert("/p/bare.png", bare);
  MetaEntry odd = full_entry();
  odd.shutter_secs = 1.0 / 0.0;
  // Empties an optional inside the optional position, so that a missing altitude is tested apart
  // from missing gps.
  odd.gps->alt_m.reset();
  index.insert("/p/odd.heic", odd);
  save_meta_index_to(index, file);

  LogCapture logs;
  MetaIndex loaded = load_meta_index_from(file);
  EXPECT_FALSE(loaded.dirty);
  ASSERT_EQ(loaded.entries.size(), 3u);
  // The doubles are compared exactly, so the written numbers must have enough digits to read back
  // as the same value.
  EXPECT_EQ(loaded.entries.at("/p/full.jpg"), full_entry());
  EXPECT_EQ(loaded.entries.at("/p/bare.png"), bare);
  // Infinity was stored as null and reads back as absent, so the expected entry is adjusted before
  // the comparison.
  odd.shutter_secs.reset();
  EXPECT_EQ(loaded.entries.at("/p/odd.heic"), odd);
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"meta_index: loaded 3 entries from " + file.string()});
}

// Each case is a file text with either the number of entries it must load or nothing, which means
// the whole file counts as damaged. Damage must give an empty index and exactly one warning, and
// accepted text no warning at all. Where `error_part` is given, the warning must also contain it;
// the other damaged cases check only how the warning begins and ends.
TEST(MetaIndex, LoadRules) {
  const std::string kNine =
      R"({"size":5,"modified_secs":7,"captured_at":null,"gps":null,"iso":null,"shutter_secs":null,"fnumber":null,"width":null,"height":null})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> entries;  // nothing: damaged
    std::string error_part = {};
  };
  // 200 nested arrays, used below under the undeclared key "x": a value that is ignored must still
  // respect the nesting limit.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  std::vector<Case> cases = {
      {"empty object", "{}", 0},
      {"white space around", " \n{ } \t", 0},
      {"full entry", R"({"/a":)" + kNine + "}", 1},
      {"keys in any order, optional keys missing", R"({"/a":{"modified_secs":7,"size":5}})", 1},
      {"undeclared key ignored", R"({"/a":{"size":5,"modified_secs":7,"extra":{"x":[1,2]}}})", 1},
      {"repeated path keeps the later",
       R"({"/a":{"size":1,"modified_secs":1},"/a":{"size":2,"modified_secs":2}})", 1},
      {"positional form",
       R"({"/a":[5,7],"/b":[5,7,"2023-01-01",{"lat":1.0,"lon":2.0,"alt_m":null},100,0.5,2.0,10,20]})",
       2},
      {"missing modified_secs",
       R"({"/a":{"size":5},"/b":{"size":1,"modified_secs":1}})",
       {},
       "missing field `modified_secs`"},
      {"missing size", R"({"/a":{"modified_secs":5}})", {}, "missing field `size`"},
      {"key repeated in an entry",
       R"({"/a":{"size":5,"size":6,"modified_secs":7}})",
       {},
       "duplicate field `size`"},
      {"positional form too short",
       R"({"/a":[5]})",
       {},
       "invalid length 1, expected struct MetaEntry with 9 elements"},
      {"positional form too long", R"({"/a":[5,7,null,null,null,null,null,null,null,null]})", {}},
      {"entry of another type", R"({"/a":"x"})", {}, "expected struct MetaEntry"},
      {"negative size", R"({"/a":{"size":-1,"modified_secs":7}})", {}, "expected u64"},
      {"iso above u32",
       R"({"/a":{"size":1,"modified_secs":7,"iso":5000000000}})",
       {},
       "expected u32"},
      {"gps without lon",
       R"({"/a":{"size":1,"modified_secs":7,"gps":{"lat":1.0}}})",
       {},
       "missing field `lon`"},
      {"null lat", R"({"/a":{"size":1,"modified_secs":7,"gps":{"lat":null,"lon":1.0}}})", {}},
      {"trailing characters", "{} x", {}},
      {"two values", "{}{}", {}},
      {"top-level array", "[]", {}},
      {"empty file", "", {}},
      {"not JSON", "garbage", {}},
      {"truncated", R"({"/a":{"size":5,)", {}},
      {"nesting too deep", R"({"/a":{"size":1,"modified_secs":1,"x":)" + deep + "}}", {}},
      {"invalid UTF-8", "{\"/\xff\":{\"size\":1,\"modified_secs\":1}}", {}},
  };
  TempDir dir;
  auto file = dir / "meta_index.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("meta_index.json", c.text);
    LogCapture logs;
    MetaIndex index = load_meta_index_from(file);
    // Loading never marks the index dirty, even when the file was damaged; only an insert does.
    EXPECT_FALSE(index.dirty);
    auto warns = logs.messages(Level::Warn);
    if (c.entries) {
      EXPECT_EQ(index.entries.size(), *c.entries);
      EXPECT_TRUE(warns.empty());
    } else {
      EXPECT_TRUE(index.entries.empty());
      // ASSERT, because the lines below read warns[0].
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_TRUE(warns[0].starts_with("meta_index: corrupt (")) << warns[0];
      EXPECT_TRUE(warns[0].ends_with("), rebuilding fresh: " + file.string())) << warns[0];
      EXPECT_NE(warns[0].find(c.error_part), std::string::npos) << warns[0];
    }
  }
}

// LoadRules counts entries; here their values are checked. The later of two equal paths wins, so
// "/a" has size 2. The array for "/b" fills the fields in the record's order: 5 is the size, 7 the
// time, "t" captured_at, null the gps and 100 the iso, while the four fields after that stay
// absent.
TEST(MetaIndex, RepeatedPathAndPositionalValuesRead) {
  TempDir dir;
  auto file = dir.write(
      "m.json",
      R"({"/a":{"size":1,"modified_secs":1},"/a":{"size":2,"modified_secs":2},"/b":[5,7,"t",null,100]})");
  MetaIndex index = load_meta_index_from(file);
  EXPECT_EQ(index.entries.at("/a").size, 2u);
  MetaEntry b;
  b.size = 5;
  b.modified_secs = 7;
  b.captured_at = "t";
  b.iso = 100;
  EXPECT_EQ(index.entries.at("/b"), b);
}

// A missing file is normal on a first run, so it is logged at debug level and not as a warning.
TEST(MetaIndex, MissingFileLogsDebugAndGivesAnEmptyIndex) {
  TempDir dir;
  LogCapture logs;
  MetaIndex index = load_meta_index_from(dir / "nope.json");
  EXPECT_TRUE(index.entries.empty());
  EXPECT_FALSE(index.dirty);
  EXPECT_EQ(logs.messages(Level::Debug),
            std::vector<std::string>{
                "meta_index: no cache (No such file or directory (os error 2)), fresh scan"});
}

TEST(MetaIndex, DamagedFileIsReplacedAtTheNextSave) {
  TempDir dir;
  // The entry lacks modified_secs, so the load drops it; after the save only "/b" may be in the
  // file.
  auto file = dir.write("meta_index.json", R"({"/a":{"size":5}})");
  MetaIndex index = load_meta_index_from(file);
  index.insert("/b", full_entry());
  save_meta_index_to(index, file);
  MetaIndex again = load_meta_index_from(file);
  ASSERT_EQ(again.entries.size(), 1u);
  EXPECT_EQ(again.entries.at("/b"), full_entry());
}

TEST(MetaIndex, CleanIndexIsNotWritten) {
  TempDir dir;
  auto file = dir / "meta_index.json";
  MetaIndex fresh;
  // An index that was never inserted into is not dirty, so not even an empty file appears.
  save_meta_index_to(fresh, file);
  EXPECT_FALSE(std::filesystem::exists(file));

  MetaIndex index;
  index.insert("/a", full_entry());
  save_meta_index_to(index, file);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  MetaIndex loaded = load_meta_index_from(file);
  LogCapture logs;
  save_meta_index_to(loaded, file);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A save renames a new file into place, which would change the inode; the same inode and time
  // show that nothing was written.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(MetaIndex, FailedRenameKeepsDirtyOldFileAndNoTemporary) {
  TempDir dir;
  // The target is a folder holding a file: the rename over it fails.
  auto target = dir / "meta_index.json";
  // Writing "keep" below it makes meta_index.json a folder, and a file cannot be renamed over a
  // folder.
  dir.write("meta_index.json/keep", "x");
  MetaIndex index;
  index.insert("/a", full_entry());
  LogCapture logs;
  save_meta_index_to(index, target);
  // The entry is not stored yet, so the flag must survive for the next save.
  EXPECT_TRUE(index.dirty);
  EXPECT_TRUE(logs.lines().empty());
  std::vector<std::string> names;
  // Lists the folder of the target, where a temporary file left beside it would show up as a
  // second name.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"meta_index.json"});
}

TEST(MetaIndex, OverTheCapSavesAnEmptyObject) {
  EXPECT_EQ(kMetaIndexCap, 1'000'000u);
  TempDir dir;
  auto file = dir / "meta_index.json";
  // A small cap stands in for the real one (a million entries is too slow for a unit test).
  MetaIndex at_cap;
  // Three entries at cap 3 are still within it, since the test is for more than the cap; the four
  // below go over.
  for (int i = 0; i < 3; ++i) at_cap.insert(std::to_string(i), MetaEntry{});
  save_meta_index_to(at_cap, file, 3);
  EXPECT_EQ(load_meta_index_from(file).entries.size(), 3u);

  MetaIndex index;
  for (int i = 0; i < 4; ++i) index.insert(std::to_string(i), MetaEntry{});
  LogCapture logs;
  save_meta_index_to(index, file, 3);
  // Clearing does not reset `dirty`, so the emptied index is still written and the old entries do
  // not remain on disk.
  EXPECT_EQ(zeph_testing::read_file(file), "{}");
  EXPECT_TRUE(index.entries.empty());
  EXPECT_FALSE(index.dirty);
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"meta_index: 4 entries exceeds cap 3, rebuilding fresh"});
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"meta_index: saved 0 entries to " + file.string()});
}

TEST(MetaIndex, LivesInTheCacheFolderOfTheDataDirectory) {
  TempDir dir;
  // The override outlives the test, so the previous one is kept and put back at the end; otherwise
  // later tests would use a folder that is gone.
  auto previous = data_dir::set_data_dir_override(dir / "data");
  MetaIndex index;
  index.insert("/a.jpg", full_entry());
  save_meta_index(index);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data/cache/meta_index.json"));
  EXPECT_EQ(load_meta_index().entries.at("/a.jpg"), full_entry());
  data_dir::set_data_dir_override(previous);
}

}  // namespace
}  // namespace zeph_core::delta
