// Preview timings on a generated 12-megapixel JPEG, in one run: a 320 thumbnail from its EXIF
// thumbnail, a 1024 thumbnail and a 2560 full-size preview from the photo itself, and a cache
// hit through the image URI handler. The same photo with an orientation tag that turns it a
// quarter shows what turning the small pictures costs, beside the photo without the tag.
//
// The 1024 and 2560 pictures are decoded with DCT scaling and shrunk as they are decoded;
// each is measured beside a bare libjpeg decode of the same file at the same scale (goal:
// within 1.3x) and beside the full decode plus shrink it replaced. The whole previews add the
// encoders (lossless WebP, JPEG q85).
// Goals: 320 from EXIF 10 ms; picture <= 1.3x bare decode; whole 1024 80 ms, whole 2560
// 120 ms; cache hit 1 ms.
//
//   bash scripts/bench previews [iterations]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../zeph-core/testing/image_fixtures.h"
#include "data_dir/data_dir.h"
#include "decode/jpeg_scaled.h"
#include "preview/generate.h"
#include "preview/load.h"
#include "thumb_protocol/handler.h"

#include "bare_jpeg.h"

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double thread_cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall-clock samples (median and range) and this thread's CPU time (median): other builds on
// the machine stretch the first, much less the second.
struct Figure {
  std::vector<double> wall, cpu;
  void time(const std::function<void()>& fn, bool keep) {
    const auto t = std::chrono::steady_clock::now();
    const double c = thread_cpu_ms();
    fn();
    if (!keep) return;
    cpu.push_back(thread_cpu_ms() - c);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  double median_wall() const { return median(wall); }
  double median_cpu() const { return median(cpu); }
  double low() const { return *std::min_element(wall.begin(), wall.end()); }
  double high() const { return *std::max_element(wall.begin(), wall.end()); }
};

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

// One preview size: its reference decode, its picture, the path it replaced, the whole preview.
struct Size {
  std::uint32_t side;
  unsigned scale;  // of 8
  double whole_goal_ms;
  std::function<bool()> whole;
};
struct SizeFigures {
  Figure bare, picture, before, preview;
};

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
  const auto tagged = dir / "tagged.jpg";
  const std::string exif_thumbnail =
      zeph_testing::encode_jpeg(zeph_testing::photo_like(320, 240), {.quality = 85});
  write(plain, photo_bytes);
  write(with_exif,
        zeph_testing::with_segment(photo_bytes, zeph_testing::exif_app1(exif_thumbnail)));
  write(tagged, zeph_testing::with_segment(
                    photo_bytes, zeph_testing::exif_app1(exif_thumbnail, {.orientation = 6})));
  std::printf("photo: 4000x3000, %.2f MB; EXIF thumbnail 320x240\n", photo_bytes.size() / 1e6);

  zeph_core::data_dir::set_data_dir_override(dir / "data");
  const auto thumbs = zeph_core::data_dir::thumbs_dir();
  if (!zeph_core::preview::load_thumbnail_bytes(plain, 240, thumbs)) std::abort();
  const zeph_app::thumb_protocol::ImageRequest hit{
      "zeph-thumb", "localhost", "/thumb/" + encode_component(plain.string()), "max=240"};

  using zeph_core::decode::jpeg_scale_for_target;
  std::vector<Size> sizes = {
      {1024, jpeg_scale_for_target(4000, 3000, 1024), 80,
       [&] { return zeph_core::preview::generate_thumbnail(plain, 1024).has_value(); }},
      {2560, jpeg_scale_for_target(4000, 3000, 2560), 120,
       [&] { return zeph_core::preview::generate_full_preview(plain).has_value(); }},
  };
  Figure exif, served, exif_tagged, full_plain, full_tagged;
  std::vector<SizeFigures> figures(sizes.size());
  std::vector<std::uint8_t> reused;
  for (int i = 0; i < iterations + 2; ++i) {  // the first two rounds warm up
    const bool keep = i >= 2;
    exif.time(
        [&] {
          if (!zeph_core::preview::generate_thumbnail(with_exif, 320)) std::abort();
        },
        keep);
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const Size& s = sizes[k];
      SizeFigures& f = figures[k];
      f.bare.time([&] { zeph_bench::bare_jpeg_decode(plain, s.scale, reused); }, keep);
      f.picture.time(
          [&] {
            if (!zeph_core::decode::decode_jpeg_preview(plain, s.side)) std::abort();
          },
          keep);
      f.before.time(
          [&] {
            if (!zeph_core::decode::decode_jpeg_scaled(plain, s.side)) std::abort();
          },
          keep);
      f.preview.time(
          [&] {
            if (!s.whole()) std::abort();
          },
          keep);
    }
    served.time(
        [&] {
          if (zeph_app::thumb_protocol::handle_image_request(hit).status != 200) std::abort();
        },
        keep);
    exif_tagged.time(
        [&] {
          if (!zeph_core::preview::generate_thumbnail(tagged, 320)) std::abort();
        },
        keep);
    full_plain.time(
        [&] {
          if (!zeph_core::preview::generate_full_preview(with_exif)) std::abort();
        },
        keep);
    full_tagged.time(
        [&] {
          if (!zeph_core::preview::generate_full_preview(tagged)) std::abort();
        },
        keep);
  }

  auto line = [](const char* what, const Figure& f, const std::string& goal) {
    std::printf("  %-42s %8.2f ms [%7.2f .. %7.2f] cpu %8.2f ms  %s\n", what, f.median_wall(),
                f.low(), f.high(), f.median_cpu(), goal.c_str());
  };
  auto verdict = [](double v, double goal) { return std::string(v <= goal ? "ok" : "OVER"); };
  std::printf("\nwall median [range] and thread CPU median of %d runs each\n", iterations);
  line("320 thumbnail from EXIF thumbnail", exif, "goal 10 ms " + verdict(exif.median_wall(), 10));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const Size& s = sizes[k];
    const SizeFigures& f = figures[k];
    std::printf("\n%u preview, DCT scale %u/8:\n", s.side, s.scale);
    line("reference: bare libjpeg decode, same scale", f.bare, "");
    line("picture: DCT-scaled decode + area shrink", f.picture, "");
    const double wall_ratio = f.picture.median_wall() / f.bare.median_wall();
    const double cpu_ratio = f.picture.median_cpu() / f.bare.median_cpu();
    std::printf("  %-42s %7.2fx wall, %.2fx cpu  (goal <= 1.30x) %s\n", "picture / reference",
                wall_ratio, cpu_ratio, verdict(wall_ratio, 1.3).c_str());
    line("before: full decode + area shrink", f.before, "");
    const std::string what = std::string("whole preview (picture + ") +
                             (s.side == 1024 ? "lossless WebP)" : "JPEG q85)");
    line(what.c_str(), f.preview,
         fmt::format("goal {:.0f} ms {}", s.whole_goal_ms,
                     verdict(f.preview.median_wall(), s.whole_goal_ms)));
    std::printf("  %-42s %7.2fx wall, %.2fx cpu\n", "whole preview / reference",
                f.preview.median_wall() / f.bare.median_wall(),
                f.preview.median_cpu() / f.bare.median_cpu());
  }
  std::printf("\n");
  line("cache hit via handle_image_request", served,
       "goal 1 ms " + verdict(served.median_wall(), 1));
  std::printf("\nthe same photo tagged to be turned a quarter (orientation 6):\n");
  line("320 thumbnail from EXIF thumbnail, untagged", exif, "");
  line("320 thumbnail from EXIF thumbnail, turned", exif_tagged, "");
  line("whole 2560 preview, untagged", full_plain, "");
  line("whole 2560 preview, turned", full_tagged, "");
  std::printf("  %-42s %7.2fx and %.2fx wall\n", "turned / untagged (320, 2560)",
              exif_tagged.median_wall() / exif.median_wall(),
              full_tagged.median_wall() / full_plain.median_wall());
  std::filesystem::remove_all(dir);
  return 0;
}
