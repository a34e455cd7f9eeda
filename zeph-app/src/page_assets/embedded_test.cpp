/*
 * Checks that the table compiled into the program and the built page's folder hold the same files:
 * every packed entry must decompress to the bytes on disk, and the two sets of paths must be
 * equal, so a file missing from either side fails.
 */
#include "page_assets/embedded.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testing/temp_dir.h"

namespace zeph_app::page_assets {
namespace {

namespace fs = std::filesystem;
const fs::path kPageDist = ZEPH_PAGE_DIST_DIR;  // the folder the product embeds

TEST(EmbeddedPage, EveryFileOfTheBuiltPageDecompressesByteIdentical) {
  ASSERT_NE(find_asset(kPageAssets, "/index.html"), nullptr);
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kPageDist)) {
    const auto rel = e.path().lexically_relative(kPageDist).generic_string();
    // Dot names are left out at any depth, so "assets/.x" is skipped while "assets/x.js" is
    // expected as "/assets/x.js".
    if (e.is_regular_file() && !rel.starts_with('.') && rel.find("/.") == std::string::npos)
      on_disk.insert("/" + rel);
  }
  std::set<std::string> packed;
  for (const auto& asset : kPageAssets.entries) {
    packed.emplace(asset.path);
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              zeph_testing::read_file(kPageDist / std::string(asset.path.substr(1))))
        << asset.path;
  }
  EXPECT_EQ(packed, on_disk);
}

}  // namespace
}  // namespace zeph_app::page_assets
