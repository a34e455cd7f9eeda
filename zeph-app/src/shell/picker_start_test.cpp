/*
 * Runs the start-folder check on real folders, a file and a symbolic link in a temporary
 * directory, since the answer depends on what the disk holds.
 */
#include "shell/picker_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace zeph_app::shell {
namespace {

TEST(PickerStart, OnlyAnExistingFolderIsUsedAndItIsPassedUntrimmed) {
  zeph_testing::TempDir dir;
  const auto folder = dir / "Photos 2024";
  std::filesystem::create_directories(folder);
  // The spaces are part of this folder's name: a check that trimmed before looking it up would not
  // find it.
  std::filesystem::create_directories(dir / " padded ");
  const auto file = dir.write("a.jpg", "x");
  // Its row expects the link's own path back, not the folder it points to.
  std::filesystem::create_directory_symlink(folder, dir / "link");

  const struct {
    std::optional<std::string> start;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u3000\t", std::nullopt},  // ideographic space counts as white space
      {folder.string(), folder.string()},
      {(dir / "link").string(), (dir / "link").string()},
      {(dir / " padded ").string(), (dir / " padded ").string()},
      {" " + folder.string(), std::nullopt},  // the untrimmed text must name the folder
      {file.string(), std::nullopt},
      {(dir / "missing").string(), std::nullopt},
  };
  // The fallback text is for the failure message alone, as an absent start has no value to print.
  for (const auto& c : cases) {
    EXPECT_EQ(picker_start_folder(c.start), c.expected) << c.start.value_or("<none>");
  }
}

}  // namespace
}  // namespace zeph_app::shell
