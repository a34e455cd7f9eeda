// Metadata step costs: read_photo_metadata on unchanged files with a warm index, and load
// and save of a 100,000-entry metadata index.
// Goals: under 5 us per unchanged file; under 300 ms for each of load and save.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delta/meta_index.h"
#include "search/metadata.h"

namespace {

namespace fs = std::filesystem;
using zeph_core::delta::MetaEntry;
using zeph_core::delta::MetaIndex;
using zeph_core::model::PhaseTiming;

// Each instance owns one directory of its own under the system temp path and removes the whole
// tree when destroyed.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "zeph-bench-meta-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl itself, so tmpl holds the real name only after this
    // call.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Scratch() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The directory is made at the first call and removed at normal exit, so every benchmark in the
// process shares it.
Scratch& scratch() {
  static Scratch s;
  return s;
}

constexpr int kFiles = 20'000;
constexpr int kEntries = 100'000;

// Written once, on the first call: 20,000 files in 40 folders of 500, each 200 to 296 bytes of
// plain filler.
const std::vector<fs::path>& small_files() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    for (int i = 0; i < kFiles; ++i) {
      fs::path d = scratch().dir / "photos" / ("folder" + std::to_string(i / 500));
      // An ofstream creates no folders, so the first file of each 500 makes its own: i = 500
      // creates folder1 before IMG_100500.JPG is opened.
      if (i % 500 == 0) fs::create_directories(d);
      fs::path p = d / ("IMG_" + std::to_string(100000 + i) + ".JPG");
      std::ofstream(p, std::ios::binary) << std::string(200 + i % 97, 'x');
      out.push_back(p);
    }
    return out;
  }();
  return files;
}

void BM_ReadUnchangedFileWarmIndex(benchmark::State& state) {
  const auto& files = small_files();
  zeph_core::delta::SharedMetaIndex index;
  // This untimed pass reads every file once through the shared index, so the timed passes can be
  // answered from it.
  for (const auto& p : files) zeph_core::search::read_photo_metadata(p, nullptr, &index);
  std::size_t reused = 0;
  for (auto _ : state) {
    for (const auto& p : files) {
      std::vector<PhaseTiming> prof;
      auto got = zeph_core::search::read_photo_metadata(p, &prof, &index);
      reused += got && !got->fresh;
      benchmark::DoNotOptimize(got);
    }
  }
  // One iteration covers all files, so 3 iterations must give 60,000 reuses; a failed or fresh
  // read leaves the sum short and the run is reported as an error.
  if (reused != files.size() * static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("some files were not reused");
  state.SetItemsProcessed(state.iterations() * kFiles);
  // Seconds per file (shown with a unit suffix, e.g. "1.5u" for 1.5 us).
  state.counters["per_file"] = benchmark::Counter(
      kFiles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The mix is fixed by i: entry 1 has camera fields only, entry 3 has both, entry 4 has neither and
// entry 12 has GPS only.
MetaIndex synthetic_index() {
  MetaIndex index;
  index.entries.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    MetaEntry e;
    e.size = 2'000'000 + static_cast<std::uint64_t>(i) * 37;
    e.modified_secs = 1'600'000'000 + i;
    if (i % 4 != 0) {
      e.captured_at = "2023-05-01T12:34:" + std::to_string(10 + i % 50);
      e.iso = 100 + static_cast<std::uint32_t>(i % 3200);
      e.shutter_secs = 1.0 / (30 + i % 1000);
      e.fnumber = 1.8 + (i % 20) * 0.1;
      e.width = 4032;
      e.height = 3024;
    }
    if (i % 3 == 0) e.gps = zeph_core::model::GeoPoint{35.0 + i * 1e-6, 139.0 - i * 1e-6, 40.5};
    // Paths differ in their number, so emplace drops nothing and the index holds exactly kEntries,
    // which the load benchmark checks.
    index.entries.emplace(
        "/home/user/Pictures/2023/Trip to the coast/IMG_" + std::to_string(100000 + i) + ".JPG",
        std::move(e));
  }
  index.dirty = true;
  return index;
}

void BM_SaveIndex100k(benchmark::State& state) {
  MetaIndex index = synthetic_index();
  fs::path file = scratch().dir / "cache" / "meta_index.json";
  for (auto _ : state) {
    // Set again each round, so every save starts from a dirty index whatever the save before did
    // to the flag.
    index.dirty = true;
    zeph_core::delta::save_meta_index_to(index, file);
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}

void BM_LoadIndex100k(benchmark::State& state) {
  MetaIndex index = synthetic_index();
  fs::path file = scratch().dir / "cache" / "meta_index.json";
  // Writes its own input, so this benchmark also works when a filter leaves the save benchmark
  // out.
  zeph_core::delta::save_meta_index_to(index, file);
  for (auto _ : state) {
    // The loaded index is destroyed at the end of each round, so freeing its entries is part of
    // the time.
    MetaIndex loaded = zeph_core::delta::load_meta_index_from(file);
    if (loaded.entries.size() != kEntries) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(loaded);
  }
}

}  // namespace

BENCHMARK(BM_ReadUnchangedFileWarmIndex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveIndex100k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadIndex100k)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
