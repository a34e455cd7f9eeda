// The scan benchmarks' generated photo folder: $TMPDIR/zeph-scan-bench-<N>/, JPEGs of 2 to
// 12 MP with exact, resized, re-encoded, everyday-copy and burst duplicates, written once
// (sets in parallel) and reused while its marker names the current generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  const fs::path dir = temp_root() / ("zeph-scan-bench-" + std::to_string(count));
  const fs::path marker = dir / ".complete";
  auto spec = zeph_testing::mixed_photo_spec(count, kScanMinPixels, kScanMaxPixels);
  expected_groups = spec.exact_sets + spec.copy_sets + spec.bursts + spec.edit_sets;
  // Bumped whenever the generated folder changes, so an old one is written anew.
  const std::string version = "photo folder 4";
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
