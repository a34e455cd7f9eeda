#include "action/export_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "action/csv_report.h"
#include "action/history.h"
#include "action/report.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_testing::read_file;
using zeph_testing::TempDir;

// A name taken by a file, a folder, a link to a file or a dangling link: the export gets the
// next free suffix, and what had the name, or what a link points at, stays as it was.
TEST(WriteExportFile, NeverReplacesOrFollowsWhatHasTheName) {
  TempDir tmp;
  const fs::path dir = tmp / "Downloads";
  fs::create_directories(dir / "r-3.csv");
  const fs::path target = tmp.write("elsewhere/target.csv", "the user's own");
  tmp.write("Downloads/r.csv", "an earlier export");
  fs::create_symlink(target, dir / "r-2.csv");
  fs::create_symlink(tmp / "elsewhere/nothing-yet.csv", dir / "r-4.csv");

  auto first = write_export_file(dir, "r.csv", "one");
  auto second = write_export_file(dir, "r.csv", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir / "r-5.csv");
  EXPECT_EQ(*second, dir / "r-6.csv");
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(read_file(*second), "two");
  EXPECT_EQ(read_file(dir / "r.csv"), "an earlier export");
  EXPECT_EQ(read_file(target), "the user's own");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere/nothing-yet.csv")) << "a dangling link is not followed";
  EXPECT_TRUE(fs::is_directory(dir / "r-3.csv"));

  EXPECT_EQ(write_export_file(dir, "no-extension", "x").value(), dir / "no-extension");
  EXPECT_EQ(write_export_file(dir, "no-extension", "y").value(), dir / "no-extension-2");
}

TEST(WriteExportFile, AFolderThatIsNotThereIsAWriteFailure) {
  TempDir tmp;
  const auto r = write_new_file(tmp / "missing", "r.csv", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().file, tmp / "missing/r.csv");
  EXPECT_FALSE(r.error().created);
  EXPECT_EQ(write_export_file(tmp / "missing", "r.csv", "x").error(),
            "write failed " + (tmp / "missing/r.csv").native() + ": No such file or directory");
}

// Exports of one second share their stamped name: each is a file of its own.
TEST(WriteExportFile, ExportsInOneSecondAreFilesOfTheirOwn) {
  TempDir tmp;
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  fs::create_directories(tmp / "home/Downloads");
  struct NoThumbs : ThumbnailSource {
    std::optional<std::string> cached(const std::string&) override { return std::nullopt; }
    std::expected<std::string, std::string> generate(const std::string&) override {
      return std::unexpected(std::string("none"));
    }
  } thumbs;
  const auto twice = [](auto export_once) {
    const auto a = export_once();
    const auto b = export_once();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(read_file(*a).empty());
    EXPECT_EQ(read_file(*a), read_file(*b));
  };
  twice([&] { return export_html_report("f", {}, {}, tmp / "home/Downloads", thumbs); });
  twice([&] { return export_csv_report({}, {}, tmp / "home/Downloads", true); });
  twice([&] { return export_action_history_csv(tmp / "data"); });
}

}  // namespace
}  // namespace zeph_core::action
