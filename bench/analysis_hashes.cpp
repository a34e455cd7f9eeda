// Photos per second through the analysis decode plus both perceptual hashes, on generated
// 12-megapixel JPEGs with and without an EXIF thumbnail, with 1 and 6 threads, beside a bare
// libjpeg 1/8-scale decode of the same files. Goals: with a thumbnail under 2 ms per photo;
// without one within 1.3x of the bare 1/8 decode.
//
//   bash scripts/bench analysis_hashes [files per set, default 12] [rounds, default 3]
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "decode/analysis_cache.h"
#include "decode/resize.h"
#include "hash/perceptual.h"

namespace fs = std::filesystem;
using zeph_core::decode::DecodedImage;
using zeph_core::decode::PixelLayout;

namespace {

// Compresses packed 8-bit RGB, with no padding between rows, to a JPEG in memory. A non-null app1
// is written as one APP1 segment, which takes at most 65,533 bytes because the marker's 16-bit
// length counts its own two bytes. An error inside libjpeg ends the process, since jpeg_std_error
// installs the handler that exits.
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t w,
                                      std::uint32_t h, int quality,
                                      const std::vector<std::uint8_t>* app1) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // With a null pointer and a size of zero, jpeg_mem_dest allocates the buffer itself and grows it
  // as needed. It belongs to this function afterwards, which is why it is freed by hand below.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // Without the JFIF header, the APP1 segment directly follows the start-of-image marker, which is
  // where Exif expects it.
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline, so this
  // call can't move.
  if (app1) jpeg_write_marker(&c, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
  while (c.next_scanline < c.image_height) {
    // The row type of libjpeg isn't const, though compression only reads the pixels. The cast to
    // size_t comes first so that the offset is computed in 64 bits where size_t has them.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and out_size are final only after jpeg_finish_compress, which flushes the last bytes and
  // may have moved the buffer while it grew.
  std::vector<std::uint8_t> bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

// Low byte first, to agree with the "II" byte order mark of the TIFF header: 0x0112 becomes 12 01.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}

// "Exif\0\0" + little-endian TIFF: IFD0 (orientation), IFD1 (thumbnail offset and length).
std::vector<std::uint8_t> exif_with_thumbnail(const std::vector<std::uint8_t>& thumb) {
  // TIFF offsets count from the first 'I', six bytes into this vector, so an offset of 8 is b[14].
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  put32(b, 8);
  put16(b, 1);  // IFD0 at 8
  // Entries are tag, type, count and value, 12 bytes in all. This one is a 16-bit value of 1
  // (upright); writing it as 32 bits little-endian leaves it in the first two bytes of the field,
  // with zeros as padding.
  put16(b, 0x0112);
  put16(b, 3);
  put32(b, 1);
  put32(b, 1);
  // IFD0 takes 2 bytes of count, 12 of entry and 4 of this link: 8 + 18 = 26. Another entry in
  // IFD0 would move this offset and the thumbnail's by 12.
  put32(b, 26);  // IFD1 at 26
  put16(b, 2);
  put16(b, 0x0201);
  put16(b, 4);
  put32(b, 1);
  // IFD1 takes 2 + 2 x 12 + 4 = 30 bytes, so the thumbnail starts at 26 + 30 = 56, right behind
  // the directory.
  put32(b, 56);
  put16(b, 0x0202);
  put16(b, 4);
  put32(b, 1);
  put32(b, static_cast<std::uint32_t>(thumb.size()));
  // A next-directory offset of zero ends the chain.
  put32(b, 0);
  b.insert(b.end(), thumb.begin(), thumb.end());
  return b;
}

// Smooth colour fields with sensor-like noise, so entropy decoding costs what it does on photos.
std::vector<std::uint8_t> photo_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  // Seeded by the caller, so the same seed gives the same picture in each run with the same
  // standard library.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // The ramps add up to at most 199 + 54 = 253 and the seed shifts them. At x = 2000, y = 1500
      // of 4000 x 3000 with seed 2, that is 100 + 27 + 74 = 201, and the channels centre on 201,
      // 221 and 241. Where the sum passes 255 it starts again at 0, which puts an edge into the
      // picture.
      const int base = static_cast<int>((x * 200 / w + y * 55 / h + seed * 37) % 256);
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(base + c * 20 + noise(rng), 0, 255));
    }
  return rgb;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bare libjpeg decode at 1/denom scale, reading the file as the analysis decode does.
std::size_t bare_scaled_decode(const fs::path& p, unsigned denom) {
  const std::vector<std::uint8_t> bytes = read_all(p);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  // The scale has to be set after jpeg_read_header, which fills in the defaults, and before
  // jpeg_start_decompress, which derives the output size from it. A 4000 x 3000 file at 1/8 gives
  // 500 x 375, so out holds 562,500 bytes.
  d.scale_num = 1;
  d.scale_denom = denom;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[static_cast<std::size_t>(d.output_scanline) * d.output_width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out.size();
}

// Results are added here so that the compiler can't drop the work that made them. It is atomic
// because the worker threads of run() all add to it.
std::atomic<std::uint64_t> g_sink{0};
// Failed analyses over all runs; any failure turns the exit code to 1.
std::atomic<int> g_errors{0};

void analyse_and_hash(const fs::path& p) {
  const auto a = zeph_core::decode::decode_for_analysis(p);
  if (!a) {
    // The increment gives back the old value, so exactly one thread sees zero and prints, however
    // many fail together.
    if (g_errors++ == 0) std::cerr << "decode_for_analysis failed: " << a.error() << "\n";
    return;
  }
  g_sink += zeph_core::hash::compute_dhash(*a->image) ^ zeph_core::hash::compute_phash(*a->image);
}

// A new modification time gives every file a new memo key, so each round decodes again.
void touch_all(const std::vector<fs::path>& files, int round) {
  // Adding the round number as seconds keeps the times of successive rounds about a second or more
  // apart, even on a file system with coarse time stamps.
  for (const auto& f : files)
    fs::last_write_time(f, fs::file_time_type::clock::now() + std::chrono::seconds(round));
}

// Gives the shortest wall time in seconds over the rounds, the one least disturbed by other load.
// work is called from several threads at once and must allow for that.
double run(const std::vector<fs::path>& files, unsigned threads, int rounds,
           const std::function<void(const fs::path&)>& work, bool touch) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    // Done before the clock starts, so the cost of changing the times isn't measured.
    if (touch) touch_all(files, r + 1);
    std::atomic<std::size_t> next{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // The shared counter hands each index to one thread, so a slow file doesn't hold up the
        // others. Each thread stops at its first index past the end: 12 files and 6 threads leave
        // next at 18.
        for (std::size_t i; (i = next++) < files.size();) work(files[i]);
      });
    for (auto& t : pool) t.join();
    // Starting and joining the threads is part of the measured time.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

// Milliseconds per photo are wall time over photos, not the time one photo spends in a thread: 12
// photos in 0.06 s are 200 photos/s and 5 ms each, with any number of threads.
void report(const char* what, unsigned threads, std::size_t n, double secs) {
  fmt::print("{:<44} threads={} {:8.1f} photos/s {:8.2f} ms/photo\n", what, threads, n / secs,
             secs * 1000.0 / n);
}

}  // namespace

int main(int argc, char** argv) {
  const int per_set = argc > 1 ? std::atoi(argv[1]) : 12;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The process id keeps benchmarks that run at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("zeph-bench-analysis-{}", ::getpid());
  fs::create_directories(dir);

  std::vector<fs::path> with_thumb, without_thumb;
  for (int i = 0; i < per_set; ++i) {
    const std::vector<std::uint8_t> px = photo_pixels(4000, 3000, static_cast<std::uint32_t>(i));
    const std::vector<std::uint8_t> full = encode_jpeg(px, 4000, 3000, 90, nullptr);
    const auto small = zeph_core::decode::resize_u8(px.data(), 4000, 3000, 3, 3, 160, 120,
                                                    zeph_core::decode::ResizeFilter::AreaAverage);
    const std::vector<std::uint8_t> app1 =
        exif_with_thumbnail(encode_jpeg(small, 160, 120, 85, nullptr));
    // Same pixels and quality as the plain file, so the two differ only by the APP1 segment.
    const std::vector<std::uint8_t> thumbed = encode_jpeg(px, 4000, 3000, 90, &app1);
    const fs::path a = dir / fmt::format("plain{}.jpg", i), b = dir / fmt::format("thumb{}.jpg", i);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(a, std::ios::binary)
        .write(reinterpret_cast<const char*>(full.data()), full.size());
    std::ofstream(b, std::ios::binary)
        .write(reinterpret_cast<const char*>(thumbed.data()), thumbed.size());
    without_thumb.push_back(a);
    with_thumb.push_back(b);
  }
  fmt::print("corpus: {} + {} JPEGs of 4000x3000, {:.1f} MB each\n", per_set, per_set,
             fs::file_size(without_thumb[0]) / 1e6);

  // The resizers alone, on a picture already decoded at full size and at 1/8 scale.
  for (std::uint32_t side : {4000u, 1000u, 500u}) {
    DecodedImage img;
    img.width = side;
    img.height = side * 3 / 4;
    img.layout = PixelLayout::Rgb8;
    img.u8 = photo_pixels(img.width, img.height, 7);
    const auto t0 = std::chrono::steady_clock::now();
    // The largest picture gets fewer repetitions to keep the run short; the time is divided by
    // reps either way.
    const int reps = side > 1000 ? 5 : 200;
    for (int r = 0; r < reps; ++r) {
      const auto a = zeph_core::decode::analyse_picture(img);
      g_sink +=
          zeph_core::hash::compute_dhash(*a->image) ^ zeph_core::hash::compute_phash(*a->image);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        reps;
    fmt::print("analyse_picture + hashes of a decoded {}x{} RGB picture: {:.2f} ms\n", img.width,
               img.height, ms);
  }

  auto bare = [](const fs::path& p) { g_sink += bare_scaled_decode(p, 8); };
  auto bare_quarter = [](const fs::path& p) { g_sink += bare_scaled_decode(p, 4); };
  for (unsigned threads : {1u, 6u}) {
    // The bare decodes read and decode the file on each call, so they need no new modification
    // time between rounds.
    const double t_bare = run(without_thumb, threads, rounds, bare, false);
    const double t_quarter = run(without_thumb, threads, rounds, bare_quarter, false);
    const double t_plain = run(without_thumb, threads, rounds, analyse_and_hash, true);
    const double t_thumb = run(with_thumb, threads, rounds, analyse_and_hash, true);
    report("bare libjpeg 1/8 decode", threads, without_thumb.size(), t_bare);
    report("bare libjpeg 1/4 decode (for reference)", threads, without_thumb.size(), t_quarter);
    report("analysis + hashes, no EXIF thumbnail", threads, without_thumb.size(), t_plain);
    report("analysis + hashes, EXIF thumbnail", threads, with_thumb.size(), t_thumb);
    fmt::print(
        "  no-thumbnail / bare 1/8 = {:.2f}x (goal <= 1.3x); thumbnail {:.2f} ms/photo "
        "(goal < 2 ms)\n",
        t_plain / t_bare, t_thumb * 1000.0 / with_thumb.size());
  }
  // With the default arguments each set has gone through decode_for_analysis 12 x 3 x 2 = 72 times
  // by now.
  const auto stats = zeph_core::decode::decode_stats();
  fmt::print("decode stats: thumb_hit={} thumb_decode_fail={} thumb_miss={} full_decode={}{}\n",
             stats.thumb_hit, stats.thumb_decode_fail, stats.thumb_miss, stats.full_decode,
             g_errors ? fmt::format(" ({} failed analyses)", g_errors.load()) : "");
  fs::remove_all(dir);
  return g_errors ? 1 : 0;
}
