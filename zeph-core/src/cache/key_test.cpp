#include "cache/key.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::cache {
namespace {

using zeph_testing::TempDir;

FileStamp stamp(std::uint64_t size, timespec mtime, timespec ctime) {
  return {size, mtime, ctime};
}

// Expected keys: b3sum over messages assembled by hand from the field layout
// (u64 prefix length, prefix, u64 path length, UTF-16LE path, u64 size, u128 mtime ns,
// u128 ctime ns, u64 variant), first 16 hex digits.
TEST(CacheKey, GoldenKeys) {
  struct Case {
    const char* name;
    std::string_view prefix;
    std::string_view path;
    FileStamp stamp;
    std::uint64_t variant;
    const char* key;
  } cases[] = {
      {"ascii", "file", "/photos/a.jpg",
       stamp(12345, {1700000000, 123456789}, {1700000001, 500000000}), 4, "85c82e754802f8ef"},
      {"one BMP character (2 path bytes)", "file", "\xC3\xA9", stamp(1, {}, {}), 0,
       "ec5d07135492dcb1"},
      {"one character outside the BMP (4 path bytes)", "thumb", "\xF0\x9F\x98\x80",
       stamp(0, {}, {}), 320, "181c293e27d454cd"},
      {"empty path", "file", "", stamp(0, {}, {}), 4, "581e48b7709cbcdf"},
      {"mtime before 1970 counts as 0", "file", "/old.jpg", stamp(7, {-86400, 5}, {10, 0}), 4,
       "8cb7fe6857015aec"},
      {"invalid UTF-8 byte becomes U+FFFD", "file", "a\xFF", stamp(3, {5, 0}, {5, 0}), 0,
       "c1c3a9627878ef18"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_key_from(c.prefix, c.path, c.stamp, c.variant), c.key) << c.name;
}

TEST(CacheKey, FieldsSeparateKeys) {
  const FileStamp s = stamp(10, {100, 1}, {100, 1});
  const std::string base = cache_key_from("file", "/a/B.jpg", s, 4);
  EXPECT_NE(base, cache_key_from("file", "/a/B.jpg", s, 0));
  EXPECT_NE(base, cache_key_from("thumb", "/a/B.jpg", s, 4));
  EXPECT_NE(base, cache_key_from("file", "/a/b.jpg", s, 4));  // no case folding
  EXPECT_NE(base, cache_key_from("file", "/a\\B.jpg", s, 4));
  EXPECT_NE(base, cache_key_from("file", "/a/B.jpg", stamp(11, {100, 1}, {100, 1}), 4));
  EXPECT_NE(base, cache_key_from("file", "/a/B.jpg", stamp(10, {100, 2}, {100, 1}), 4));
  EXPECT_NE(base, cache_key_from("file", "/a/B.jpg", stamp(10, {100, 1}, {101, 1}), 4));
  // The length fields keep "ab"+"c" apart from "a"+"bc".
  EXPECT_NE(cache_key_from("ab", "c", s, 0), cache_key_from("a", "bc", s, 0));
  for (char ch : base) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << base;
  EXPECT_EQ(base.size(), 16u);
}

TEST(CacheKey, ReadsTheFileEveryCall) {
  TempDir dir;
  const auto path = dir / "p.jpg";
  const std::string missing = cache_key("file", path, 4);
  EXPECT_EQ(missing, cache_key_from("file", path.native(), FileStamp{}, 4));
  EXPECT_EQ(missing, cache_key("file", path, 4));

  dir.write("p.jpg", "12345");
  const std::string present = cache_key("file", path, 4);
  EXPECT_NE(present, missing);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(present, cache_key_from("file", path.native(), {5, st.st_mtim, st.st_ctim}, 4));

  // A rewrite of the same size that restores the old modification time still changes the
  // key, through the change time.
  timespec old_times[2] = {st.st_atim, st.st_mtim};
  timespec before = st.st_ctim;
  do {
    dir.write("p.jpg", "54321");
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
  } while (st.st_ctim.tv_sec == before.tv_sec && st.st_ctim.tv_nsec == before.tv_nsec);
  EXPECT_NE(cache_key("file", path, 4), present);

  // A modification time before 1970 counts as 0.
  timespec ancient[2] = {{-1000, 0}, {-1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ancient, 0), 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(cache_key("file", path, 4),
            cache_key_from("file", path.native(), {5, {0, 0}, st.st_ctim}, 4));
}

}  // namespace
}  // namespace zeph_core::cache
