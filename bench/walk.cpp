// Warm rescan of 20,000 small files: walk plus metadata (index reused) per file, beside
// `find DIR -type f -printf '%s %T@\n'` on the same tree in the same run.
// Goal: no slower than twice find.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "parallel/pool.h"
#include "search/scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 100 folders of 200 files make the 20,000 files of the goal, spread out so that the walk has many
// directories to read.
constexpr int kFolders = 100;
constexpr int kPerFolder = 200;
constexpr int kRounds = 5;

// The walk needs a progress target by reference; these empty overrides keep printing out of the
// measured time.
struct NoProgress : zeph_core::search::ScanProgressTarget {
  void op_update(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t) override {}
  void emit_scan_stage(const zeph_core::model::ScanProgress&) override {}
};

// mkdtemp writes the chosen name over the X's in place, so it gets the string's own writable
// buffer, and that same string is the result.
fs::path make_scratch() {
  std::string tmpl = (fs::temp_directory_path() / "zeph-bench-walk-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main() {
  const fs::path scratch = make_scratch();
  const fs::path tree = scratch / "tree";
  // Set before the first scan, so the data directory lies beside the tree in the scratch folder
  // and goes with it at the end.
  zeph_core::data_dir::set_data_dir_override(scratch / "data");
  for (int f = 0; f < kFolders; ++f) {
    fs::path dir = tree / fmt::format("d{}", f);
    fs::create_directories(dir);
    for (int i = 0; i < kPerFolder; ++i)
      std::ofstream(dir / fmt::format("p{}.jpg", i)) << "small file " << i;
  }
  // A double, so the per-file divisions below keep their fractions; 20,000 is exact in it, so
  // comparing it with the counts is exact too.
  const double files = kFolders * kPerFolder;
  auto settings = zeph_core::config::default_config();
  zeph_core::parallel::configure_data_pool(std::nullopt);
  NoProgress progress;

  // First scan fills the index; every later one is a warm rescan.
  auto first =
      zeph_core::search::walk_scan_folder(tree.native(), settings, true, nullptr, progress);
  if (!first || first->photos.size() != files) {
    std::fprintf(stderr, "first scan failed\n");
    return 1;
  }

  // Start values far above a real round, so the first round replaces both.
  double best_walk = 1e9, best_find = 1e9;
  const std::string find_cmd =
      "find '" + tree.native() + "' -type f -printf '%s %T@\\n' > /dev/null";
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    auto out =
        zeph_core::search::walk_scan_folder(tree.native(), settings, true, nullptr, progress);
    best_walk = std::min(best_walk, seconds_since(t));
    // A round that analysed even one file again is not warm, so its time must not count.
    if (!out || out->reused != files) {
      std::fprintf(stderr, "rescan did not reuse every file\n");
      return 1;
    }
    t = Clock::now();
    // This time includes starting the shell and find.
    if (std::system(find_cmd.c_str()) != 0) return 1;
    best_find = std::min(best_find, seconds_since(t));
  }
  std::printf("files: %.0f, threads: %zu\n", files, zeph_core::parallel::data_pool_threads());
  // For example, a best round of 0.050 s prints as 50.000 ms total and 2.50 us/file.
  std::printf("walk_scan_folder warm rescan: %.3f ms total, %.2f us/file (best of %d)\n",
              best_walk * 1e3, best_walk * 1e6 / files, kRounds);
  std::printf("find -printf:                 %.3f ms total, %.2f us/file (best of %d)\n",
              best_find * 1e3, best_find * 1e6 / files, kRounds);
  std::printf("ratio walk/find: %.2f (goal <= 2)\n", best_walk / best_find);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
