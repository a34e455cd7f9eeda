#include "files/atomic_write.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_core::files {
namespace {

// Writers of one file each use a temporary of their own, so every result is one whole write.
TEST(WriteFileAtomically, ConcurrentWritersOfOneFileNeverMix) {
  zeph_testing::TempDir dir;
  const auto target = dir / "f.bin";
  std::vector<std::string> contents;
  for (int t = 0; t < 8; ++t) contents.emplace_back(4096 + t * 1000, static_cast<char>('a' + t));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(replace_file_atomically(target, contents[t], {.durable = false}));
    });
  for (auto& w : writers) w.join();
  const std::string final_bytes = zeph_testing::read_file(target);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_bytes), contents.end());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ReplaceFileAtomically, TellsWhichStepFailed) {
  zeph_testing::TempDir dir;
  auto missing = replace_file_atomically(dir / "no" / "f", "x", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, AtomicWriteStep::Write);
  std::filesystem::create_directory(dir / "d");
  dir.write("d/inner", "keep");  // a non-empty folder cannot be renamed over
  auto over_dir = replace_file_atomically(dir / "d", "x", {});
  ASSERT_FALSE(over_dir);
  EXPECT_EQ(over_dir.error().step, AtomicWriteStep::Rename);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // the temporary file is gone
}

}  // namespace
}  // namespace zeph_core::files
