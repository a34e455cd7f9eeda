// Save and load of one scan session holding a synthetic result of 100,000 photos (every photo
// in `files`, a third of them also in groups of three), in a fresh data directory.
// Goal: save + load under 3 s together.
//
//   sessions [photos=100000] [rounds=3]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data_dir/data_dir.h"
#include "sessions/store.h"
#include "synthetic_scan.h"

namespace {

using zeph_core::model::ScanOutput;

// Takes the end point itself, so the start must be read right before the work being timed. The
// steady clock keeps wall-clock changes out of the figure.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  // mkdtemp replaces the six X's in place, so the template has to be a writable string, and `dir`
  // is copied from it only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  // Has to come before the first save, so that the sessions go below the temporary folder.
  zeph_core::data_dir::set_data_dir_override(dir);

  const ScanOutput output = zeph_bench::synthetic_scan_output(photos);
  // Serialized here only to print the payload's size, outside the timed rounds.
  std::printf("photos %zu, groups %zu, payload %.1f MB\n", photos, output.groups.size(),
              static_cast<double>(zeph_core::model::serialize_scan_output(output).size()) / 1e6);

  double best_save = 1e30, best_load = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    // Each round saves under the same folder path in the same data directory, so only round 1
    // meets an empty one.
    auto meta = zeph_core::sessions::save_scan_session("/home/user/Pictures", output);
    const double save = seconds_since(t0);
    if (!meta) {
      std::fprintf(stderr, "save failed: %s\n", meta.error().c_str());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    auto loaded = zeph_core::sessions::read_scan_session(meta->id);
    const double load = seconds_since(t0);
    // Three checks in order: the read itself failed, it worked but holds no session, or the
    // session came back with a different number of photos.
    if (!loaded || !loaded->has_value() || (*loaded)->output.files.size() != photos) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    std::printf("round %d: save %.3f s, load %.3f s\n", r + 1, save, load);
    // The minima are kept separately and may come from different rounds: saves of 1.2 and 1.0 s
    // with loads of 0.5 and 0.7 s report 1.0 + 0.5 = 1.5 s.
    best_save = std::min(best_save, save);
    best_load = std::min(best_load, load);
  }
  std::printf("best: save %.3f s + load %.3f s = %.3f s (goal < 3 s)\n", best_save, best_load,
              best_save + best_load);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
