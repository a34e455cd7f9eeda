// Preview timings on a generated 12-megapixel JPEG, in one run: a 320 thumbnail from its EXIF
// thumbnail, a 1024 thumbnail from the photo itself, a 2560 full-size preview, and a cache
// hit through the image URI handler.
// Goals: 10 ms, 80 ms, 120 ms and 1 ms.
//
//   bash scripts/bench previews [iterations]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../zeph-core/testing/image_fixtures.h"
#include "data_dir/data_dir.h"
#include "preview/generate.h"
#include "preview/load.h"
#include "thumb_protocol/handler.h"

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_ms(const std::function<void()>& fn) {
  auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Percent-encodes every byte but unreserved ASCII, as the page does.
std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::filesystem::path dir = "/tmp/zeph-bench-previews";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto pic = zeph_testing::photo_like(4000, 3000);
  const std::string photo_bytes = zeph_testing::encode_jpeg(pic, {.quality = 92});
  const auto plain = dir / "plain.jpg";
  const auto with_exif = dir / "exif.jpg";
  write(plain, photo_bytes);
  write(with_exif, zeph_testing::with_segment(
                       photo_bytes, zeph_testing::exif_app1(zeph_testing::encode_jpeg(
                                        zeph_testing::photo_like(320, 240), {.quality = 85}))));
  std::printf("photo: 4000x3000, %.2f MB; EXIF thumbnail 320x240\n", photo_bytes.size() / 1e6);

  zeph_core::data_dir::set_data_dir_override(dir / "data");
  const auto thumbs = zeph_core::data_dir::thumbs_dir();
  if (!zeph_core::preview::load_thumbnail_bytes(plain, 240, thumbs)) std::abort();
  const zeph_app::thumb_protocol::ImageRequest hit{
      "zeph-thumb", "localhost", "/thumb/" + encode_component(plain.string()), "max=240"};

  std::vector<double> exif, big, full, served;
  for (int i = 0; i < iterations + 2; ++i) {  // the first two rounds warm up
    double a = time_ms([&] {
      if (!zeph_core::preview::generate_thumbnail(with_exif, 320)) std::abort();
    });
    double b = time_ms([&] {
      if (!zeph_core::preview::generate_thumbnail(plain, 1024)) std::abort();
    });
    double c = time_ms([&] {
      if (!zeph_core::preview::generate_full_preview(plain)) std::abort();
    });
    double d = time_ms([&] {
      if (zeph_app::thumb_protocol::handle_image_request(hit).status != 200) std::abort();
    });
    if (i >= 2) exif.push_back(a), big.push_back(b), full.push_back(c), served.push_back(d);
  }
  std::printf("\n%-34s %10s %8s\n", "case", "median", "goal");
  std::printf("%-34s %7.2f ms %5d ms\n", "320 thumbnail from EXIF thumbnail", median_ms(exif), 10);
  std::printf("%-34s %7.2f ms %5d ms\n", "1024 thumbnail from 12 MP JPEG", median_ms(big), 80);
  std::printf("%-34s %7.2f ms %5d ms\n", "2560 full preview from 12 MP JPEG", median_ms(full), 120);
  std::printf("%-34s %7.3f ms %5d ms\n", "cache hit via handle_image_request", median_ms(served),
              1);
  std::printf("\nmedian of %d runs each\n", iterations);
  std::filesystem::remove_all(dir);
  return 0;
}
