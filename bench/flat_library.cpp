// Whole scans of generated libraries of pictures with large flat areas and no capture time,
// with copies of every fourth picture (a byte copy, a half-size copy, a re-save at quality 50),
// their groups checked against what each file is: the groups holding pictures that are not
// copies of each other (goal 0) beside the copies found in a group with their original or its
// byte copy (goal all). Two libraries: flat backgrounds with 3 to 8 flat shapes, and very flat
// ones with 1 to 4 shapes, whose hashes have the fewest reliable bits.
//
//   flat_library [--count N] [--detail]
//
// N pictures per library (5000 by default) in $TMPDIR/zeph-flat-bench-<shapes>-<N>/, generated
// once and reused. --detail lists the mixed groups with their dHashes, each pair of pictures in
// them with its distances and the flat look's figures, and the copies not found.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>

#include "compare/flat_match.h"
#include "compare/group.h"
#include "compare/hamming.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "hash/cached_hashes.h"
#include "hash/signature.h"
#include "parallel/pool.h"
#include "pipeline/flat_look.h"
#include "scan_folder.h"
#include "testing/flat_pictures.h"
#include "testing/quiet_reporter.h"
#include "testing/scan_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zeph_testing::FlatFile;

using zeph_testing::QuietReporter;

fs::path library(const zeph_testing::FlatLibraryPlan& spec) {
  const fs::path dir =
      zeph_bench::temp_root() /
      fmt::format("zeph-flat-bench-{}to{}-{}", spec.min_shapes, spec.max_shapes, spec.pictures);
  const fs::path marker = dir / ".complete";
  const std::string version = "flat library 1";  // bumped when the generator changes
  {
    std::ifstream in(marker);
    std::string line;
    if (std::getline(in, line) && line == version) return dir;
  }
  std::printf("generating %u pictures in %s ...\n", spec.pictures, dir.c_str());
  std::fflush(stdout);
  const auto t = Clock::now();
  fs::remove_all(dir);
  fs::create_directories(dir);
  zeph_core::parallel::data_pool().execute([&] {
    tbb::parallel_for(std::uint32_t{0}, spec.pictures,
                      [&](std::uint32_t i) { zeph_testing::write_flat_picture(dir, spec, i); });
  });
  std::ofstream(marker) << version << "\n";
  std::printf("generated in %.1f s\n", std::chrono::duration<double>(Clock::now() - t).count());
  return dir;
}

// Whether the file's dHash says too little to compare it (from the hash cache of the scan).
bool too_flat(const fs::path& path) {
  auto h = zeph_core::hash::get_or_compute_hashes(path);
  return h && zeph_core::compare::low_information_dhash(h->dhash);
}

// How far two files lie apart by each test of the verification, and by the flat look.
void print_pair(const fs::path& a, const fs::path& b) {
  const auto ha = zeph_core::hash::get_or_compute_hashes(a);
  const auto hb = zeph_core::hash::get_or_compute_hashes(b);
  const auto sa = zeph_core::hash::get_or_compute_signature(a);
  const auto sb = zeph_core::hash::get_or_compute_signature(b);
  const auto fa = zeph_core::pipeline::file_flat_picture(a);
  const auto fb = zeph_core::pipeline::file_flat_picture(b);
  if (!ha || !hb || !sa || !sb || !fa || !fb) return;
  const auto look = zeph_core::compare::match_flat_pictures(*fa, *fb);
  std::printf(
      "    %s ~ %s: dHash %u bits apart (%d, %d set), pHash %u, signature %.3f; flat look mean "
      "%.1f, worst block %.1f\n",
      a.filename().c_str(), b.filename().c_str(), zeph_core::compare::hamming(ha->dhash, hb->dhash),
      std::popcount(ha->dhash), std::popcount(hb->dhash),
      zeph_core::compare::hamming(ha->phash, hb->phash),
      zeph_core::hash::signature_distance(*sa, *sb), look.mean, look.worst_block);
}

bool scan_and_check(const char* label, const zeph_testing::FlatLibraryPlan& spec, bool detail) {
  const fs::path dir = library(spec);
  std::string tmpl = (zeph_bench::temp_root() / "zeph-flat-bench-state-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return false;
  const fs::path state = tmpl;
  zeph_core::data_dir::set_data_dir_override(state);

  QuietReporter reporter;
  const auto run = zeph_testing::run_scan(dir, zeph_core::config::default_config(), reporter);
  if (!run.walk_error.empty() || !run.result || !*run.result) {
    std::fprintf(stderr, "scan failed: %s\n", run.walk_error.c_str());
    return false;
  }
  const auto& groups = run.groups();

  // Per group the pictures it holds; the copies found beside their original or its byte copy
  // (which of the two a scan keeps is its choice).
  std::uint64_t mixed = 0, mixed_photos = 0, largest_mixed = 0;
  std::set<std::string> found;
  for (const auto& g : groups) {
    std::vector<FlatFile> files;
    for (const auto& p : g.photos)
      if (auto f = zeph_testing::parse_flat_name(p.path)) files.push_back(*f);
    std::map<std::uint32_t, std::vector<const FlatFile*>> by_picture;
    for (const auto& f : files) by_picture[f.picture].push_back(&f);
    if (by_picture.size() > 1) {
      ++mixed;
      mixed_photos += files.size();
      largest_mixed = std::max<std::uint64_t>(largest_mixed, by_picture.size());
      if (detail) {
        std::printf("  mixed group:");
        for (const auto& f : files) {
          const auto h = zeph_core::hash::get_or_compute_hashes(f.path);
          std::printf(" %s [%016llx]", f.path.filename().c_str(),
                      static_cast<unsigned long long>(h ? h->dhash : 0));
        }
        std::printf("\n");
        for (std::size_t i = 0; i < files.size(); ++i)
          for (std::size_t j = i + 1; j < files.size(); ++j)
            if (files[i].picture != files[j].picture) print_pair(files[i].path, files[j].path);
      }
    }
    auto is_original = [](const FlatFile* f) {
      return f->role == "original" || f->role == "exact";
    };
    for (const auto& [picture, members] : by_picture) {
      const auto originals = std::count_if(members.begin(), members.end(), is_original);
      if (originals == 0) continue;
      for (const FlatFile* f : members)
        if (f->role != "original" && (f->role != "exact" || originals == 2))
          found.insert(f->path.string());
    }
  }

  // Every copy is to be found, those of pictures whose dHash is too flat as well.
  std::uint64_t copies = 0, flat_pictures = 0, flat_copies = 0, found_copies = 0, flat_found = 0;
  for (std::uint32_t i = 0; i < spec.pictures; ++i) {
    const auto files = zeph_testing::flat_files_of(dir, spec, i);
    const bool flat = too_flat(files[0].path);
    flat_pictures += flat;
    for (std::size_t k = 1; k < files.size(); ++k) {
      ++copies;
      const bool is_found = found.contains(files[k].path.string());
      found_copies += is_found;
      if (files[k].role != "exact" && (flat || too_flat(files[k].path))) {
        ++flat_copies;
        flat_found += is_found;
      }
      if (!is_found && detail) {
        std::printf("  copy not found: %s\n", files[k].path.filename().c_str());
        print_pair(files[0].path, files[k].path);
      }
    }
  }
  std::printf("%s: %u pictures, %llu copies (byte copy, half size, quality 50), no capture times\n",
              label, spec.pictures, static_cast<unsigned long long>(copies));
  std::printf("  scan wall %.2f s (walk %.2f, pipeline %.2f); %zu groups\n",
              std::chrono::duration<double>(run.total()).count(),
              std::chrono::duration<double>(run.walk).count(),
              std::chrono::duration<double>(run.pipeline).count(), groups.size());
  for (const auto& p : run.profiling)
    if (p.name == "group.pictures.flat")
      std::printf("  of the pipeline, the flat look %.2f s for %llu pairs\n",
                  static_cast<double>(p.millis) / 1e3, static_cast<unsigned long long>(p.count));
  std::printf(
      "  groups holding non-copies %6llu    goal 0    (%llu photos, at most %llu pictures)\n",
      static_cast<unsigned long long>(mixed), static_cast<unsigned long long>(mixed_photos),
      static_cast<unsigned long long>(largest_mixed));
  std::printf("  copies found              %6llu    goal all  %llu\n",
              static_cast<unsigned long long>(found_copies),
              static_cast<unsigned long long>(copies));
  std::printf(
      "  of them: %llu of the %llu copies (besides byte copies) of the %llu pictures whose dHash "
      "is too flat to compare alone\n",
      static_cast<unsigned long long>(flat_found), static_cast<unsigned long long>(flat_copies),
      static_cast<unsigned long long>(flat_pictures));
  std::error_code ec;
  fs::remove_all(state, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t count = 5000;
  bool detail = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--detail") == 0) {
      detail = true;
    } else {
      std::fprintf(stderr, "usage: flat_library [--count N] [--detail]\n");
      return 2;
    }
  }
  zeph_core::parallel::configure_data_pool(zeph_core::config::default_config().max_workers);
  zeph_testing::FlatLibraryPlan flat;
  flat.pictures = count;
  flat.min_shapes = 3;
  flat.max_shapes = 8;
  zeph_testing::FlatLibraryPlan very_flat = flat;
  very_flat.min_shapes = 1;
  very_flat.max_shapes = 4;
  if (!scan_and_check("flat pictures (3 to 8 shapes)", flat, detail)) return 1;
  if (!scan_and_check("very flat pictures (1 to 4 shapes)", very_flat, detail)) return 1;
  return 0;
}
