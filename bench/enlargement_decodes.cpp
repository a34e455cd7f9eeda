// What the enlargement look's reads of one full-size JPEG cost: the whole picture's luma at
// full size (the reference, as the look read every JPEG before), against a box decode at an
// eighth of the sides (at least 256 pixels) and the comparison's window at full size (512 pixels a
// side for the smaller of a pair, 768 for a larger one enlarged by half). A JPEG's decode is spent
// on its pixels or on reading its data, so the files are shown in two classes by their bits per
// pixel: the look reads windows only below 0.8. One thread, the files from the page cache,
// the ways timed one after the other on each file, in three rounds.
//
//   enlargement_decodes [FOLDER] [--files N]      (default: the scan benchmark's folder)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "decode/jpeg_fast.h"
#include "decode/jpeg_window.h"
#include "decode/pixel_size.h"
#include "decode/seen_grey.h"
#include "scan_folder.h"

namespace fs = std::filesystem;
using namespace zeph_core;

namespace {

struct Jpeg {
  fs::path path;
  std::uint32_t width = 0, height = 0;
  double bits_per_pixel = 0;
};

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The middle `side` x `side` region (or the whole side where the picture is smaller).
decode::PixelRegion middle(const Jpeg& j, std::uint32_t side) {
  const std::uint32_t w = std::min(side, j.width), h = std::min(side, j.height);
  return {(j.width - w) / 2, (j.height - h) / 2, w, h};
}

struct Sums {
  std::size_t files = 0;
  double whole = 0, box = 0, window = 0, larger_window = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  std::size_t count = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      count = std::strtoul(argv[++i], nullptr, 10);
    } else if (!arg.starts_with("--") && !folder) {
      folder = fs::absolute(arg);
    } else {
      std::fprintf(stderr, "usage: enlargement_decodes [FOLDER] [--files N]\n");
      return 2;
    }
  }
  std::size_t expected = 0;
  if (!folder) folder = zeph_bench::scan_bench_folder(2000, expected);
  std::vector<Jpeg> files;
  for (const auto& e : fs::recursive_directory_iterator(*folder)) {
    if (!e.is_regular_file() || !decode::is_jpeg_extension(e.path())) continue;
    const auto size = decode::read_pixel_size(e.path());
    if (!size || std::max(size->width, size->height) <= 512) continue;
    files.push_back({e.path(), size->width, size->height,
                     8.0 * double(e.file_size()) / (double(size->width) * size->height)});
  }
  std::sort(files.begin(), files.end(),
            [](const Jpeg& a, const Jpeg& b) { return a.path < b.path; });
  // Every k-th file, for a sample across the folder.
  std::vector<Jpeg> sample;
  for (std::size_t i = 0; i < files.size(); i += std::max<std::size_t>(1, files.size() / count))
    sample.push_back(files[i]);
  if (sample.empty()) {
    std::fprintf(stderr, "no JPEG larger than 512 pixels a side in %s\n", folder->c_str());
    return 1;
  }
  std::array<Sums, 3> sums;  // by bits a pixel
  std::size_t failed = 0;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round)
    for (const auto& j : sample) {
      Sums& s = sums[j.bits_per_pixel < 0.3 ? 0 : j.bits_per_pixel < 0.8 ? 1 : 2];
      if (round == 0) ++s.files;
      double t = now_ms();
      if (!decode::seen_grey(j.path, std::max(j.width, j.height))) ++failed;
      s.whole += now_ms() - t;
      t = now_ms();
      if (!decode::seen_grey(j.path, std::max((std::max(j.width, j.height) + 7) / 8, 256u)))
        ++failed;
      s.box += now_ms() - t;
      t = now_ms();
      if (!decode::decode_jpeg_window_luma(j.path, middle(j, 512))) ++failed;
      s.window += now_ms() - t;
      t = now_ms();
      if (!decode::decode_jpeg_window_luma(j.path, middle(j, 768))) ++failed;
      s.larger_window += now_ms() - t;
    }
  std::printf("%zu JPEGs of %s larger than 512 pixels a side, %d rounds, one thread%s\n",
              sample.size(), folder->c_str(), kRounds, failed ? " (some decodes failed)" : "");
  std::printf(
      "ms per file                 files   whole (ref)   box       window 512   window 768"
      "   box + windows\n");
  const char* names[] = {"below 0.3 bits a pixel", "0.3 to 0.8 bits a pixel",
                         "0.8 bits a pixel and more"};
  for (std::size_t c = 0; c < sums.size(); ++c) {
    const Sums& s = sums[c];
    if (s.files == 0) continue;
    const double n = double(s.files) * kRounds;
    std::printf("%-26s %6zu   %11.2f   %7.2f   %10.2f   %10.2f   %5.0f %% of the whole\n", names[c],
                s.files, s.whole / n, s.box / n, s.window / n, s.larger_window / n,
                100 * (2 * s.box + s.window + s.larger_window) / (2 * s.whole));
  }
  return failed ? 1 : 0;
}
