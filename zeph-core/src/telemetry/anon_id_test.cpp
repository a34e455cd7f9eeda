/*
 * Checks the install id against real files in temporary folders: usable text is kept, unusable
 * text is replaced by a stored UUID, and a folder that cannot be created still yields an id.
 */
#include "telemetry/anon_id.h"

#include <sys/stat.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

using zeph_core::telemetry::load_or_create_anon_id;
using zeph_testing::read_file;
using zeph_testing::TempDir;

// The fixed 4 is the UUID version and [89ab] its variant. regex_match must cover the whole string,
// so stray white space around an id fails too.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(AnonId, KeptTextIsTrimmedAndTheFileLeftAlone) {
  TempDir dir;
  dir.write("anon_id.txt", "  my-own id \r\n");
  EXPECT_EQ(load_or_create_anon_id(dir.path()), "my-own id");
  EXPECT_EQ(read_file(dir / "anon_id.txt"), "  my-own id \r\n");
}

TEST(AnonId, MissingBlankOrCorruptFilesGetANewId) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"blank", " \n\t "},
      {"not UTF-8", "\xff\xfe id"},
      {"huge", std::string(100000, 'a')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto data = dir / "data";
    if (c.content) dir.write("data/anon_id.txt", *c.content);
    const std::string id = load_or_create_anon_id(data);
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << c.name << ": " << id;
    EXPECT_EQ(read_file(data / "anon_id.txt"), id) << c.name;  // no line end
    EXPECT_EQ(load_or_create_anon_id(data), id) << c.name;     // kept across runs
  }
}

TEST(AnonId, CreatesTheDataFolderPrivately) {
  TempDir dir;
  // Two missing levels, so the parent has to be created as well.
  const auto data = dir / "a/b";
  load_or_create_anon_id(data);
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AnonId, AFailedWriteStillGivesAnIdForThisRun) {
  TempDir dir;
  const auto blocker = dir.write("file", "x");  // a file where the folder should be
  const std::string first = load_or_create_anon_id(blocker / "data");
  const std::string second = load_or_create_anon_id(blocker / "data");
  EXPECT_TRUE(std::regex_match(first, kUuidV4));
  // Nothing could be stored, so the second call draws another random id.
  EXPECT_NE(first, second);
}

}  // namespace
