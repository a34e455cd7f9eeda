// Streaming similarity index: insertion plus the live preview after every 500-photo batch,
// on synthetic hashes (hashing itself is not timed), beside the plain reference index; and the
// end-of-scan grouping of the final index (by index order, no keep strategy) on its own row.
// The plain reference (every pair through the pair test) runs on 5,000 photos, where it must
// find the same components; on every set a checksum of the roots, the live groups after each
// batch and the end-of-scan groups (a faster index must keep it).
//   bash scripts/bench grouping            100,000 photos, uniform and skewed, and reference
//   bash scripts/bench grouping --full     adds 125,000 to 1,000,000 photos, doubling
//   bash scripts/bench grouping --size N [uniform|skewed]   sets of N photos alone, no reference
//   ... --repeat R      (last) each index and end-of-scan figure the best of R runs (a loaded
//                       machine); the groups must come out the same every time
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../zeph-core/testing/grouping_reference.h"
#include "compare/stream.h"

using namespace zeph_core;
using Clock = std::chrono::steady_clock;

namespace {

struct Synthetic {
  std::vector<model::PhotoFile> photos;
  std::vector<hash::PhotoHashes> hashes;
};

// Skewed: 20 % of photos with low-texture (all-zero) bands, 30 % near-duplicate chains.
Synthetic make(std::size_t n, bool skewed) {
  std::mt19937_64 rng(42);
  Synthetic s;
  s.photos.reserve(n);
  s.hashes.reserve(n);
  cache::AvgColors colours;
  colours.v.fill(120);
  std::uint64_t prev = rng();
  for (std::size_t i = 0; i < n; ++i) {
    model::PhotoFile p;
    p.path = "/photos/library/IMG_" + std::to_string(i) + ".jpg";
    p.size = 1'000'000 + rng() % 4'000'000;
    std::uint64_t d = rng();
    if (skewed) {
      const auto r = rng() % 10;
      if (r < 2) d &= ~(0xFFFFull << (16 * (rng() % 4)));
      if (r >= 2 && r < 5) d = prev ^ (1ull << (rng() % 64)) ^ (1ull << (rng() % 64));
    }
    prev = d;
    s.photos.push_back(std::move(p));
    s.hashes.push_back({i, d, d, colours});
  }
  return s;
}

template <class Insert, class Partial>
double run(const Synthetic& s, Insert insert, Partial partial) {
  const auto t0 = Clock::now();
  for (std::size_t start = 0; start < s.photos.size(); start += 500) {
    const std::size_t end = std::min(s.photos.size(), start + 500);
    for (std::size_t i = start; i < end; ++i) insert(i);
    partial();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct IndexFigures {
  double index_secs = 0;
  double final_secs = 0;  // the end-of-scan grouping of the final index
  double live_secs = 0;   // of index_secs, the live groups after each batch
  std::uint64_t roots = 0;
  std::size_t groups = 0;
  double bytes_per_photo = 0;  // the streaming state's
  std::vector<std::uint64_t> root_of;
  std::uint64_t checksum = 14695981039346656037ull;
};

// FNV-1a, a value at a time.
void mix(std::uint64_t& h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
}

void mix_groups(std::uint64_t& h, const std::vector<model::SimilarityGroup>& groups) {
  for (const auto& g : groups) {
    mix(h, g.reclaimable_bytes);
    for (const auto& p : g.photos) mix(h, std::hash<std::string>{}(p.path));
    mix(h, 1);
  }
}

IndexFigures fast_index(const Synthetic& s) {
  IndexFigures f;
  auto st = compare::new_stream_state(0.85f);
  // A batch's photos are moved into the index; their copies are made before the clock runs.
  auto owned = s.photos;
  std::vector<hash::PhotoHashes> batch;
  f.index_secs = run(
      s,
      [&](std::size_t i) {
        st.photos.push_back(std::move(owned[i]));
        batch.push_back(s.hashes[i]);
      },
      [&] {
        compare::insert_stream_batch(st, 0, batch);
        batch.clear();
        const auto t0 = Clock::now();
        const auto live = compare::build_partial_groups(st);
        f.live_secs += std::chrono::duration<double>(Clock::now() - t0).count();
        mix_groups(f.checksum, live);
      });
  compare::UnionInput in;
  in.photos = st.photos;
  in.hashes = st.hashes;
  in.phashes = &st.phashes;
  in.colours = &st.colors;
  in.parents = &st.parents;
  in.pick_mode = compare::kPickByIndex;
  in.total = st.hashes.size();
  const auto t0 = Clock::now();
  const auto groups = compare::groups_from_union(in);
  f.final_secs = std::chrono::duration<double>(Clock::now() - t0).count();
  f.groups = groups.size();
  mix_groups(f.checksum, groups);
  for (std::uint64_t k = 0; k < st.hashes.size(); ++k) {
    f.roots += compare::find_root(st.parents, k) == k;
    f.root_of.push_back(compare::find_root(st.parents, k));
    mix(f.checksum, f.root_of.back());
  }
  f.bytes_per_photo = static_cast<double>(compare::stream_state_bytes(st)) /
                      static_cast<double>(std::max<std::size_t>(1, st.photos.size()));
  return f;
}

// The fast index's figures at their best of `repeat` runs.
IndexFigures best_index(const Synthetic& s, std::size_t repeat) {
  auto f = fast_index(s);
  for (std::size_t r = 1; r < repeat; ++r) {
    const auto again = fast_index(s);
    if (again.checksum != f.checksum) {
      std::fprintf(stderr, "grouping: a repeated run gave other groups\n");
      std::exit(1);
    }
    f.index_secs = std::min(f.index_secs, again.index_secs);
    f.final_secs = std::min(f.final_secs, again.final_secs);
    f.live_secs = std::min(f.live_secs, again.live_secs);
  }
  return f;
}

void print_final(const char* size, const char* kind, const IndexFigures& f) {
  std::printf("final grouping %s %-*s %10.2f %10s %8zu groups, checksum %016llx\n", size,
              static_cast<int>(18 - std::strlen(size)), kind, f.final_secs, "-", f.groups,
              static_cast<unsigned long long>(f.checksum));
}

// The reference's time, and whether its components are the fast index's.
double reference_index(const Synthetic& s, const IndexFigures& fast, bool* same) {
  zeph_testing::ReferenceIndex ref(0.85f);
  const double secs = run(
      s,
      [&](std::size_t i) {
        ref.photos.push_back(s.photos[i]);
        ref.insert(i, s.hashes[i]);
      },
      [&] { (void)ref.partial_entries(); });
  *same = ref.components.same_partition([&](std::uint64_t k) { return fast.root_of[k]; },
                                        fast.root_of.size());
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t repeat = 1;
  if (argc > 2 && std::strcmp(argv[argc - 2], "--repeat") == 0) {
    repeat = std::max<std::size_t>(1, std::strtoull(argv[argc - 1], nullptr, 10));
    argc -= 2;
  }
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  std::printf("%-34s %10s %10s %8s\n", "case", "seconds", "goal", "roots");
  if (argc > 2 && std::strcmp(argv[1], "--size") == 0) {
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    const std::string size = std::to_string(n);
    // A third word ("uniform" or "skewed") runs that set alone.
    const std::string only = argc > 3 ? argv[3] : "";
    for (int skewed = 0; skewed < 2; ++skewed) {
      if (!only.empty() && only != (skewed ? "skewed" : "uniform")) continue;
      const auto f = best_index(make(n, skewed), repeat);
      std::printf("index %zu %-24s %10.2f %10s %8llu %8.0f B/photo (live groups %.2f s)\n", n,
                  skewed ? "skewed" : "uniform", f.index_secs, "-",
                  static_cast<unsigned long long>(f.roots), f.bytes_per_photo, f.live_secs);
      print_final(size.c_str(), skewed ? "skewed" : "uniform", f);
      std::fflush(stdout);
    }
    return 0;
  }
  for (int skewed = 0; skewed < 2; ++skewed) {
    const char* kind = skewed ? "skewed" : "uniform";
    const auto f = best_index(make(100'000, skewed), repeat);
    std::printf("index 100,000 %-20s %10.2f %10s %8llu %8.0f B/photo\n", kind, f.index_secs, "1.5",
                static_cast<unsigned long long>(f.roots), f.bytes_per_photo);
    print_final("100,000", kind, f);
    const auto small = make(5'000, skewed);
    const auto g = fast_index(small);
    bool same = false;
    const double ref = reference_index(small, g, &same);
    std::printf("reference 5,000 %-18s %10.2f %10s %8llu %s (fast %.3f s)\n", kind, ref, "",
                static_cast<unsigned long long>(g.roots), same ? "same components" : "DIFFERENT",
                g.index_secs);
  }
  if (full)
    for (int skewed = 0; skewed < 2; ++skewed) {
      IndexFigures previous;
      for (std::size_t n = 125'000; n <= 1'000'000; n *= 2) {
        auto f = best_index(make(n, skewed), repeat);
        std::printf("index %-9zu %-18s %10.2f %10s %8llu %8.0f B/photo (live groups %.2f s)\n", n,
                    skewed ? "skewed" : "uniform", f.index_secs,
                    n == 1'000'000 && !skewed ? "90" : "-",
                    static_cast<unsigned long long>(f.roots), f.bytes_per_photo, f.live_secs);
        const std::string size = std::to_string(n);
        print_final(size.c_str(), skewed ? "skewed" : "uniform", f);
        // Each doubling may cost at most 2.3 times the size before it.
        if (previous.index_secs > 0)
          std::printf("  x previous: index %.2f, final %.2f, both %.2f %14s\n",
                      f.index_secs / previous.index_secs, f.final_secs / previous.final_secs,
                      (f.index_secs + f.final_secs) / (previous.index_secs + previous.final_secs),
                      "2.3");
        std::fflush(stdout);
        f.root_of.clear();
        previous = std::move(f);
      }
    }
  return 0;
}
