#include <random>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "compare/group.h"
#include "compare/stream.h"
#include "testing/grouping_reference.h"
#include "testing/log_capture.h"
#include "testing/walk_order_probes.h"

namespace zeph_core::compare {
namespace {

using hash::PhotoHashes;
using model::PhotoFile;

// A dHash with as many set as clear bits: far from the few-bit hashes of flat pictures.
constexpr std::uint64_t kBase = 0x5A5A'A5A5'3C3C'C3C3ull;

cache::AvgColors grey(std::uint8_t v) {
  cache::AvgColors c;
  c.v.fill(v);
  return c;
}

struct Fixture {
  std::vector<PhotoFile> photos;
  std::vector<std::optional<PhotoHashes>> hashes;
  // Photos of one session: their groups need not be near copies, so what the clustering
  // joined shows in the groups unchanged.
  bool session = false;
  void add(std::uint64_t dhash, std::uint64_t phash = 0, std::uint8_t colour = 100,
           bool fails = false, std::optional<cache::PictureSignature> grid = std::nullopt) {
    PhotoFile p;
    p.path = "/p" + std::to_string(photos.size());
    p.size = 100 + photos.size();  // tiny: no size filter on this road
    if (session) p.captured_at = "2024:05:01 10:00:00";
    photos.push_back(p);
    hashes.push_back(fails ? std::nullopt
                           : std::optional(PhotoHashes{0, dhash, phash, grey(colour), grid}));
  }
  BulkHashFn step() const {
    return [this](std::uint64_t i, const PhotoFile&) -> std::optional<PhotoHashes> {
      auto h = hashes[i];
      if (h) h->index = i;
      return h;
    };
  }
  std::vector<std::vector<std::string>> groups(float threshold,
                                               std::vector<model::PhaseTiming>* prof = nullptr,
                                               std::function<bool()> cancel = {}) const {
    BulkOptions o;
    o.similarity_threshold = threshold;
    auto r = cluster_all(photos, o, prof, step(), cancel);
    EXPECT_TRUE(r.has_value());
    std::vector<std::vector<std::string>> out;
    if (r)
      for (const auto& g : *r) {
        out.emplace_back();
        for (const auto& p : g.photos) out.back().push_back(p.path);
      }
    return out;
  }
};

TEST(ClusterAll, EmptyListDoesNothing) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhaseTiming> prof;
  Fixture f;
  EXPECT_TRUE(f.groups(0.85f, &prof).empty());
  EXPECT_TRUE(prof.empty());
  EXPECT_TRUE(logs.lines().empty());
}

// The band path (0.805 -> 12) joins equal dHashes on their colours alone, the all-pairs path
// (0.80 -> 13) applies the full pair test; either way a group holds only verified copies.
TEST(ClusterAll, EqualDhashesOnBothPaths) {
  for (const float t : {0.805f, 0.80f}) {
    SCOPED_TRACE(t);
    Fixture far, near;
    far.session = near.session = true;
    far.add(kBase, 0);
    far.add(kBase, (1ull << 60) - 1);  // pHash 60 apart
    near.add(kBase, 0);
    near.add(kBase, 0x3FF);  // 10 apart
    EXPECT_TRUE(far.groups(t).empty());
    EXPECT_EQ(near.groups(t).size(), 1u);
  }
}

// Distance 12, three bits in every band: the band probe never meets the pair; the all-pairs
// path proposes it, but only pairs the band probe meets are verified copies.
TEST(ClusterAll, BandPathMissesThreeBitsInEveryBand) {
  Fixture f;
  f.session = true;
  f.add(kBase);
  f.add(kBase ^ 0x0007'0007'0007'0007ull);
  EXPECT_TRUE(f.groups(0.805f).empty());
  EXPECT_TRUE(f.groups(0.80f).empty());
  f.add(kBase ^ 0x0003'0007'0007'0007ull);  // two bits in one band: met, 11 from the first
  EXPECT_EQ(f.groups(0.80f), (std::vector<std::vector<std::string>>{{"/p0", "/p2"}}));
}

TEST(ClusterAll, FailedPhotoIsLeftOutAndLogged) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhaseTiming> prof;
  Fixture f;
  f.add(kBase ^ 0x1, 0, 100, true);
  f.add(kBase ^ 0x1);
  f.add(kBase ^ 0x3);
  EXPECT_EQ(f.groups(0.85f, &prof), (std::vector<std::vector<std::string>>{{"/p1", "/p2"}}));
  ASSERT_FALSE(prof.empty());
  EXPECT_EQ(prof[0].name, "group.sort_union");
  EXPECT_TRUE(
      logs.contains("similarity threshold 0.85 -> max hamming distance 10 (dHash decoded 2 in "));
}

TEST(ClusterAll, CancelAfterHashingEndsAsCancelled) {
  Fixture f;
  f.add(kBase);
  f.add(kBase);
  BulkOptions o;
  auto r = cluster_all(f.photos, o, nullptr, f.step(), [] { return true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "scan cancelled");
}

// A grey copy shares its colour original's dHash and is vetoed against it on colour; being met
// first must not keep the original from its lossless copy.
TEST(ClusterAll, AVetoedPhotoDoesNotHideTheOthersOfItsDhash) {
  for (float t : {0.85f, 0.80f}) {  // band path, all-pairs path
    for (std::uint64_t third : {kBase, kBase ^ 0b111}) {
      SCOPED_TRACE(fmt::format("{} {:#x}", t, third));
      Fixture f;
      f.add(kBase, 0, 0);    // the grey copy
      f.add(kBase, 0, 200);  // the colour original
      f.add(third, 0, 200);  // its lossless copy
      EXPECT_EQ(f.groups(t), (std::vector<std::vector<std::string>>{{"/p1", "/p2"}}));
    }
  }
}

// A left-to-right ramp of mean grey, lifted; `block` draws another picture over it.
cache::PictureSignature ramp(int lift = 0, bool block = false) {
  cache::PictureSignature g;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      g.v[y * 16 + x] =
          static_cast<std::uint8_t>(block && x >= 8 && y < 8 ? 250 : 40 + 10 * x + lift);
  return g;
}

// Flat pictures (equal, few-bit dHashes) group where their signatures are close: byte copies
// and a brighter copy, never another picture or one without a signature.
TEST(ClusterAll, FlatPicturesGroupByTheirSignatures) {
  for (float t : {0.85f, 0.80f}) {
    SCOPED_TRACE(t);
    Fixture f;
    f.add(0, 0, 100, false, ramp());
    f.add(0, 0, 100, false, ramp());
    f.add(0x3, 0, 110, false, ramp(20));
    f.add(0, 0, 100, false, ramp(0, true));
    f.add(0, 0, 100, false, std::nullopt);
    EXPECT_EQ(f.groups(t), (std::vector<std::vector<std::string>>{{"/p0", "/p1", "/p2"}}));
  }
}

// The bulk clustering against the rules read literally, on random photo sets whose photos
// share dHashes with differing colours and pHashes, and with flat pictures among them.
TEST(ClusterAll, MatchesTheLiteralRulesOnRandomSets) {
  const std::uint32_t seed = 20240611;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    Fixture f;
    std::uint64_t bases[3] = {rng(), rng(), rng()};
    const std::size_t n = 10 + rng() % 60;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t d = bases[rng() % 3];
      for (int k = static_cast<int>(rng() % 14); k > 0 && rng() % 2; --k) d ^= 1ull << (rng() % 64);
      if (rng() % 8 == 0) d = rng() % 2 ? (1ull << (rng() % 64)) : ~0ull;
      const std::uint64_t ph = rng() % 3 == 0 ? rng() : bases[0] ^ (rng() & 0xFF);
      const std::uint8_t colours[] = {100, 130, 160, 240};
      const std::optional<cache::PictureSignature> grids[] = {std::nullopt, ramp(), ramp(30),
                                                              ramp(0, true)};
      f.add(d, ph, colours[rng() % 4], rng() % 15 == 0, grids[rng() % 4]);
      if (rng() % 4 == 0) f.photos.back().blake3 = std::string(64, 'a' + rng() % 3);
    }
    const float thresholds[] = {0.85f, 0.9f, 0.805f, 0.80f};
    const float t = thresholds[rng() % 4];
    zeph_testing::ReferenceBulk ref(f.hashes, t);
    UnionInput in{f.photos, ref.hashes, nullptr, &ref.parents, kPickByIndex, 0};
    PhashMap phashes(f.photos.size());
    ColourMap colours(f.photos.size());
    for (std::size_t i = 0; i < f.photos.size(); ++i)
      if (f.hashes[i]) {
        phashes[i] = f.hashes[i]->phash;
        colours[i] = f.hashes[i]->colors;
      }
    SignatureMap signatures;
    for (std::size_t i = 0; i < f.photos.size(); ++i)
      if (f.hashes[i] && f.hashes[i]->signature) signatures.set(i, *f.hashes[i]->signature);
    in.phashes = &phashes;
    in.colours = &colours;
    in.signatures = &signatures;
    in.max_distance = max_hamming_distance(t);
    std::vector<std::vector<std::string>> want;
    for (const auto& g : groups_from_union(in)) {
      want.emplace_back();
      for (const auto& p : g.photos) want.back().push_back(p.path);
    }
    // Groups of equal reclaimable bytes may come in another order.
    auto got = f.groups(t);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "threshold " << t;
  }
}

// Every order of the photo list gives the same groups, on the band path and the all-pairs path.
TEST(ClusterAll, GroupsDoNotDependOnThePhotoOrder) {
  for (const auto& c : zeph_testing::walk_order_cases())
    for (const auto& order : zeph_testing::all_orders_of_three())
      for (const float t : {0.85f, 0.80f}) {
        SCOPED_TRACE(fmt::format("{}; order {} {} {}; threshold {}", c.name,
                                 c.photos[order[0]].path, c.photos[order[1]].path,
                                 c.photos[order[2]].path, t));
        std::vector<PhotoFile> photos;
        std::vector<PhotoHashes> hashes;
        for (const int k : order) {
          PhotoFile p;
          p.path = c.photos[k].path;
          p.size = c.photos[k].size;
          photos.push_back(p);
          hashes.push_back(c.photos[k].hashes);
        }
        BulkOptions o;
        o.similarity_threshold = t;
        o.pick_mode = kPickBySize;
        auto r = cluster_all(photos, o, nullptr,
                             [&](std::uint64_t i, const PhotoFile&) {
                               auto h = hashes[i];
                               h.index = i;
                               return std::optional(h);
                             },
                             {});
        ASSERT_TRUE(r.has_value());
        std::vector<std::vector<std::string>> got;
        for (const auto& g : *r) {
          got.emplace_back();
          for (const auto& p : g.photos) got.back().push_back(p.path);
        }
        EXPECT_EQ(got, c.groups);
      }
}

TEST(ClusterAll, SameGroupsWithOneAndEightThreads) {
  std::mt19937_64 rng(7);
  Fixture f;
  std::uint64_t base[3] = {rng(), rng(), rng()};
  for (int i = 0; i < 600; ++i) {
    std::uint64_t d = base[rng() % 3];
    for (int k = rng() % 12; k > 0; --k) d ^= 1ull << (rng() % 64);
    f.add(i % 7 == 0 ? rng() : d, rng() % 2 ? 0 : rng(), rng() % 5 == 0 ? 250 : 100);
  }
  for (float t : {0.85f, 0.9f, 0.805f}) {
    SCOPED_TRACE(t);
    std::vector<std::vector<std::string>> one, eight;
    tbb::task_arena(1).execute([&] { one = f.groups(t); });
    tbb::task_arena(8).execute([&] { eight = f.groups(t); });
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, eight);
  }
}

}  // namespace
}  // namespace zeph_core::compare
