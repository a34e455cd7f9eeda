// Timed harness for the scan-output text: a result of 100,000 photos and 30,000 groups
// (every grouped photo written twice), serialized and parsed, beside nlohmann-json on the same
// text (dump of an already built tree, parse into a tree: no typed conversion on its side).
// Goals: serialize under 150 ms, parse under 400 ms, both ahead of nlohmann-json.
//   records [files] [groups] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Set only when the header is found, so the bench still builds without the library and then prints
// that there is no comparison.
#define ZEPH_HAVE_NLOHMANN 1
#endif

#include "model/scan_output.h"

namespace model = zeph_core::model;

namespace {

using Clock = std::chrono::steady_clock;

// Index i fixes the path and capture time, while the other varying values come from rng in
// sequence. Adding, removing or moving a draw changes the later values, and with them the text
// being timed.
model::PhotoFile make_photo(std::mt19937_64& rng, std::size_t i) {
  model::PhotoFile p;
  p.path = fmt::format("/home/user/Pictures/2026/{:02}/IMG_{:06}.jpg", i % 12 + 1, i);
  p.size = 1'000'000 + rng() % 9'000'000;
  p.modified_secs = 1'700'000'000 + static_cast<std::int64_t>(rng() % 50'000'000);
  p.extension = "jpg";
  // The day stays within 1 to 28, so it is valid in every month. For i = 100 this gives
  // 2026-05-17T04:40:40, in the same month as the path's folder.
  p.captured_at = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}", i % 12 + 1, i % 28 + 1, i % 24,
                              i % 60, (i * 7) % 60);
  // Every third photo gets a position, so the text holds both present and absent ones. Offsets
  // stay below one degree.
  if (i % 3 == 0)
    p.gps = model::GeoPoint{25.0 + (rng() % 100000) / 1e5, 121.0 + (rng() % 100000) / 1e5,
                            std::nullopt};
  // Four zero-padded 64-bit draws make 64 hex digits, the length of a real digest, but nothing is
  // hashed.
  p.blake3 = fmt::format("{:016x}{:016x}{:016x}{:016x}", rng(), rng(), rng(), rng());
  p.iso = 100 + static_cast<std::uint32_t>(rng() % 3200);
  p.shutter_secs = 1.0 / static_cast<double>(30 + rng() % 4000);
  p.fnumber = 1.8 + static_cast<double>(rng() % 60) / 10;
  p.width = 4032;
  p.height = 3024;
  return p;
}

// The fixed seed keeps the input the same from run to run. A nonzero group count needs at least
// one file, since photos are picked modulo files.
model::ScanOutput make_output(std::size_t files, std::size_t groups) {
  std::mt19937_64 rng(42);
  model::ScanOutput out;
  out.files.reserve(files);
  for (std::size_t i = 0; i < files; ++i) out.files.push_back(make_photo(rng, i));
  std::size_t next = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    model::SimilarityGroup group;
    // Sizes alternate between 2 and 3, so 30,000 groups take 75,000 photos. With 100,000 files the
    // index never wraps and no photo lands in two groups.
    std::size_t n = 2 + g % 2;
    for (std::size_t k = 0; k < n; ++k) {
      // A copy, so the scores and cluster set below stay off the entry in out.files.
      model::PhotoFile p = out.files[next++ % files];
      float s = static_cast<float>(rng() % 100000) / 1000.0f;
      p.tech_score = s;
      p.composite_score = s;
      p.recommended = k == 0;
      p.cluster_id = g;
      group.photos.push_back(std::move(p));
    }
    group.reclaimable_bytes = group.photos.back().size;
    group.auto_marked = g % 5 == 0;
    group.cluster_id = g;
    group.algo = g % 4 == 0 ? "blake3" : "dhash";
    if (g % 7 == 0) group.best_details = model::make_best_pick_details(3.2, 0.93);
    out.groups.push_back(std::move(group));
  }
  out.file_count = files;
  out.group_count = groups;
  out.profiling = {{"group.hash_decode", 51234, files}, {"scan.exif", 8123, files}};
  model::PipelineReport r;
  r.stage_ms = model::pipeline_stage_ms({412, 35, 120, 88, 1});
  r.clusters = groups;
  out.pipeline_report = r;
  out.session_id = "0123456789abcdef";
  return out;
}

// Keeps the fastest run, the one least disturbed by other load. Whatever fn creates is also
// destroyed inside the timed span. With runs at 0 or less, the result stays 1e300.
template <typename Fn>
double best_ms(int runs, Fn&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Megabytes are decimal: 60,000,000 bytes in 150 ms prints 400.0 MB/s.
void report(const char* what, double ms, std::size_t bytes) {
  std::printf("%-34s %9.1f ms  %8.1f MB/s\n", what, ms, bytes / 1e6 / (ms / 1e3));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  std::size_t groups = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 30'000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  model::ScanOutput output = make_output(files, groups);
  std::string text = model::serialize_scan_output(output);
  std::printf("%zu files, %zu groups: %.1f MB of text, best of %d runs\n", files, groups,
              text.size() / 1e6, runs);

  // Collects a size from each run and is printed at the end, so the compiler cannot drop the timed
  // work as unused.
  std::size_t sink = 0;
  double ser = best_ms(runs, [&] { sink += model::serialize_scan_output(output).size(); });
  report("serialize_scan_output", ser, text.size());
  // The same writer into a buffer whose pages are already mapped: the writer's own cost
  // without the first touch of fresh memory.
  std::string reused;
  // Clearing keeps the capacity, so the first run touches the pages and later ones reuse them. It
  // takes at least two runs for the best time to leave that cost out.
  reused.reserve(text.size() * 2);
  double ser_reused = best_ms(runs, [&] {
    reused.clear();
    model::append_scan_output(reused, output);
    sink += reused.size();
  });
  report("  into a reused buffer", ser_reused, text.size());
  double par = best_ms(runs, [&] {
    auto back = model::parse_scan_output_json(text);
    if (!back) {
      std::fprintf(stderr, "parse failed: %s\n", back.error().c_str());
      std::exit(1);
    }
    sink += back->files.size();
  });
  report("parse_scan_output_json", par, text.size());

#ifdef ZEPH_HAVE_NLOHMANN
  // Built outside the timing, so the dump figure covers writing only.
  nlohmann::json tree = nlohmann::json::parse(text);
  double ndump = best_ms(runs, [&] { sink += tree.dump().size(); });
  report("nlohmann dump (tree built)", ndump, text.size());
  // Here size() counts the top-level members, not bytes; it only feeds sink.
  double nparse = best_ms(runs, [&] { sink += nlohmann::json::parse(text).size(); });
  report("nlohmann parse (to tree)", nparse, text.size());
  // Ratios are nlohmann's time over ours, so above 1 means ahead: 300 ms against 150 ms prints
  // 2.00x.
  std::printf("serialize %s nlohmann (%.2fx), parse %s nlohmann (%.2fx)\n",
              ser < ndump ? "ahead of" : "behind", ndump / ser,
              par < nparse ? "ahead of" : "behind", nparse / par);
#else
  std::printf("nlohmann-json not found: no comparison\n");
#endif
  // The limits do not scale with the arguments, and a missed goal is only printed: the exit status
  // stays 0.
  std::printf("goals: serialize < 150 ms %s, parse < 400 ms %s (sink %zu)\n",
              ser < 150 ? "met" : "MISSED", par < 400 ? "met" : "MISSED", sink);
  return 0;
}
