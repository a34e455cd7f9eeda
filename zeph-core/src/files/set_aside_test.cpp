/*
 * Runs set_aside_damaged on a plain file, on names already taken, on a folder, on a link and on a
 * missing file. Contents are read back to show that things were moved and nothing was overwritten.
 */
#include "files/set_aside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "dates/dates.h"
#include "testing/temp_dir.h"

namespace zeph_core::files {
namespace {

namespace fs = std::filesystem;
using zeph_testing::read_file;
using zeph_testing::TempDir;

// Whatever holds the name goes aside as itself; a name already taken gets a number.
TEST(SetAsideDamaged, RenamesWhatHoldsTheNameNeverReplacing) {
  TempDir tmp;
  const fs::path file = tmp.write("m/delete-a.json", "first");
  const auto one = set_aside_damaged(file);
  ASSERT_TRUE(one) << one.error();
  EXPECT_TRUE(one->filename().native().starts_with("delete-a.json.damaged-"));
  // The stamp YYYYMMDD-HHMMSS has 8 + 1 + 6 = 15 characters, so the length proves that no number
  // was added.
  EXPECT_EQ(one->filename().native().size(), std::string("delete-a.json.damaged-").size() + 15);
  EXPECT_EQ(read_file(*one), "first");

  // The name of this second and of the next are taken: the copy gets a number.
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> taken;
  for (const auto at : {now, now + std::chrono::seconds(1)})
    taken.push_back(tmp.write("m/delete-b.json.damaged-" + dates::stamp_utc_at(at), "older"));
  const auto two = set_aside_damaged(tmp.write("m/delete-b.json", "second"));
  ASSERT_TRUE(two) << two.error();
  // Which stamp was used depends on whether the clock passed into the next second between taking
  // `now` and the call.
  EXPECT_TRUE(*two == taken[0].native() + "-2" || *two == taken[1].native() + "-2") << *two;
  EXPECT_EQ(read_file(*two), "second");
  for (const auto& t : taken) EXPECT_EQ(read_file(t), "older");

  fs::create_directories(tmp / "m/dir.json/inside");
  // The link's target lies outside m, so moving the target in place of the link would show.
  const fs::path target = tmp.write("elsewhere", "not moved");
  fs::create_symlink(target, tmp / "m/link.json");
  const auto dir = set_aside_damaged(tmp / "m/dir.json");
  const auto link = set_aside_damaged(tmp / "m/link.json");
  ASSERT_TRUE(dir && link);
  EXPECT_TRUE(fs::is_directory(*dir / "inside"));
  EXPECT_TRUE(fs::is_symlink(*link));
  EXPECT_EQ(read_file(target), "not moved");

  // A missing source is not a taken name, so the loop ends with the error on its first try.
  EXPECT_FALSE(set_aside_damaged(tmp / "m/none.json"));
}

}  // namespace
}  // namespace zeph_core::files
