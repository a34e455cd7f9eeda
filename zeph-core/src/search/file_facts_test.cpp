/*
 * Checks the two halves of the file-facts code: the extension, taken from path text alone, and the
 * size and time, taken from real files. The path cases need no disk; the others build files, links
 * and a FIFO in a temporary folder, or set times with utimensat, before they query.
 */
#include "search/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::search {
namespace {

TEST(PhotoExtension, LastDotOfTheFinalNameLowerCased) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // The Greek row shows that lower-casing goes beyond ASCII, down to the word-final sigma, and the
  // backslash row that only "/" separates names.
  std::vector<Case> cases = {
      {"/a/IMG_0001.JPG", "jpg"},
      {"/a/photo.backup.HEIC", "heic"},
      {"/a/.hidden", ""},
      {"/a/.hidden.PNG", "png"},
      {"/a/noext", ""},
      {"/a/trailing.", ""},
      {"/a.d/noext", ""},
      {"/a/ΦΩΤΟ.ΣΑΣ", "σας"},
      {"/a/x.\xff\xfe", ""},  // not UTF-8
      {"/a/back\\slash.Tif", "tif"},
      {"relative.WebP", "webp"},
  };
  for (const Case& c : cases) EXPECT_EQ(photo_extension(c.path), c.ext) << c.path;
}

TEST(FileFacts, RegularFilesOnlyFollowingLinks) {
  zeph_testing::TempDir dir;
  auto file = dir.write("a.jpg", "12345");
  auto f = query_file_facts(file);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size, 5u);
  EXPECT_GT(f->modified_secs, 0);

  std::filesystem::create_symlink(file, dir / "link.jpg");
  auto l = query_file_facts(dir / "link.jpg");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size, 5u);

  std::filesystem::create_symlink(dir / "missing", dir / "broken.jpg");
  EXPECT_FALSE(query_file_facts(dir / "broken.jpg"));
  EXPECT_FALSE(query_file_facts(dir.path()));
  EXPECT_FALSE(query_file_facts(dir / "missing.jpg"));
  // stat succeeds on a FIFO, so it is the regular-file test that must turn it away.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  EXPECT_FALSE(query_file_facts(dir / "fifo.jpg"));
}

TEST(FileFacts, TimesBeforeTheEpochGiveZeroAndFractionsAreKeptApart) {
  zeph_testing::TempDir dir;
  auto file = dir.write("old.jpg", "x");
  struct Case {
    timespec t;
    std::int64_t secs;
    std::uint32_t nanos;
  };
  // {-1, 500000000} lies half a second before the epoch; its fraction must come back as 0 too, not
  // as 500000000.
  for (Case c : {Case{{-86400 * 365, 0}, 0, 0}, Case{{-1, 500000000}, 0, 0},
                 Case{{1700000000, 999999999}, 1700000000, 999999999},
                 Case{{1700000000, 25000000}, 1700000000, 25000000}}) {
    timespec times[2] = {c.t, c.t};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(query_file_facts(file)->modified_secs, c.secs) << c.t.tv_sec;
    EXPECT_EQ(query_file_facts(file)->modified_nanos, c.nanos) << c.t.tv_sec;
  }
}

}  // namespace
}  // namespace zeph_core::search
