// Grouping near-uniform pictures (dark frames, blank scan backs, pale skies): dHashes of 0 or
// of two set bits, pHashes that follow their noise, shaded signatures that all lie within the
// pair test's 0.40 of each other and rarely within the verification's 0.12, and one re-save
// in twenty. Hashes are given, so only the grouping is timed: the index (500-photo batches),
// the live groups after every batch, and the end-of-scan grouping (largest photo kept).
//   bash scripts/bench near_uniform             1,000 to 32,000 photos of each kind
//   bash scripts/bench near_uniform --max N     up to N photos
//   ... --repeat R                               each figure the best of R runs (a loaded machine)
// Each row prints the ratio of each figure to the row of half as many photos, the live groups'
// cost beside the end-of-scan grouping's, a checksum of the end-of-scan groups (their members'
// paths in order; a faster grouping must keep it), and the figures measured before the
// grouping met only near pairs, where known.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compare/group.h"
#include "compare/stream.h"

using namespace zeph_core;
using Clock = std::chrono::steady_clock;

namespace {

struct Photos {
  std::vector<model::PhotoFile> files;
  std::vector<hash::PhotoHashes> hashes;
};

// A level with smooth shading of about 1.5 grey levels, rounded to the grid's integers.
cache::PictureSignature shaded(int level, const std::array<double, 6>& w) {
  cache::PictureSignature g;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const double v = level + w[0] * std::cos(0.2 * x) + w[1] * std::cos(0.2 * y) +
                       w[2] * std::cos(0.35 * (x + y)) + w[3] * std::cos(0.35 * (x - y)) +
                       w[4] * std::cos(0.5 * x) * std::cos(0.5 * y) + w[5] * std::sin(0.3 * x);
      g.v[y * 16 + x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
    }
  return g;
}

Photos make(std::size_t n, bool two_bits) {
  std::mt19937_64 rng(20261217 + n + two_bits);
  std::normal_distribution<double> wave(0.0, 1.2);
  Photos s;
  cache::AvgColors grey;
  grey.v.fill(18);
  std::array<double, 6> last{};
  std::uint64_t last_dhash = 0;
  for (std::size_t i = 0; i < n; ++i) {
    model::PhotoFile p;
    p.path = "/photos/frames/DSC_" + std::to_string(i) + ".jpg";
    p.size = 2'000'000 + rng() % 3'000'000;
    const bool resave = i > 0 && rng() % 20 == 0;  // a re-save of the photo before
    std::array<double, 6> w = last;
    if (!resave)
      for (auto& x : w) x = wave(rng);
    std::uint64_t d = 0;
    if (two_bits) d = resave ? last_dhash : (1ull << (rng() % 64)) | (1ull << (rng() % 64));
    s.files.push_back(std::move(p));
    s.hashes.push_back({i, d, rng(), grey, shaded(16 + static_cast<int>(rng() % 2), w)});
    last = w;
    last_dhash = d;
  }
  return s;
}

struct Figures {
  double index = 0, live = 0, final = 0;
  std::size_t groups = 0;
  std::uint64_t checksum = 0;
  std::uint64_t bytes = 0;
};

// FNV-1a over the groups' member paths, a group's end marked.
std::uint64_t groups_checksum(const std::vector<model::SimilarityGroup>& groups) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
  for (const auto& g : groups) {
    for (const auto& p : g.photos) {
      for (const char c : p.path) mix(static_cast<unsigned char>(c));
      mix(0);
    }
    mix(1);
  }
  return h;
}

Figures run(const Photos& s) {
  Figures f;
  auto st = compare::new_stream_state(0.85f);
  std::vector<hash::PhotoHashes> batch;
  for (std::size_t start = 0; start < s.files.size(); start += 500) {
    const std::size_t end = std::min(s.files.size(), start + 500);
    batch.assign(s.hashes.begin() + static_cast<std::ptrdiff_t>(start),
                 s.hashes.begin() + static_cast<std::ptrdiff_t>(end));
    st.photos.insert(st.photos.end(), s.files.begin() + static_cast<std::ptrdiff_t>(start),
                     s.files.begin() + static_cast<std::ptrdiff_t>(end));
    const auto t0 = Clock::now();
    compare::insert_stream_batch(st, 0, batch);
    const auto t1 = Clock::now();
    (void)compare::build_partial_groups(st);
    const auto t2 = Clock::now();
    f.index += std::chrono::duration<double>(t1 - t0).count();
    f.live += std::chrono::duration<double>(t2 - t1).count();
  }
  compare::UnionInput in;
  in.photos = st.photos;
  in.hashes = st.hashes;
  in.phashes = &st.phashes;
  in.colours = &st.colors;
  in.signatures = &st.signatures;
  in.max_distance = st.max_distance;
  in.parents = &st.parents;
  in.pick_mode = compare::kPickBySize;
  in.total = st.hashes.size();
  const auto t0 = Clock::now();
  const auto groups = compare::groups_from_union(in);
  f.final = std::chrono::duration<double>(Clock::now() - t0).count();
  f.groups = groups.size();
  f.checksum = groups_checksum(groups);
  f.bytes = compare::stream_state_bytes(st);
  return f;
}

// The grouping before it met only near pairs (index, live groups, end-of-scan), in seconds.
struct Before {
  std::size_t n;
  bool two_bits;
  double index, live, final;
};
constexpr Before kBefore[] = {
    {1000, false, 0.04, 2.0, 1.5}, {4000, false, 0.10, 86, 25}, {8000, false, 0.33, 297, 153},
    {4000, true, 10.3, 141, 42},   {6000, true, 13.6, 323, 60},
};

void print_before(std::size_t n, bool two_bits) {
  for (const auto& b : kBefore)
    if (b.n == n && b.two_bits == two_bits) {
      std::printf("   before: %8.2f %8.2f %8.2f", b.index, b.live, b.final);
      return;
    }
}

}  // namespace

// The ratio of a figure to the one of half as many photos; 0 on the first row.
double growth(double now, double before) {
  return before > 0 ? now / before : 0.0;
}

int main(int argc, char** argv) {
  std::size_t max = 32'000, repeat = 1;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--max") == 0) max = std::strtoull(argv[a + 1], nullptr, 10);
    if (std::strcmp(argv[a], "--repeat") == 0)
      repeat = std::max<std::size_t>(1, std::strtoull(argv[a + 1], nullptr, 10));
  }
  // Each figure, then its ratio to the figure of half as many photos (x), and the live groups'
  // cost beside the end-of-scan grouping's (live/final).
  std::printf("%-14s %6s %7s %5s %7s %5s %7s %5s %7s %5s %10s %6s %7s %16s\n", "kind", "photos",
              "index", "x", "live", "x", "final", "x", "all", "x", "live/final", "groups",
              "B/photo", "checksum");
  for (const bool two_bits : {false, true}) {
    Figures previous;
    for (std::size_t n = 1000; n <= max; n *= 2) {
      const auto photos = make(n, two_bits);
      auto f = run(photos);
      for (std::size_t r = 1; r < repeat; ++r) {  // each figure at its best
        const auto again = run(photos);
        f.index = std::min(f.index, again.index);
        f.live = std::min(f.live, again.live);
        f.final = std::min(f.final, again.final);
      }
      const double all = f.index + f.live + f.final;
      const double previous_all = previous.index + previous.live + previous.final;
      std::printf(
          "%-14s %6zu %7.3f %5.2f %7.3f %5.2f %7.3f %5.2f %7.3f %5.2f %10.2f %6zu %7.0f %016llx",
          two_bits ? "2-bit dHashes" : "dHash 0", n, f.index, growth(f.index, previous.index),
          f.live, growth(f.live, previous.live), f.final, growth(f.final, previous.final), all,
          growth(all, previous_all), f.live / f.final, f.groups,
          static_cast<double>(f.bytes) / static_cast<double>(n),
          static_cast<unsigned long long>(f.checksum));
      print_before(n, two_bits);
      std::printf("\n");
      std::fflush(stdout);
      previous = f;
    }
  }
  return 0;
}
