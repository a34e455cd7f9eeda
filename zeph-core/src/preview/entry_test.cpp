/*
 * Exercises the preview cache's entry functions, mostly on real files in temporary folders. The
 * name and validity tests look at return values alone, while the read and write tests also check
 * what is left on disk afterwards. Hits and misses are process-wide, so a test that checks exact
 * counts zeroes them first.
 */
#include "preview/entry.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/preview_counters.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

using zeph_testing::TempDir;

Bytes to_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(ThumbnailBucket, RequestsShareThreeBuckets) {
  // The cases sit on both sides of each step: 320 stays at 320 while 321 moves up to 512. A
  // request of 0 gets the smallest bucket, and 4000 is held at 1024.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 320}, {240, 320}, {320, 320}, {321, 512}, {512, 512}, {513, 1024}, {4000, 1024}};
  for (auto [requested, bucket] : cases)
    EXPECT_EQ(thumbnail_bucket(requested), bucket) << requested;
}

TEST(EntryNames, FullEntryIsPrefixedAndPathsDiffer) {
  TempDir dir;
  // Both files hold the same bytes, so a name made from the contents alone would be equal for the
  // two and fail the path check below.
  auto a = dir.write("a.jpg", "same");
  auto b = dir.write("b.jpg", "same");
  EXPECT_EQ(thumbnail_entry_name(a, 320).size(), 16u);
  EXPECT_NE(thumbnail_entry_name(a, 320), thumbnail_entry_name(a, 512));
  EXPECT_NE(thumbnail_entry_name(a, 320), thumbnail_entry_name(b, 320));
  EXPECT_EQ(full_entry_name(a).rfind("full_", 0), 0u);
  // Five characters of "full_" and the 16 of the key make 21.
  EXPECT_EQ(full_entry_name(a).size(), 21u);
}

TEST(EntryValidity, MagicByExtension) {
  const std::string webp = zeph_testing::encode_webp(zeph_testing::gradient(4, 4));
  const std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(4, 4));
  EXPECT_TRUE(entry_bytes_valid("webp", to_bytes(webp)));
  EXPECT_FALSE(entry_bytes_valid("webp", to_bytes(jpeg)));
  EXPECT_TRUE(entry_bytes_valid("jpg", to_bytes(jpeg)));
  EXPECT_FALSE(entry_bytes_valid("jpg", to_bytes(webp)));
  EXPECT_FALSE(entry_bytes_valid("webp", to_bytes(webp.substr(0, 12))));  // needs > 12 bytes
  EXPECT_FALSE(entry_bytes_valid("jpg", to_bytes("\xFF\xD8\xFF")));       // needs > 3 bytes
}

TEST(ReadPreviewEntry, WrongMagicIsDroppedAndJpgTried) {
  zeph_testing::zero_preview_counters();
  TempDir dir;
  const std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(8, 8));
  // JPEG bytes under the .webp name fail the WebP test, so the reader deletes that file and goes
  // on to k.jpg. The whole lookup counts as one hit, with no miss for the dropped file.
  auto webp_path = dir.write("k.webp", jpeg);
  dir.write("k.jpg", jpeg);
  zeph_testing::LogCapture log;
  auto got = read_preview_entry(dir.path(), "k");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, to_bytes(jpeg));
  EXPECT_FALSE(std::filesystem::exists(webp_path));
  EXPECT_EQ(log.messages(log::Level::Debug),
            std::vector<std::string>{"cache entry has bad magic, dropping: " + webp_path.string()});
  EXPECT_EQ(preview_hits(), 1u);
  EXPECT_EQ(preview_misses(), 0u);
}

TEST(ReadPreviewEntry, EmptyFileIsSkippedAndKept) {
  zeph_testing::zero_preview_counters();
  TempDir dir;
  auto empty = dir.write("k.webp", "");
  EXPECT_FALSE(read_preview_entry(dir.path(), "k"));
  EXPECT_TRUE(std::filesystem::exists(empty));
  // Skipping the empty file still leaves nothing to return, so the lookup counts as a miss.
  EXPECT_EQ(preview_misses(), 1u);
}

TEST(CachedThumbnailBytes, NeverPreviewedPhotoMissesAndCreatesNothing) {
  zeph_testing::zero_preview_counters();
  TempDir dir;
  // The photo is a decodable JPEG, so the empty results show that these lookups do not generate a
  // preview.
  auto photo = dir.write("p.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(8, 8)));
  const auto cache = dir / "thumbs";
  EXPECT_FALSE(cached_thumbnail_bytes(photo, 240, cache));
  EXPECT_FALSE(cached_full_image_bytes(photo, cache));
  EXPECT_EQ(preview_misses(), 2u);
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST(WritePreviewEntry, WritesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  // Neither "a" nor "thumbs" exists yet, so the write has to create both levels.
  const auto cache = dir / "a" / "thumbs";
  const Bytes bytes = to_bytes(zeph_testing::encode_webp(zeph_testing::gradient(8, 8)));
  ASSERT_TRUE(write_preview_entry(cache, "k", "webp", bytes));
  EXPECT_EQ(read_preview_entry(cache, "k"), bytes);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(cache)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "k.webp");
  }
  EXPECT_EQ(files, 1u);
}

TEST(WritePreviewEntry, UnwritableFolderFailsAndLeavesNothing) {
  TempDir dir;
  // A plain file stands at the folder's path, so no temporary file can be created below it and the
  // write reports an error.
  auto blocker = dir.write("thumbs", "a file where the folder should be");
  auto written = write_preview_entry(blocker, "k", "webp", Bytes{1, 2, 3});
  EXPECT_FALSE(written);
  EXPECT_EQ(zeph_testing::read_file(blocker), "a file where the folder should be");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace zeph_core::preview
