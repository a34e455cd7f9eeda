/*
 * Checks the pruning order on fixed and random lists, and the folder listing on real files in a
 * temporary folder. The random test takes the full sort as its reference, so it relies on the
 * fixed cases to pin that order down. The listing test sets the modification times itself, so its
 * expected values do not depend on when it runs.
 */
#include "preview/cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

TEST(PreviewCacheFiles, ByAge) {
  struct Case {
    std::vector<PreviewFile> in;
    std::vector<std::string> want;  // paths, oldest first
  };
  const Case cases[] = {
      {{{7, 20, "/c/a.jpg"}, {7, 10, "/c/b.jpg"}}, {"/c/b.jpg", "/c/a.jpg"}},
      {{{7, 10, "/c/b.jpg"}, {7, 10, "/c/a.jpg"}}, {"/c/a.jpg", "/c/b.jpg"}},
      {{{1, 1, "/c/a.jpg"}, {0, 99, "/c/z.jpg"}}, {"/c/z.jpg", "/c/a.jpg"}},
      // By components: "a" comes before "a-b", although "-" sorts before "/" as bytes.
      {{{7, 10, "/c/a-b.jpg"}, {7, 10, "/c/a/b.jpg"}}, {"/c/a/b.jpg", "/c/a-b.jpg"}},
      {{{~0ull, 1, "/c/new.jpg"}, {1ull << 63, 1, "/c/old.jpg"}}, {"/c/old.jpg", "/c/new.jpg"}},
  };
  for (const Case& c : cases) {
    auto files = c.in;
    sort_preview_files_by_age(files);
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.path.string());
    EXPECT_EQ(got, c.want);
  }
}

TEST(PreviewCacheFiles, InsertingOneByOneGivesTheSortedOrder) {
  const unsigned seed = 20240501;
  std::mt19937 rng(seed);
  for (int round = 0; round < 50; ++round) {
    // Three values per field give 27 possible entries, so lists of 1 to 12 often hold ties that
    // reach the size and path comparisons.
    std::vector<PreviewFile> entries(1 + rng() % 12), one_by_one;
    for (auto& e : entries)
      e = {rng() % 3, rng() % 3, std::filesystem::path("/c") / std::to_string(rng() % 3)};
    auto by_sort = entries;
    sort_preview_files_by_age(by_sort);
    for (const auto& e : entries) {
      one_by_one.push_back(e);
      insert_preview_file_by_age(one_by_one);
    }
    ASSERT_EQ(one_by_one, by_sort) << "seed " << seed << " round " << round;
  }
}

TEST(PreviewCacheFiles, ListingTakesEntryFilesOnly) {
  zeph_testing::TempDir dir;
  const auto jpg = dir.write("a.jpg", "12345");
  const auto webp = dir.write("b.webp", "12");
  // The extension match is case-sensitive, and the extension of the second name is ".tmp-1-0", not
  // ".webp", so neither may be listed.
  dir.write("c.JPG", "1");
  dir.write("d.webp.tmp-1-0", "1");
  dir.write("e.png", "1");
  std::filesystem::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
  // utimensat takes the access time first and the modification time second. The -5 seconds must
  // come back as 0.
  const timespec old[2] = {{-5, 0}, {-5, 0}};  // before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, webp.c_str(), old, 0), 0);
  const timespec t[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, jpg.c_str(), t, 0), 0);

  // Directory order is unspecified, so the result is sorted by path before it is compared.
  auto files = list_preview_cache_files(std::filesystem::directory_iterator(dir.path()));
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(files, (std::vector<PreviewFile>{{1'700'000'000, 5, jpg}, {0, 2, webp}}));
}

}  // namespace
}  // namespace zeph_core::preview
