// The scan benchmarks' generated photo folder: $TMPDIR/zeph-scan-bench-<N>-v<version>/, JPEGs
// of 2 to 12 MP with exact, resized, re-encoded, everyday-copy and burst duplicates, and the
// resized, re-encoded and everyday copies again without capture times, written once (sets in
// parallel) and reused while its marker names the current generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "testing/photo_folder.h"

namespace zeph_bench {

inline constexpr std::uint64_t kScanMinPixels = 2'000'000;
inline constexpr std::uint64_t kScanMaxPixels = 12'000'000;

inline std::filesystem::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::filesystem::path(t) : std::filesystem::temp_directory_path();
}

// The folder of `count` photos; `expected_groups` is the number of duplicate sets in it.
inline std::filesystem::path scan_bench_folder(std::uint32_t count, std::size_t& expected_groups) {
  namespace fs = std::filesystem;
  // Bumped whenever the generated folder changes, so an old one is written anew; in the name
  // as well, so a folder of an older generator is left to the builds that still use it.
  constexpr int kVersion = 6;
  const fs::path dir = temp_root() / fmt::format("zeph-scan-bench-{}-v{}", count, kVersion);
  const fs::path marker = dir / ".complete";
  const auto spec = zeph_testing::with_untimed_copies(
      zeph_testing::mixed_photo_spec(count, kScanMinPixels, kScanMaxPixels), count);
  expected_groups = spec.exact_sets + spec.copy_sets + spec.bursts + spec.edit_sets +
                    spec.untimed_copy_sets + spec.untimed_edit_sets;
  const std::string version = fmt::format("photo folder {}", kVersion);
  {
    std::ifstream in(marker);
    std::string line;
    if (std::getline(in, line) && line == version) return dir;
  }
  std::printf("generating %u photos in %s ...\n", count, dir.c_str());
  std::fflush(stdout);
  const auto t = std::chrono::steady_clock::now();
  fs::remove_all(dir);
  const auto plan = zeph_testing::plan_photo_folder(spec);
  tbb::parallel_for(std::size_t{0}, plan.size(),
                    [&](std::size_t i) { zeph_testing::write_photo_set(dir, plan[i]); });
  std::ofstream(marker) << version << "\n";
  std::printf("generated in %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  return dir;
}

}  // namespace zeph_bench
