/*
 * Checks the estimate of how much of a folder is cached, on small trees of files in a temporary
 * data directory. The fixture makes the files and stores dHash rows for some of them; the tests
 * then compare the totals and the cold, partial or warm mode. They also cover which files count at
 * all, the cap on lookups, and the answer when no cache folder is set.
 */
#include "cache/estimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "cache/key.h"
#include "cache/session.h"
#include "cache/store.h"
#include "testing/cache_fixture.h"

namespace zeph_core::cache {
namespace {

namespace fs = std::filesystem;

class EstimateTest : public zeph_testing::CacheDirTest {
 protected:
  fs::path photos() const { return data_dir() / "photos"; }
  // The temporary stream closes at the end of its statement, so size and times are settled before
  // a caller builds a key from them.
  fs::path add(const std::string& rel, std::string_view bytes = "x") const {
    const auto p = photos() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << bytes;
    return p;
  }
  // The value 42 has no meaning here: the estimate asks whether a row exists, not what it holds.
  static void mark_cached(const fs::path& p) {
    cache_put(CacheKind::DHash, p, std::nullopt, CacheValue(std::int64_t{42}));
  }
};

TEST_F(EstimateTest, SharesAtTheBounds) {
  std::vector<fs::path> files;
  // Spreads the photos over sub0, sub1 and sub2 (4, 3 and 3 files), so the total of 10 is reached
  // only by walking into subfolders.
  for (int i = 0; i < 10; ++i) files.push_back(add(fmt::format("sub{}/p{}.jpg", i % 3, i)));
  add("notes.txt");
  EXPECT_EQ(estimate_cache_warmth(photos().native()), (ScanCostEstimate{10, 0, "cold"}));
  // Both bounds are inclusive: 1 of 10 is a share of 0.1 and still cold, 9 of 10 is 0.9 and
  // already warm.
  const std::pair<int, const char*> cases[] = {
      {1, "cold"}, {2, "partial"}, {9, "warm"}, {10, "warm"}};
  // Carried over from case to case, so files are marked once and the counts in the table must
  // rise.
  int marked = 0;
  for (const auto& [n, mode] : cases) {
    for (; marked < n; ++marked) mark_cached(files[marked]);
    EXPECT_EQ(estimate_cache_warmth(photos().native()),
              (ScanCostEstimate{10, static_cast<std::uint64_t>(n), mode}))
        << n;
  }
  // A rewritten photo has a new key and no longer counts.
  std::ofstream(files[0]) << "changed content";
  EXPECT_EQ(estimate_cache_warmth(photos().native()).cached_files, 9u);
}

// A scan takes rows stored before pictures were turned by their orientation over cheaply, so
// they count as cached; a row of an older version still does not.
TEST_F(EstimateTest, RowsFromBeforeTheTurnCount) {
  const auto before = add("before.jpg"), older = add("older.jpg");
  write_cache_row_direct(CacheKind::DHash, cache_key("file", before, UNTURNED_HASH_ALGO_VERSION),
                         std::nullopt, CacheValue(std::int64_t{1}));
  // The estimate looks under variants 5 and 4, so this row under variant 3 is not found.
  write_cache_row_direct(CacheKind::DHash, cache_key("file", older, 3), std::nullopt,
                         CacheValue(std::int64_t{1}));
  EXPECT_EQ(estimate_cache_warmth(photos().native()).cached_files, 1u);
}

TEST_F(EstimateTest, ExtensionsLinksAndEmptyFolders) {
  EXPECT_EQ(estimate_cache_warmth((data_dir() / "missing").native()),
            (ScanCostEstimate{0, 0, "cold"}));
  // Two of these count: a.JPG and b.Tiff, as case is ignored. The name .jpg has no extension for
  // std::filesystem, and e.heic.bak goes by its last one.
  add("a.JPG");
  add("b.Tiff");
  add(".jpg");
  add("c.");
  add("d.txt");
  add("e.heic.bak");
  fs::create_directories(data_dir() / "elsewhere");
  std::ofstream(data_dir() / "elsewhere" / "x.png") << "x";
  fs::create_directory_symlink(data_dir() / "elsewhere", photos() / "link");
  EXPECT_EQ(estimate_cache_warmth(photos().native()).total_files, 2u);
  // The folder passed in is listed even when it is a link.
  fs::create_directory_symlink(photos(), data_dir() / "via-link");
  EXPECT_EQ(estimate_cache_warmth((data_dir() / "via-link").native()).total_files, 2u);
}

TEST_F(EstimateTest, StopsAfterTheCap) {
  for (int i = 0; i < 6000; ++i) add(fmt::format("d{}/p{}.png", i / 1000, i), "");
  const auto r = estimate_cache_warmth(photos().native());
  // The total is raised before it is compared, so the walk stops at 5001 after 5000 lookups; the
  // figure means more than 5000.
  EXPECT_EQ(r.total_files, 5001u);
  EXPECT_EQ(r.cached_files, 0u);
  EXPECT_EQ(r.mode, "cold");
}

TEST(EstimateNoCacheTest, NoHashCacheFolderIsCold) {
  zeph_testing::TempDir tmp;
  // The photo would give a total of 1 if the folder were walked.
  tmp.write("a.jpg", "x");
  EXPECT_EQ(estimate_cache_warmth(tmp.path().native()), (ScanCostEstimate{0, 0, "cold"}));
}

}  // namespace
}  // namespace zeph_core::cache
