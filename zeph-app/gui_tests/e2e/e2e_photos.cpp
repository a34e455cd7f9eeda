// The end-to-end tests' photo helper:
//   e2e_photos write DIR          writes a small photo folder (distinct pictures, an exact copy
//                                 and a resized copy set) and prints its sets as JSON
//   e2e_photos library DIR N [W]  writes a library of about N small photos, W pixels wide (272 by
//                                 default), with a real library's share of duplicates (once: a
//                                 second call finds it written) and prints {"files": F, "sets": S}
//   e2e_photos many DIR N         writes N small photos of one picture, each file different
//                                 (a byte after the picture's end): a long scan, one group
//   e2e_photos portrait DIR       writes a phone's portrait photo stored as landscape pixels
//                                 with an orientation tag and a copy whose pixels another
//                                 program turned upright, and prints
//                                 {"tagged": P, "turned": P, "width": W, "height": H}
//   e2e_photos scan DIR STATE     runs the engine's own scan of DIR (cache session, walk,
//                                 pipeline) with the default settings, its files in STATE, and
//                                 prints {"ms": N, "groups": G, "error": "", and the ms of its
//                                 steps: "session_begin_ms", "walk_ms", "pipeline_ms",
//                                 "session_end_ms"}
//   e2e_photos serve DIR STATE    the same scans, one per line read: "cold" clears the caches
//                                 first as Settings clears them, "warm" scans as they are; ends
//                                 at "quit" or the end of its input. One process runs them all,
//                                 as the window's process runs its scans one after another.
// The tests compare the window's scans with these, run in the same test on the same folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "cache/clear.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "json/writer.h"
#include "testing/image_fixtures.h"
#include "testing/oriented_photo.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_run.h"

namespace {

namespace fs = std::filesystem;

int write_folder(const fs::path& dir) {
  const zeph_testing::PhotoFolderSpec spec{
      .distinct = 3, .exact_sets = 1, .exact_copies = 1, .copy_sets = 1, .bursts = 0};
  const auto sets = zeph_testing::write_photo_folder(dir, spec);
  std::string out;
  zeph_core::json::Writer w(out);
  w.begin_array();
  for (const auto& set : sets) {
    w.begin_object();
    w.key("kind");
    w.string(zeph_testing::photo_detail::kind_name(set.kind));
    w.key("files");
    w.begin_array();
    for (const auto& f : set.files) w.string(f.string());
    w.end_array();
    w.key("roles");
    w.begin_array();
    for (const auto& r : set.roles) w.string(r);
    w.end_array();
    w.key("keep");
    w.string(set.keep.string());
    w.end_object();
  }
  w.end_array();
  std::puts(out.c_str());
  return 0;
}

// A camera's JPEG carries tens of kilobytes of metadata, and the scan takes a JPEG of less
// than 10 KB for a thumbnail: a small picture gets a segment of padding after its SOI marker.
void pad_small_jpeg(const fs::path& file) {
  constexpr std::size_t kAtLeast = 16 * 1024;
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.size() >= kAtLeast || bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xD8") != 0) return;
  const std::size_t length = kAtLeast - bytes.size();  // the segment's length field counts itself
  std::string segment = "\xFF\xEF";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  segment += std::string("padding", 7);
  segment.resize(2 + length, '\0');
  bytes.insert(2, segment);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Small pictures keep the writing to seconds; padded to a camera file's size, the scan treats
// them as it treats camera photos. At 272 pixels wide (204 high) every picture is analysed and
// compared; below 200 pixels on a side the scan takes a picture for a thumbnail and only reads
// and hashes it, which keeps a cold scan under the sanitizers short.
int write_library(const fs::path& dir, std::uint32_t count, std::uint32_t width) {
  const std::uint64_t pixels = std::uint64_t{width} * (width * 3 / 4);
  const auto spec = zeph_testing::mixed_photo_spec(count, pixels, pixels);
  const auto plan = zeph_testing::plan_photo_folder(spec);
  std::uint64_t files = 0;
  for (const auto& set : plan) files += set.files;
  const fs::path marker = dir / ".written";
  if (!fs::exists(marker)) {
    tbb::parallel_for(std::size_t{0}, plan.size(), [&](std::size_t i) {
      for (const auto& file : zeph_testing::write_photo_set(dir, plan[i]).files)
        if (file.extension() == ".jpg") pad_small_jpeg(file);
    });
    std::ofstream(marker) << files << "\n";
  }
  std::printf("{\"files\": %llu, \"sets\": %zu}\n", static_cast<unsigned long long>(files),
              plan.size());
  return 0;
}

int write_many(const fs::path& dir, int n) {
  fs::create_directories(dir);
  // A scene, not a plain gradient: a gradient's hash says too little to find its copies.
  const std::string jpeg =
      zeph_testing::encode_jpeg(zeph_testing::photo_detail::draw_scene(480, 360, 7, 0.0, 7));
  for (int i = 0; i < n; ++i) {
    std::ofstream out(dir / fmt::format("img_{:04}.jpg", i), std::ios::binary);
    out << jpeg << static_cast<char>(i & 0xff) << static_cast<char>(i >> 8);
  }
  std::printf("%zu\n", jpeg.size());
  return 0;
}

int write_portrait(const fs::path& dir) {
  using zeph_testing::photo_detail::draw_scene;
  using zeph_testing::photo_detail::write_bytes;
  constexpr std::uint32_t kWidth = 600, kHeight = 900;  // as seen
  const auto seen = draw_scene(kWidth, kHeight, 38, 0.0, 38);
  const fs::path tagged = dir / "IMG_0038.jpg", turned = dir / "IMG_0038 upright.jpg";
  write_bytes(tagged, zeph_testing::tagged_jpeg(seen, zeph_core::exif::Orientation::Rotate90,
                                                {.quality = 90, .thumbnail_side = 160}));
  write_bytes(turned, zeph_testing::encode_jpeg(seen, {.quality = 88}));
  std::string out;
  zeph_core::json::Writer w(out);
  w.begin_object();
  w.key("tagged");
  w.string(tagged.string());
  w.key("turned");
  w.string(turned.string());
  w.key("width");
  w.u64(kWidth);
  w.key("height");
  w.u64(kHeight);
  w.end_object();
  std::puts(out.c_str());
  return 0;
}

// One scan of DIR in the data directory set before; its figures as one JSON line.
int scan_once(const fs::path& dir) {
  zeph_testing::RecordingReporter reporter;
  const auto start = std::chrono::steady_clock::now();
  const auto run = zeph_testing::run_scan(dir, zeph_core::config::default_config(), reporter);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::string out;
  zeph_core::json::Writer w(out);
  w.begin_object();
  w.key("ms");
  w.u64(static_cast<std::uint64_t>(ms));
  w.key("groups");
  w.u64(run.groups().size());
  w.key("error");
  w.string(run.walk_error);
  const auto millis = [](std::chrono::nanoseconds d) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  w.key("session_begin_ms");
  w.u64(millis(run.session_begin));
  w.key("walk_ms");
  w.u64(millis(run.walk));
  w.key("pipeline_ms");
  w.u64(millis(run.pipeline));
  w.key("session_end_ms");
  w.u64(millis(run.session_end));
  w.end_object();
  std::puts(out.c_str());
  std::fflush(stdout);
  return run.walk_error.empty() ? 0 : 1;
}

int scan_folder(const fs::path& dir, const fs::path& state) {
  fs::create_directories(state);
  zeph_core::data_dir::set_data_dir_override(state);
  return scan_once(dir);
}

// A scan that follows others in one process finds the allocator's memory, the pools' threads
// and the libraries set up, as a scan does in the window after its first.
int serve_scans(const fs::path& dir, const fs::path& state) {
  fs::create_directories(state);
  zeph_core::data_dir::set_data_dir_override(state);
  int status = 0;
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    if (line == "cold") {
      zeph_core::cache::clear_cache_files(zeph_core::cache::CacheClearScope::All);
    } else if (line != "warm") {
      std::fprintf(stderr, "e2e_photos serve: unknown request %s\n", line.c_str());
      return 2;
    }
    status |= scan_once(dir);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) return write_folder(argv[2]);
  if (mode == "library" && (argc == 4 || argc == 5)) {
    const long n = std::strtol(argv[3], nullptr, 10);
    const long w = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 272;
    if (n > 0 && w >= 16 && w <= 4096)
      return write_library(argv[2], static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(w));
  }
  if (mode == "portrait" && argc == 3) return write_portrait(argv[2]);
  if (mode == "scan" && argc == 4) return scan_folder(argv[2], argv[3]);
  if (mode == "serve" && argc == 4) return serve_scans(argv[2], argv[3]);
  if (mode == "many" && argc == 4) return write_many(argv[2], std::atoi(argv[3]));
  std::fputs(
      "usage: e2e_photos write DIR | e2e_photos library DIR N [W] | e2e_photos many DIR N | "
      "e2e_photos portrait DIR | e2e_photos scan DIR STATE | e2e_photos serve DIR STATE\n",
      stderr);
  return 2;
}
