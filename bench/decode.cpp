// Decode timings on generated 12-megapixel JPEGs (baseline and progressive): decode_image,
// decode_jpeg_scaled(320) and a bare libjpeg full decode of the same bytes, in one run.
// Goal: decode_image within 1.1x of the bare decode.
//
//   bash scripts/bench decode [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../zeph-core/testing/image_fixtures.h"
#include "decode/decode_image.h"
#include "decode/jpeg_scaled.h"

#include "bare_jpeg.h"

namespace {

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. The vector must not be empty.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 15;
  auto pic = zeph_testing::photo_like(4000, 3000);
  std::string dir = "/tmp/zeph-bench-decode";
  std::system(("mkdir -p " + dir).c_str());
  struct File {
    const char* name;
    std::string path;
  };
  std::vector<File> files = {{"baseline", dir + "/baseline.jpg"},
                             {"progressive", dir + "/progressive.jpg"}};
  for (auto& f : files) {
    // The first letter of the name picks the JPEG's kind, so a new entry starting with 'p' would
    // be written as progressive.
    std::string bytes =
        zeph_testing::encode_jpeg(pic, {.quality = 92, .progressive = f.name[0] == 'p'});
    std::ofstream(f.path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: 4000x3000, %.2f MB\n", f.name, bytes.size() / 1e6);
  }

  // Kept across all the bare decodes: after the first one it already holds 4000 x 3000 x 3 =
  // 36,000,000 bytes, and the later ones allocate no pixel buffer.
  std::vector<std::uint8_t> reused;
  std::printf("\n%-12s %14s %18s %12s %8s\n", "file", "decode_image", "scaled(320)", "bare",
              "ratio");
  for (const auto& f : files) {
    std::vector<double> full, scaled, bare;
    auto time = [](const std::function<void()>& fn) {
      auto t = std::chrono::steady_clock::now();
      fn();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
          .count();
    };
    for (int i = 0; i < iterations + 2; ++i) {  // first two rounds warm up
      // The three ways take turns within a round, so a slow drift in clock speed or load touches
      // them alike and the ratio stays comparable.
      double a = time([&] {
        auto img = zeph_core::decode::decode_image(f.path);
        // A decode that fails early would look fast, so it ends the benchmark and never enters the
        // medians.
        if (!img) std::abort();
      });
      double b = time([&] {
        auto img = zeph_core::decode::decode_jpeg_scaled(f.path, 320);
        if (!img || img->width != 320) std::abort();
      });
      // A scale of 8/8 is the full size, the same work that decode_image is held against.
      double c = time([&] { zeph_bench::bare_jpeg_decode(f.path, 8, reused); });
      // With the default of 15 iterations the loop runs 17 rounds and keeps rounds 2 to 16.
      if (i >= 2) full.push_back(a), scaled.push_back(b), bare.push_back(c);
    }
    double m_full = median_ms(full), m_scaled = median_ms(scaled), m_bare = median_ms(bare);
    std::printf("%-12s %11.1f ms %15.1f ms %9.1f ms %7.2fx\n", f.name, m_full, m_scaled, m_bare,
                m_full / m_bare);
  }
  std::printf("\nmedian of %d runs each; ratio = decode_image / bare (goal <= 1.10)\n", iterations);
  return 0;
}
