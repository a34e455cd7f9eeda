// A synthetic scan result for the session benchmarks: n photos in `files` (a fixed seed), a
// third of them also in groups of three, as a scan of /home/user/Pictures would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "model/scan_output.h"
#include "sessions/sessions_db.h"

namespace zeph_bench {

inline zeph_core::model::ScanOutput synthetic_scan_output(std::size_t n) {
  using zeph_core::model::PhotoFile;
  using zeph_core::model::SimilarityGroup;
  // The draws below share this one generator, so adding, removing or reordering one changes the
  // values of all later photos.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* hex = "0123456789abcdef";
  zeph_core::model::ScanOutput out;
  out.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    PhotoFile p;
    // i % 97 spreads the photos over 97 folders with a non-ASCII name; the number in the file name
    // keeps every path unique.
    p.path = "/home/user/Pictures/2024/旅行 " + std::to_string(i % 97) + "/IMG_" +
             std::to_string(10000 + i) + ".jpg";
    p.size = 1'000'000 + rng() % 9'000'000;
    p.modified_secs = 1'600'000'000 + static_cast<std::int64_t>(rng() % 100'000'000);
    p.extension = "jpg";
    // Every fifth photo has no capture time. The seconds run from 10 to 59, so they need no zero
    // padding.
    if (i % 5 != 0) p.captured_at = "2024:06:15 10:00:" + std::to_string(10 + i % 50);
    if (i % 3 == 0) p.gps = zeph_core::model::GeoPoint{25 + unit(rng), 121 + unit(rng), {}};
    std::string b3(64, '0');
    // Random digits in the shape of a hash, computed from no file.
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
  // Groups take consecutive files from the first third: n = 100,000 gives n / 3 = 33,333 and
  // 11,111 groups, and below n = 9 there are none. The photos are copied, so `files` stays
  // complete.
  for (std::size_t i = 0; i + 2 < n / 3; i += 3) {
    SimilarityGroup g;
    g.photos = {out.files[i], out.files[i + 1], out.files[i + 2]};
    // Counts the first photo as the one kept.
    g.reclaimable_bytes = g.photos[1].size + g.photos[2].size;
    g.algo = "dhash";
    out.groups.push_back(std::move(g));
  }
  out.file_count = n;
  out.group_count = out.groups.size();
  out.session_id = zeph_core::sessions::folder_key("/home/user/Pictures");
  return out;
}

}  // namespace zeph_bench
