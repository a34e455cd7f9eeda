#include "page_assets/resolve.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace zeph_app::page_assets {
extern const AssetTable kFixtureAssets;  // packed from test_dist/ at build time
}

namespace zeph_app::page_assets {
namespace {

const std::filesystem::path kFixtureDir = ZEPH_FIXTURE_DIST_DIR;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct ResolveCase {
  std::string_view request;
  std::string_view served;  // table key expected to answer
  std::string_view content_type;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << '"' << c.request << '"';
}

class ResolvePageRequest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePageRequest, ServesTheFileOnDiskUnderItsKey) {
  const auto& c = GetParam();
  const auto response = resolve_page_request(kFixtureAssets, c.request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->path, c.served);
  EXPECT_EQ(response->content_type, c.content_type);
  EXPECT_EQ(text_of(response->body),
            zeph_testing::read_file(kFixtureDir / std::string(c.served.substr(1))));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolvePageRequest,
    ::testing::Values(
        // the bare origin, the root and any page id of the page's own router
        ResolveCase{"", "/index.html", "text/html"}, ResolveCase{"/", "/index.html", "text/html"},
        ResolveCase{"/settings", "/index.html", "text/html"},
        ResolveCase{"/index.html", "/index.html", "text/html"},
        // one trailing slash is dropped; escapes are decoded before the lookup
        ResolveCase{"/assets/AboutView-Bx844jNW.js/", "/assets/AboutView-Bx844jNW.js",
                    "text/javascript"},
        ResolveCase{"/assets/About%56iew-Bx844jNW.js", "/assets/AboutView-Bx844jNW.js",
                    "text/javascript"},
        ResolveCase{"/assets/About%56iew-Bx844jNW.js/", "/assets/AboutView-Bx844jNW.js",
                    "text/javascript"},
        // keys are exact: another letter case is not the script, the entry page answers
        ResolveCase{"/assets/aboutview-bx844jnw.js", "/index.html", "text/html"},
        ResolveCase{"/assets/index-CPJuTZRn.css", "/assets/index-CPJuTZRn.css", "text/css"},
        ResolveCase{"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        // the ".html" and "/index.html" fallbacks come before the entry page
        ResolveCase{"/guide", "/guide.html", "text/html"},
        ResolveCase{"/docs", "/docs/index.html", "text/html"},
        ResolveCase{"/docs/", "/docs/index.html", "text/html"},
        // two trailing slashes lose only one, and then nothing matches
        ResolveCase{"/favicon.svg//", "/index.html", "text/html"},
        // files the packer leaves out, broken escapes and climbing out of the folder
        ResolveCase{"/.vite/manifest.json", "/index.html", "text/html"},
        ResolveCase{"/%ZZ%", "/index.html", "text/html"},
        ResolveCase{"/../../etc/passwd", "/index.html", "text/html"},
        ResolveCase{"/%FF%FE", "/index.html", "text/html"},
        ResolveCase{"/empty.txt", "/empty.txt", "application/octet-stream"}));

TEST(AssetTable, FindsExactKeysOnly) {
  ASSERT_NE(find_asset(kFixtureAssets, "/guide.html"), nullptr);
  EXPECT_EQ(find_asset(kFixtureAssets, "/guide.htm"), nullptr);
  EXPECT_EQ(find_asset(kFixtureAssets, "guide.html"), nullptr);
  EXPECT_EQ(find_asset(kFixtureAssets, "/Guide.html"), nullptr);
  EXPECT_EQ(find_asset(kFixtureAssets, ""), nullptr);
  EXPECT_EQ(find_asset(kFixtureAssets, "/zzz"), nullptr);
}

TEST(AssetTable, PackerKeepsSortedUniqueKeysAndSkipsDotFolders) {
  std::vector<std::string> keys;
  for (const auto& a : kFixtureAssets.entries) keys.emplace_back(a.path);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/assets/AboutView-Bx844jNW.js", "/assets/index-CPJuTZRn.css",
                                      "/docs/index.html", "/empty.txt", "/favicon.svg",
                                      "/guide.html", "/index.html"}));
}

// Tables built by hand around a sound entry taken from the fixture table.
Asset sound_entry(std::string_view as_path) {
  const Asset* guide = find_asset(kFixtureAssets, "/guide.html");
  return Asset{as_path, guide->raw_size, guide->brotli};
}

TEST(ResolvePageRequestDamaged, DamagedEntryFallsBackToTheEntryPage) {
  const Asset entries[] = {{"/a.js", 10, std::string_view("\x01\x02garbage", 9)},
                           sound_entry("/index.html")};
  const AssetTable table{entries};
  EXPECT_FALSE(get_asset(table, "/a.js").has_value());
  const auto response = resolve_page_request(table, "/a.js");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->path, "/index.html");
  EXPECT_EQ(text_of(response->body), zeph_testing::read_file(kFixtureDir / "guide.html"));
}

TEST(ResolvePageRequestDamaged, SizeOtherThanRecordedIsDamage) {
  Asset entry = sound_entry("/index.html");
  ASSERT_TRUE(decompress_asset(entry).has_value());
  for (std::uint32_t size : {entry.raw_size - 1, entry.raw_size + 1}) {
    entry.raw_size = size;
    EXPECT_FALSE(decompress_asset(entry).has_value()) << size;
  }
}

TEST(ResolvePageRequestDamaged, NoEntryPageMeansNoAnswer) {
  const Asset entries[] = {sound_entry("/a.js")};
  EXPECT_FALSE(resolve_page_request(AssetTable{entries}, "/b").has_value());
  EXPECT_TRUE(resolve_page_request(AssetTable{entries}, "/a.js").has_value());
}

}  // namespace
}  // namespace zeph_app::page_assets
