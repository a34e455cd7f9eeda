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
#include <random>
#include <string>

#include "data_dir/data_dir.h"
#include "sessions/store.h"

namespace {

using zeph_core::model::PhotoFile;
using zeph_core::model::ScanOutput;
using zeph_core::model::SimilarityGroup;

ScanOutput make_output(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* hex = "0123456789abcdef";
  ScanOutput out;
  out.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    PhotoFile p;
    p.path = "/home/user/Pictures/2024/旅行 " + std::to_string(i % 97) + "/IMG_" +
             std::to_string(10000 + i) + ".jpg";
    p.size = 1'000'000 + rng() % 9'000'000;
    p.modified_secs = 1'600'000'000 + static_cast<std::int64_t>(rng() % 100'000'000);
    p.extension = "jpg";
    if (i % 5 != 0) p.captured_at = "2024:06:15 10:00:" + std::to_string(10 + i % 50);
    if (i % 3 == 0) p.gps = zeph_core::model::GeoPoint{25 + unit(rng), 121 + unit(rng), {}};
    std::string b3(64, '0');
    for (char& c : b3) c = hex[rng() % 16];
    p.blake3 = b3;
    p.iso = 100 * (1 + static_cast<std::uint32_t>(rng() % 32));
    p.shutter_secs = 1.0 / static_cast<double>(1 + rng() % 4000);
    p.fnumber = 1.8 + static_cast<double>(rng() % 20) / 10;
    p.width = 4032;
    p.height = 3024;
    p.tech_score = static_cast<float>(unit(rng) * 100);
    p.composite_score = static_cast<float>(unit(rng) * 100);
    out.files.push_back(std::move(p));
  }
  for (std::size_t i = 0; i + 2 < n / 3; i += 3) {
    SimilarityGroup g;
    g.photos = {out.files[i], out.files[i + 1], out.files[i + 2]};
    g.reclaimable_bytes = g.photos[1].size + g.photos[2].size;
    g.algo = "dhash";
    out.groups.push_back(std::move(g));
  }
  out.file_count = n;
  out.group_count = out.groups.size();
  out.session_id = zeph_core::sessions::folder_key("/home/user/Pictures");
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  zeph_core::data_dir::set_data_dir_override(dir);

  const ScanOutput output = make_output(photos);
  std::printf("photos %zu, groups %zu, payload %.1f MB\n", photos, output.groups.size(),
              static_cast<double>(zeph_core::model::serialize_scan_output(output).size()) / 1e6);

  double best_save = 1e30, best_load = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto meta = zeph_core::sessions::save_scan_session("/home/user/Pictures", output);
    const double save = seconds_since(t0);
    if (!meta) {
      std::fprintf(stderr, "save failed: %s\n", meta.error().c_str());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    auto loaded = zeph_core::sessions::read_scan_session(meta->id);
    const double load = seconds_since(t0);
    if (!loaded || !loaded->has_value() || (*loaded)->output.files.size() != photos) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    std::printf("round %d: save %.3f s, load %.3f s\n", r + 1, save, load);
    best_save = std::min(best_save, save);
    best_load = std::min(best_load, load);
  }
  std::printf("best: save %.3f s + load %.3f s = %.3f s (goal < 3 s)\n", best_save, best_load,
              best_save + best_load);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
