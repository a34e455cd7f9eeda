#include <random>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "compare/group.h"
#include "compare/stream.h"
#include "testing/log_capture.h"

namespace zeph_core::compare {
namespace {

using hash::PhotoHashes;
using model::PhotoFile;

cache::AvgColors grey(std::uint8_t v) {
  cache::AvgColors c;
  c.v.fill(v);
  return c;
}

struct Fixture {
  std::vector<PhotoFile> photos;
  std::vector<std::optional<PhotoHashes>> hashes;
  void add(std::uint64_t dhash, std::uint64_t phash = 0, std::uint8_t colour = 100,
           bool fails = false) {
    PhotoFile p;
    p.path = "/p" + std::to_string(photos.size());
    p.size = 100 + photos.size();  // tiny: no size filter on this road
    photos.push_back(p);
    hashes.push_back(fails ? std::nullopt
                           : std::optional(PhotoHashes{0, dhash, phash, grey(colour)}));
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

TEST(ClusterAll, PathChoiceAndPhashAsymmetryOnEqualDhash) {
  // Equal dHash, pHash 60 apart: the band path (0.805 -> 12) unites them, the all-pairs path
  // (0.80 -> 13) applies the full pair test and does not.
  Fixture f;
  f.add(0xABCD, 0);
  f.add(0xABCD, (1ull << 60) - 1);
  EXPECT_EQ(f.groups(0.805f).size(), 1u);
  EXPECT_TRUE(f.groups(0.80f).empty());
}

TEST(ClusterAll, BandPathMissesThreeBitsInEveryBand) {
  Fixture f;
  f.add(0);
  f.add(0x0007'0007'0007'0007ull);  // distance 12, three bits per band
  EXPECT_TRUE(f.groups(0.805f).empty());
  EXPECT_EQ(f.groups(0.80f).size(), 1u);
}

TEST(ClusterAll, FailedPhotoIsLeftOutAndLogged) {
  zeph_testing::LogCapture logs;
  std::vector<model::PhaseTiming> prof;
  Fixture f;
  f.add(0x1, 0, 100, true);
  f.add(0x1);
  f.add(0x3);
  EXPECT_EQ(f.groups(0.85f, &prof), (std::vector<std::vector<std::string>>{{"/p1", "/p2"}}));
  ASSERT_FALSE(prof.empty());
  EXPECT_EQ(prof[0].name, "group.sort_union");
  EXPECT_TRUE(
      logs.contains("similarity threshold 0.85 -> max hamming distance 10 (dHash decoded 2 in "));
}

TEST(ClusterAll, CancelAfterHashingEndsAsCancelled) {
  Fixture f;
  f.add(0x1);
  f.add(0x1);
  BulkOptions o;
  auto r = cluster_all(f.photos, o, nullptr, f.step(), [] { return true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "scan cancelled");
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
