#include "compare/stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "compare/group.h"
#include "testing/grouping_reference.h"
#include "testing/log_capture.h"
#include "testing/walk_order_probes.h"

namespace zeph_core::compare {
namespace {

using hash::PhotoHashes;
using model::PhotoFile;

cache::AvgColors grey(std::uint8_t v) {
  cache::AvgColors c;
  c.v.fill(v);
  return c;
}

// A dHash with as many set as clear bits: far from the few-bit hashes of flat pictures.
constexpr std::uint64_t kBase = 0x5A5A'A5A5'3C3C'C3C3ull;

PhotoFile photo(std::string path, std::uint64_t size = 50'000) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  return p;
}

TEST(MaxHammingDistance, Table) {
  const std::pair<float, std::uint32_t> cases[] = {
      {1.0f, 0},
      {0.99f, 1},
      {0.97f, 2},
      {0.95f, 3},
      {0.92f, 5},
      {0.90f, 6},
      {0.86f, 9},
      {0.85f, 10},
      {0.83f, 11},
      {0.82f, 12},
      {0.8203125f, 12},
      {0.8046875f, 13},
      {0.805f, 12},
      {0.80f, 13},
      {0.75f, 16},
      {0.5f, 32},
      {0.0f, 64},
      {-3.0f, 64},
      {1.5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 64},
  };
  for (auto [t, want] : cases) EXPECT_EQ(max_hamming_distance(t), want) << t;
}

TEST(ProbeMasks, AllValuesWithAtMostTwoBitsAscending) {
  EXPECT_EQ(kProbeMasks[0], 0);
  EXPECT_EQ(kProbeMasks[7], 8);
  EXPECT_EQ(kProbeMasks[136], 49152);
  for (std::size_t i = 1; i < kProbeMasks.size(); ++i)
    EXPECT_LT(kProbeMasks[i - 1], kProbeMasks[i]);
}

TEST(SizeFilter, SmallFilesAndThumbnailSizesAreLeftOut) {
  zeph_testing::LogCapture logs;
  auto p = photo("/a.jpg", 10239);
  EXPECT_FALSE(is_similarity_candidate(p));
  p.size = 10240;
  EXPECT_TRUE(is_similarity_candidate(p));
  p.size = 2'000'000;
  p.width = 5000;
  p.height = 150;
  EXPECT_FALSE(is_similarity_candidate(p));
  p.width.reset();
  p.height = 100;  // one side unknown: judged on size alone
  EXPECT_TRUE(is_similarity_candidate(p));
  EXPECT_EQ(
      logs.messages(log::Level::Trace),
      (std::vector<std::string>{"pipeline.stage2: skip /a.jpg (10239 bytes < 10240B, 視作縮略圖)",
                                "pipeline.stage2: skip /a.jpg (5000x150 < 200px, 縮略圖級)"}));
}

TEST(StreamIndex, EqualDhashJoinsOnColourOnly) {
  auto s = new_stream_state(0.85f);
  for (int i = 0; i < 4; ++i) s.photos.push_back(photo(fmt::format("/{}.jpg", i)));
  const std::uint64_t d = 0x0123456789ABCDEFull;
  // Equal dHash, pHash 60 bits apart: joined (no pHash test on equal dHash).
  insert_stream_photo(s, 0, {0, d, 0, grey(100)});
  insert_stream_photo(s, 1, {1, d, ~0ull >> 4, grey(100)});
  EXPECT_EQ(find_root(s.parents, 1), 0u);
}

// A grey copy shares its colour original's dHash, and the colour tests veto the pair: the
// photo met first for that dHash must not stand for the other one.
TEST(StreamIndex, AVetoedPhotoDoesNotHideTheOthersOfItsDhash) {
  const std::uint64_t d = 0x0123456789ABCDEFull;
  struct Case {
    const char* name;
    std::uint64_t third;  // dHash of the photo that arrives last
    bool batch;           // all three in one batch (probed in parallel) or one by one
  };
  const Case cases[] = {
      {"equal dHash, one by one", d, false},
      {"equal dHash, one batch", d, true},
      {"near dHash, one by one", d ^ 0b111, false},
      {"near dHash, one batch", d ^ 0b111, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = new_stream_state(0.85f);
    for (int i = 0; i < 3; ++i) t.photos.push_back(photo(fmt::format("/{}.jpg", i)));
    const std::vector<PhotoHashes> photos = {
        {0, d, 0, grey(0)},          // the grey copy, met first
        {1, d, 0, grey(200)},        // its colour original: vetoed against 0
        {2, c.third, 0, grey(200)},  // the original's lossless copy
    };
    if (c.batch) {
      insert_stream_batch(t, 0, photos);
    } else {
      for (std::uint64_t i = 0; i < 3; ++i) insert_stream_photo(t, i, photos[i]);
    }
    EXPECT_EQ(find_root(t.parents, 0), 0u);  // the grey copy stays apart
    EXPECT_NE(find_root(t.parents, 1), 0u);
    EXPECT_EQ(find_root(t.parents, 2), find_root(t.parents, 1));  // the copy joins the original
  }
}

// Grids of mean grey: a left-to-right ramp, the same with a bright block (another picture),
// and the ramp made brighter (a copy of it).
cache::PictureSignature ramp(int lift = 0, bool block = false) {
  cache::PictureSignature g;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int v = 40 + 10 * x + lift;
      if (block && x >= 8 && y < 8) v = 250;
      g.v[y * 16 + x] = static_cast<std::uint8_t>(std::min(v, 255));
    }
  return g;
}

// Flat pictures (a dHash with few set or few clear bits) take part in the index, and join
// only where both picture signatures are known and close; detailed ones need none.
TEST(StreamIndex, FlatPicturesJoinOnlyBesideCloseSignatures) {
  const std::uint64_t informative = 0x0123456789ABCDEFull;
  using Grid = std::optional<cache::PictureSignature>;
  struct Case {
    std::uint64_t dhash;
    Grid first, second;
    bool joined;
  };
  const Case cases[] = {
      {0, ramp(), ramp(30), true},                             // a brighter copy
      {0, ramp(), ramp(0, true), false},                       // another picture
      {0, ramp(), std::nullopt, false},                        // nothing to tell them apart by
      {0x7FFF, ramp(), ramp(), true},                          // 15 set bits
      {~std::uint64_t{0x7FFF}, ramp(), ramp(0, true), false},  // 15 clear bits
      {0xFFFF, std::nullopt, std::nullopt, true},              // 16 set bits: no longer flat
      {informative, ramp(), ramp(0, true), true},  // detailed: the signatures do not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x}", c.dhash));
    EXPECT_EQ(low_information_dhash(c.dhash), c.dhash != 0xFFFF && c.dhash != informative);
    for (const bool batch : {false, true}) {
      auto s = new_stream_state(0.85f);
      s.photos = {photo("/a.jpg"), photo("/b.jpg")};
      const std::vector<PhotoHashes> hashes = {{0, c.dhash, 0, grey(100), c.first},
                                               {1, c.dhash ^ 0x10000, 0, grey(100), c.second}};
      if (batch) {
        insert_stream_batch(s, 0, hashes);
      } else {
        insert_stream_photo(s, 0, hashes[0]);
        insert_stream_photo(s, 1, hashes[1]);
      }
      EXPECT_EQ(s.hashes.size(), 2u);
      EXPECT_EQ(find_root(s.parents, 1) == find_root(s.parents, 0), c.joined);
      EXPECT_EQ(build_partial_groups(s).size(), c.joined ? 1u : 0u);
    }
  }
}

// Look-alikes that chain (a-b and b-c within the verified limits, a-c not) are no group of
// three: the live groups are made around their largest photo.
TEST(StreamIndex, LiveGroupsAreVerifiedAgainstTheirLargestPhoto) {
  auto s = new_stream_state(0.85f);
  s.photos = {photo("/a.jpg", 30'000), photo("/b.jpg", 20'000), photo("/c.jpg", 10'000),
              photo("/d.jpg", 15'000)};
  const std::uint64_t p0 = 0, p1 = 0xFFFF, p2 = 0xFFFF'FFFF;  // pHash: 16 apart, then 32
  insert_stream_photo(s, 0, {0, kBase, p0, grey(100)});
  insert_stream_photo(s, 1, {1, kBase ^ 0x3, p1, grey(100)});
  insert_stream_photo(s, 2, {2, kBase ^ 0xF, p2, grey(100)});
  insert_stream_photo(s, 3, {3, kBase ^ 0x7, p2, grey(100)});
  EXPECT_EQ(find_root(s.parents, 2), find_root(s.parents, 0));  // proposed together
  const auto live = build_partial_groups(s);
  std::vector<std::vector<std::string>> got;
  for (const auto& g : live) {
    got.emplace_back();
    for (const auto& p : g.photos) got.back().push_back(p.path);
  }
  EXPECT_EQ(got,
            (std::vector<std::vector<std::string>>{{"/a.jpg", "/b.jpg"}, {"/d.jpg", "/c.jpg"}}));
}

std::vector<std::vector<std::string>> paths_of(const std::vector<model::SimilarityGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& p : g.photos) out.back().push_back(p.path);
  }
  return out;
}

// The probes' pictures are what they say: L and A too far apart to be proposed, B close
// enough to A to be verified on its signature alone, and proposed beside L.
TEST(WalkOrderProbes, SignatureDistances) {
  EXPECT_NEAR(
      hash::signature_distance(zeph_testing::checked_ramp(0), zeph_testing::checked_ramp(5)), 0.108,
      0.001);
  EXPECT_NEAR(
      hash::signature_distance(zeph_testing::checked_ramp(21), zeph_testing::checked_ramp(0)),
      0.424, 0.001);
  EXPECT_NEAR(
      hash::signature_distance(zeph_testing::checked_ramp(21), zeph_testing::checked_ramp(5)),
      0.318, 0.001);
}

// Every order of the walk gives the same live and final groups, photo by photo or in one batch:
// a photo that passes against two stored photos of one dHash that veto each other joins both.
TEST(StreamIndex, GroupsDoNotDependOnTheWalkOrder) {
  for (const auto& c : zeph_testing::walk_order_cases())
    for (const auto& order : zeph_testing::all_orders_of_three())
      for (const bool batch : {false, true}) {
        SCOPED_TRACE(fmt::format("{}; order {} {} {}; {}", c.name, c.photos[order[0]].path,
                                 c.photos[order[1]].path, c.photos[order[2]].path,
                                 batch ? "one batch" : "one by one"));
        auto s = new_stream_state(0.85f);
        std::vector<PhotoHashes> hashes;
        for (std::uint64_t i = 0; i < 3; ++i) {
          const auto& p = c.photos[order[i]];
          s.photos.push_back(photo(p.path, p.size));
          hashes.push_back(p.hashes);
          hashes.back().index = i;
        }
        if (batch)
          insert_stream_batch(s, 0, hashes);
        else
          for (std::uint64_t i = 0; i < 3; ++i) insert_stream_photo(s, i, hashes[i]);
        EXPECT_EQ(paths_of(build_partial_groups(s)), c.groups) << "live";
        UnionInput in{s.photos, s.hashes, &s.phashes, &s.parents, kPickBySize, 0};
        in.colours = &s.colors;
        in.signatures = &s.signatures;
        in.max_distance = s.max_distance;
        EXPECT_EQ(paths_of(groups_from_union(in)), c.groups) << "final";
      }
}

// A large live group keeps the lists it was verified into until it is verified again: the
// photos that joined since (proposed by their dHash, their pHash 64 bits away) are not shown
// as members of it.
TEST(StreamIndex, LiveGroupsNeverListUnverifiedMembers) {
  auto s = new_stream_state(0.85f);
  std::vector<PhotoHashes> copies, strangers;
  for (std::uint64_t i = 0; i < 4100; ++i) {
    s.photos.push_back(photo(fmt::format("/copy{}.jpg", i), 50'000 + i));
    copies.push_back({i, kBase, 0, grey(100)});
  }
  insert_stream_batch(s, 0, copies);
  auto live = build_partial_groups(s);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].photos.size(), 4100u);
  for (std::uint64_t i = 0; i < 500; ++i) {
    s.photos.push_back(photo(fmt::format("/stranger{}.jpg", i), 10'000 + i));
    strangers.push_back({i, kBase, ~0ull, grey(100)});
  }
  insert_stream_batch(s, 4100, strangers);
  EXPECT_EQ(find_root(s.parents, 4100), find_root(s.parents, 0));  // proposed together
  live = build_partial_groups(s);
  for (const auto& g : live)
    for (const auto& p : g.photos)
      EXPECT_EQ(p.path.starts_with("/stranger"), g.photos[0].path.starts_with("/stranger"))
          << p.path << " listed with " << g.photos[0].path;
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live[0].photos.size(), 4100u);
}

// A member that joins a live root is verified against the root's kept photo and shown at
// once, whatever the root's size; a larger one has a short list made again around it.
TEST(StreamIndex, LiveGroupsShowEveryBatchesVerifiedMembers) {
  auto s = new_stream_state(0.85f);
  std::vector<PhotoHashes> batch;
  auto add = [&](std::uint64_t n, std::uint64_t size, std::uint64_t phash) {
    batch.clear();
    const std::uint64_t offset = s.photos.size();
    for (std::uint64_t i = 0; i < n; ++i) {
      s.photos.push_back(photo(fmt::format("/{}.jpg", offset + i), size + i));
      batch.push_back({i, kBase, phash, grey(100)});
    }
    insert_stream_batch(s, offset, batch);
    return build_partial_groups(s);
  };
  struct Case {
    std::uint64_t n, size, phash;
    std::vector<std::size_t> want;  // member counts of the live groups
  };
  const Case cases[] = {
      {4100, 50'000, 0, {4100}},
      {100, 20'000, 0, {4200}},         // copies, smaller than the kept photo
      {100, 21'000, 0, {4300}},         // and again
      {10, 30'000, ~0ull, {4300, 10}},  // strangers, grouped among themselves
      {1, 90'000, ~0ull, {4300, 11}},   // a larger stranger: their list is made around it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} photos of {} bytes", c.n, c.size));
    const auto live = add(c.n, c.size, c.phash);
    std::vector<std::size_t> got;
    for (const auto& g : live) got.push_back(g.photos.size());
    EXPECT_EQ(got, c.want);
  }
  const auto live = add(0, 0, 0);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[1].photos.front().size, 90'000u);
}

// A root that moves under another keeps its lists and the members waiting to be placed:
// the copy of Y that joined Y's root just before the bridge is listed with Y.
TEST(StreamIndex, LiveListsAndWaitingMembersMoveWithTheRoot) {
  auto s = new_stream_state(0.85f);
  const std::uint64_t y = kBase ^ 0xFF;  // proposed beside kBase, but pHashes veto
  std::vector<PhotoHashes> first;
  for (std::uint64_t i = 0; i < 6; ++i) {
    s.photos.push_back(photo(fmt::format("/{}{}.jpg", i < 3 ? 'x' : 'y', i), 60'000 + i));
    first.push_back({i, i < 3 ? kBase : y, i < 3 ? 0 : ~0ull, grey(100)});
  }
  insert_stream_batch(s, 0, first);
  ASSERT_EQ(build_partial_groups(s).size(), 2u);
  ASSERT_NE(find_root(s.parents, 0), find_root(s.parents, 3));
  s.photos.push_back(photo("/y6.jpg", 70'000));
  s.photos.push_back(photo("/bridge.jpg", 50'000));
  const std::vector<PhotoHashes> second = {{0, y, ~0ull, grey(100)},
                                           {1, kBase ^ 0xF, 0xFFFF'FFFFull, grey(100)}};
  insert_stream_batch(s, 6, second);
  ASSERT_EQ(find_root(s.parents, 0), find_root(s.parents, 3));  // the bridge joined both
  EXPECT_EQ(paths_of(build_partial_groups(s)),
            (std::vector<std::vector<std::string>>{{"/y6.jpg", "/y5.jpg", "/y4.jpg", "/y3.jpg"},
                                                   {"/x2.jpg", "/x1.jpg", "/x0.jpg"}}));
}

TEST(StreamIndex, PartialGroupsTopTwentyByReclaimable) {
  auto s = new_stream_state(0.85f);
  std::uint64_t photo_index = 0;
  for (int g = 0; g < 25; ++g)
    for (int k = 0; k < 2; ++k) {
      s.photos.push_back(photo(fmt::format("/{}_{}.jpg", g, k), 20'000 + (g % 5) * 1000 + k));
      insert_stream_photo(s, photo_index,
                          {0, kBase ^ std::uint64_t(g) * 0x0707'0707'0707'0707ull, 0, grey(50)});
      ++photo_index;
    }
  auto groups = build_partial_groups(s);
  ASSERT_EQ(groups.size(), 20u);
  for (std::size_t i = 1; i < groups.size(); ++i)
    EXPECT_GE(groups[i - 1].reclaimable_bytes, groups[i].reclaimable_bytes);
  EXPECT_EQ(groups[0].algo, "dhash");
  // Reclaimable: all but the member hashed first, although the larger member is listed first.
  EXPECT_EQ(groups[0].reclaimable_bytes, 24'001u);
  EXPECT_EQ(groups[0].photos[0].size, 24'001u);
}

TEST(StreamIndex, BatchFiltersHashesInOrderAndReportsProgress) {
  auto s = new_stream_state(0.85f);
  std::vector<PhotoFile> batch = {photo("/tiny.jpg", 100), photo("/a.jpg"), photo("/b.jpg"),
                                  photo("/fail.jpg")};
  std::vector<std::string> progress;
  ProgressFn fn = [&](std::string_view st, std::uint64_t d, std::uint64_t t, std::uint64_t) {
    progress.push_back(fmt::format("{} {} {}", st, d, t));
  };
  auto step = [](std::uint64_t i, const PhotoFile& p) -> std::optional<PhotoHashes> {
    if (p.path == "/fail.jpg") return std::nullopt;
    return PhotoHashes{i, 0xFFFF, 0, grey(10)};
  };
  EXPECT_EQ(push_stream_batch(s, {photo("/x", 5)}, std::nullopt, &fn, step), 0u);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(push_stream_batch(s, batch, std::nullopt, &fn, step), 2u);
  ASSERT_EQ(s.photos.size(), 3u);
  EXPECT_EQ(s.hashes, (std::vector<HashEntry>{{0, 0xFFFF}, {1, 0xFFFF}}));
  EXPECT_EQ(progress, std::vector<std::string>{"hash 3 3"});
  EXPECT_EQ(find_root(s.parents, 1), 0u);
}

TEST(StreamIndex, StateBytesCountTheTablesInUseAndWhatEachPhotoHolds) {
  auto s = new_stream_state(0.85f);
  EXPECT_EQ(stream_state_bytes(s), 0u);
  // Once a photo is listed, the band tables' heads are in use: four bands of 65,536 values.
  std::mt19937_64 rng(7);
  for (std::uint64_t i = 0; i < 10; ++i) {
    s.photos.push_back(photo(fmt::format("/{}.jpg", i)));
    const std::uint64_t d = rng();
    insert_stream_photo(s, i, {i, d, d, grey(10)});
  }
  const auto few = stream_state_bytes(s);
  EXPECT_GE(few, 4u * 65536 * 4);
  // Each photo's path and hashes are counted as they are held, not by a guess per photo.
  const std::string long_name(1000, 'p');
  constexpr std::uint64_t kPhotos = 3000;
  for (std::uint64_t i = 10; i < kPhotos; ++i) {
    s.photos.push_back(photo(fmt::format("/{}/{}.jpg", long_name, i)));
    const std::uint64_t d = rng();
    insert_stream_photo(s, i, {i, d, d, grey(10)});
  }
  const auto held = stream_state_bytes(s) - few;
  EXPECT_GE(held, (kPhotos - 10) * (1000 + sizeof(PhotoFile) + sizeof(HashEntry)));
  EXPECT_LT(held, kPhotos * 4000);
}

// --- the fast index against the plain reference ---

TEST(StreamIndex, OrphanEntriesAreFilteredUntilTheirPhotoArrives) {
  zeph_testing::LogCapture logs;
  auto s = new_stream_state(0.85f);
  s.photos = {photo("/a", 30'000), photo("/b", 20'000)};
  insert_stream_photo(s, 0, {0, kBase, 0, grey(100)});
  insert_stream_photo(s, 1, {1, kBase, 0, grey(100)});
  insert_stream_photo(s, 2, {2, kBase, 0, grey(100)});  // photo 2 is not in the list yet
  auto live = build_partial_groups(s);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].photos.size(), 2u);
  EXPECT_EQ(live[0].reclaimable_bytes, 20'000u);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            (std::vector<std::string>{
                "build_partial_groups: filtered 1 orphan photo indices (photos len 2)"}));

  s.photos.push_back(photo("/c", 40'000));
  live = build_partial_groups(s);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].reclaimable_bytes, 60'000u);  // all but the first member's 30,000
  EXPECT_EQ(live[0].photos.front().path, "/c");   // largest first
  EXPECT_EQ(logs.messages(log::Level::Warn).size(), 1u);
}

// Each photo is handed on once, as it comes to share its component with another: both photos
// of a first pair, then each photo that joins, and a photo not yet in the list once its photo
// arrives and is counted.
TEST(StreamIndex, PhotosAreHandedOnOnceAsTheyAreGrouped) {
  auto s = new_stream_state(0.85f);
  for (int i = 0; i < 5; ++i) s.photos.push_back(photo(fmt::format("/{}.jpg", i)));
  const std::uint64_t other = ~kBase;
  const auto grouped = [&] {
    auto got = take_newly_grouped(s);
    std::sort(got.begin(), got.end());
    return got;
  };
  insert_stream_photo(s, 0, {0, kBase, 0, grey(100)});
  insert_stream_photo(s, 1, {1, other, 0, grey(100)});
  EXPECT_EQ(grouped(), std::vector<std::size_t>{});
  insert_stream_photo(s, 2, {2, kBase, 0, grey(100)});
  EXPECT_EQ(grouped(), (std::vector<std::size_t>{0, 2}));
  insert_stream_photo(s, 3, {3, kBase, 0, grey(100)});
  insert_stream_photo(s, 4, {4, other, 0, grey(100)});
  EXPECT_EQ(grouped(), (std::vector<std::size_t>{1, 3, 4}));
  insert_stream_photo(s, 5, {5, other, 0, grey(100)});  // photo 5 is not in the list yet
  EXPECT_EQ(grouped(), std::vector<std::size_t>{});
  s.photos.push_back(photo("/5.jpg"));
  (void)build_partial_groups(s);
  EXPECT_EQ(grouped(), std::vector<std::size_t>{5});
  EXPECT_EQ(grouped(), std::vector<std::size_t>{});
}

struct RandomSet {
  std::vector<PhotoFile> photos;
  std::vector<PhotoHashes> hashes;
  float threshold;
};

// Colours that pass or fail the colour tests against each other, and not transitively: grey
// 100 passes 130, 130 passes 160, 100 fails 160; a red picture fails the greys; one with a
// single brighter quadrant fails only on that quadrant.
cache::AvgColors random_colours(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0:
    case 1:
      return grey(100);
    case 2:
      return grey(130);
    case 3:
      return grey(160);
    case 4: {
      cache::AvgColors c;
      for (std::size_t k = 0; k < 15; ++k) c.v[k] = k % 3 == 0 ? 220 : 40;
      return c;
    }
    default: {
      auto c = grey(100);
      for (std::size_t k = 3; k < 6; ++k) c.v[k] = 140;  // quadrant 1 differs by 120
      return c;
    }
  }
}

RandomSet make_set(std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  RandomSet set;
  const float thresholds[] = {0.85f, 0.9f, 0.8203125f, 0.82f, 0.80f, 0.75f, 1.0f};
  set.threshold = thresholds[rng() % std::size(thresholds)];
  // uniform, skewed, crafted, and few dHashes shared by photos of differing colours
  const int kind = static_cast<int>(seed % 4);
  const std::size_t n = 20 + rng() % 80;
  std::vector<std::uint64_t> bases;
  for (int i = 0; i < 6; ++i) bases.push_back(rng());
  auto flip = [&](std::uint64_t v, int bits) {
    for (int i = 0; i < bits; ++i) v ^= 1ull << (rng() % 64);
    return v;
  };
  for (std::size_t i = 0; i < n; ++i) {
    PhotoFile p = photo(fmt::format("/p{}.jpg", i), 10'240 + rng() % 8 * 1000);
    if (rng() % 3 == 0)
      p.captured_at = fmt::format("2024:05:0{} 1{}:00:00", 1 + rng() % 3, rng() % 10);
    std::uint64_t d;
    if (kind == 0) {
      d = rng();
    } else if (kind == 1) {
      d = flip(bases[rng() % bases.size()], static_cast<int>(rng() % 16));
      if (rng() % 5 == 0) d &= 0xFFFF'FFFF'0000'0000ull;  // low-texture bands
    } else if (kind == 2) {
      const auto b = bases[rng() % 2];
      switch (rng() % 4) {
        case 0: {  // 11 bits inside one band
          std::uint64_t v = b;
          for (int k = 0; k < 11; ++k) v ^= 1ull << (16 * (rng() % 4 == 0) + rng() % 16);
          d = v;
          break;
        }
        case 1: {  // three bits in every band
          std::uint64_t v = b;
          for (unsigned band = 0; band < 4; ++band)
            for (int k = 0; k < 3; ++k) v ^= 1ull << (16 * band + rng() % 16);
          d = v;
          break;
        }
        case 2:
          d = b;
          break;
        default:
          d = flip(b, static_cast<int>(rng() % 20));
      }
    } else {
      d = bases[rng() % 3];
      if (rng() % 3 == 0) d = flip(d, 1 + static_cast<int>(rng() % 4));
    }
    // A flat picture: few set bits, or few clear ones.
    if (rng() % 8 == 0) {
      d = 0;
      for (int k = static_cast<int>(rng() % 17); k > 0; --k) d |= 1ull << (rng() % 64);
      if (rng() % 2) d = ~d;
    }
    const std::uint64_t ph = rng() % 2 ? rng() : (bases[0] ^ (rng() & 0xFFFF));
    const auto colour = kind == 3 || rng() % 4 == 0 ? random_colours(rng) : grey(100);
    // Picture signatures: none, or one of a few that are close (a ramp and its brighter
    // copy) or far from each other.
    std::optional<cache::PictureSignature> grid;
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        grid = ramp();
        break;
      case 2:
        grid = ramp(40);
        break;
      default:
        grid = ramp(0, true);
    }
    set.photos.push_back(p);
    set.hashes.push_back({i, d, ph, colour, grid});
  }
  return set;
}

std::vector<std::string> describe(const std::vector<model::SimilarityGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    std::string s = fmt::format("{} {} {}:", g.reclaimable_bytes, g.auto_marked, g.algo);
    for (const auto& p : g.photos) s += " " + p.path;
    out.push_back(s);
  }
  return out;
}

// The live groups: the top 20 of the reference's groups by reclaimable bytes. Groups of
// equal bytes may come in another order, so those at the cut are compared by count.
void expect_same_live_groups(const std::vector<model::SimilarityGroup>& live,
                             zeph_testing::ReferenceIndex& ref) {
  const auto want = ref.partial_entries();
  ASSERT_EQ(live.size(), std::min<std::size_t>(want.size(), 20));
  if (live.empty()) return;
  const auto cut = live.back().reclaimable_bytes;
  std::multiset<std::pair<std::uint64_t, std::set<std::string>>> got, expected;
  for (std::size_t k = 0; k < live.size(); ++k) {
    EXPECT_EQ(live[k].reclaimable_bytes, want[k].first) << "live group " << k;
    if (live[k].reclaimable_bytes == cut) continue;
    std::set<std::string> paths;
    for (const auto& p : live[k].photos) paths.insert(p.path);
    got.emplace(live[k].reclaimable_bytes, paths);
    paths.clear();
    for (const auto m : want[k].second) paths.insert(ref.photos[m].path);
    expected.emplace(want[k].first, paths);
  }
  EXPECT_EQ(got, expected);
}

// 200 seeded sets in four chunks, so each test stays short under the sanitizers.
class FastIndexMatchesReference : public ::testing::TestWithParam<std::uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Seeds, FastIndexMatchesReference, ::testing::Values(1u, 51u, 101u, 151u));

TEST_P(FastIndexMatchesReference, OnRandomSets) {
  for (std::uint32_t seed = GetParam(); seed < GetParam() + 50; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const auto set = make_set(seed);
    auto fast = new_stream_state(set.threshold);
    zeph_testing::ReferenceIndex ref(set.threshold);
    // Odd seeds insert whole chunks at once (probed in parallel), even seeds photo by photo.
    const bool by_batch = seed % 2 == 1;
    for (std::size_t start = 0; start < set.photos.size(); start += 40) {
      const std::size_t end = std::min(set.photos.size(), start + 40);
      std::vector<hash::PhotoHashes> chunk;
      for (std::size_t i = start; i < end; ++i) {
        fast.photos.push_back(set.photos[i]);
        ref.photos.push_back(set.photos[i]);
        if (set.hashes[i].dhash % 17 == 3) continue;  // a hashing failure
        if (by_batch)
          chunk.push_back(set.hashes[i]);
        else
          insert_stream_photo(fast, i, set.hashes[i]);
        ref.insert(i, set.hashes[i]);
      }
      if (by_batch) insert_stream_batch(fast, 0, chunk);
      expect_same_live_groups(build_partial_groups(fast), ref);
    }
    ASSERT_EQ(fast.hashes, ref.hashes);
    ASSERT_TRUE(ref.components.same_partition(
        [&](std::uint64_t k) { return find_root(fast.parents, k); }, fast.hashes.size()));

    PhashMap ref_phash(ref.photos.size());
    for (const auto& [p, v] : ref.known.phash) ref_phash[p] = v;
    ColourMap ref_colours(ref.photos.size());
    for (const auto& [p, v] : ref.known.colours) ref_colours[p] = v;
    SignatureMap ref_signatures;
    for (const auto& [p, v] : ref.known.signature) ref_signatures.set(p, v);
    for (std::uint8_t mode : {kPickBySize, kPickByIndex}) {
      UnionInput a{fast.photos, fast.hashes, &fast.phashes, &fast.parents, mode, 3};
      UnionInput b{ref.photos, ref.hashes, &ref_phash, &ref.components.parent, mode, 3};
      a.colours = &fast.colors;
      b.colours = &ref_colours;
      a.signatures = &fast.signatures;
      b.signatures = &ref_signatures;
      a.max_distance = b.max_distance = fast.max_distance;
      auto got = describe(groups_from_union(a)), want = describe(groups_from_union(b));
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
    // The final groups are the lists the rules, read literally, make of each bucket.
    std::multiset<std::vector<std::uint64_t>> final_lists, literal_lists;
    UnionInput in{fast.photos, fast.hashes, &fast.phashes, &fast.parents, kPickByIndex, 0};
    in.colours = &fast.colors;
    in.signatures = &fast.signatures;
    in.max_distance = fast.max_distance;
    for (const auto& g : groups_from_union(in)) {
      std::vector<std::uint64_t> members;
      for (const auto& p : g.photos) members.push_back(std::stoull(p.path.substr(2)));
      final_lists.insert(members);
    }
    const auto known = ref.known_hashes();
    for (const auto& [r, m] : ref.buckets())
      for (auto list : zeph_testing::reference_final_lists(m, known, ref.photos)) {
        std::sort(list.begin(), list.end());
        literal_lists.insert(list);
      }
    EXPECT_EQ(final_lists, literal_lists);
  }
}

// Photos whose dHashes leave one band blank (flat or cut pictures) crowd a single bucket of
// that band; past a few thousand it is indexed on its own. The components stay the pair
// test's, every pair tested, photo by photo and in batches probed together: pairs within the
// distance, pairs beyond it whose pHashes meet, equal dHashes of other pHashes and colours
// (listed members, some arriving in the batch that meets them), and flat pictures.
TEST(StreamIndex, ACrowdedBandBucketKeepsThePairTestsComponents) {
  // 0.83 allows the distance of 11, the largest the bucket tables serve.
  for (const auto& [threshold, by_batch] : {std::pair{0.85f, true}, std::pair{0.83f, false}}) {
    const std::uint32_t seed = by_batch ? 7u : 8u;
    SCOPED_TRACE(fmt::format("threshold {} seed {}", threshold, seed));
    std::mt19937_64 rng(seed);
    auto flip = [&](std::uint64_t v, int bits, unsigned lowest_bit) {
      for (int i = 0; i < bits; ++i) v ^= 1ull << (lowest_bit + rng() % (64 - lowest_bit));
      return v;
    };
    std::vector<std::uint64_t> dbase, pbase;
    for (int i = 0; i < 2500; ++i) {
      dbase.push_back(rng() & ~0xFFFFull);
      pbase.push_back(rng());
    }
    constexpr std::size_t kPhotos = 10'400;
    std::vector<PhotoHashes> hashes;
    for (std::size_t i = 0; i < kPhotos; ++i) {
      const auto b = rng() % dbase.size();
      std::uint64_t d = flip(dbase[b], static_cast<int>(rng() % 16), 16);
      std::uint64_t ph = rng() % 3 ? flip(pbase[b], static_cast<int>(rng() % 12), 0) : rng();
      auto colour = rng() % 6 == 0 ? random_colours(rng) : grey(100);
      std::optional<cache::PictureSignature> grid;
      // An earlier photo, half the time one of the last few.
      auto earlier = [&] {
        const std::size_t back = rng() % 2 ? 1 + rng() % std::min<std::size_t>(30, i) : i;
        return rng() % 2 && back < i ? i - back : rng() % i;
      };
      switch (rng() % 24) {
        case 0:  // a neighbour bucket of the crowded one
          d ^= 1ull << (rng() % 16);
          break;
        case 1:  // an earlier dHash again (often of the same batch), with a pHash of its own
        case 3:
          if (!hashes.empty()) d = hashes[earlier()].dhash;
          ph = rng();
          break;
        case 4:  // beyond the distance of an earlier photo, its pHash close
        case 5:
        case 6:
          if (!hashes.empty()) {
            const auto& near = hashes[earlier()];
            d = flip(near.dhash, 12 + static_cast<int>(rng() % 5), 16);
            ph = flip(near.phash, static_cast<int>(rng() % 4), 0);
            colour = near.colors;
          }
          break;
        case 2:  // a flat picture
          d = 0;
          for (int k = static_cast<int>(rng() % 15); k > 0; --k) d |= 1ull << (16 + rng() % 48);
          grid = rng() % 2 ? ramp() : ramp(40);
          break;
        default:
          break;
      }
      hashes.push_back({i, d, ph, colour, grid});
    }

    // The last batch brings a second photo of an early dHash, with a pHash of its own, then a
    // photo beyond that dHash's distance whose pHash meets the second photo's only.
    std::size_t early = 0;
    while (low_information_dhash(hashes[early].dhash)) ++early;
    auto& second = hashes[kPhotos - 300];
    second.dhash = hashes[early].dhash;
    second.phash = rng();
    second.colors = hashes[early].colors;
    auto& third = hashes[kPhotos - 299];
    third.dhash = second.dhash ^ 0x1FFF'0000'0000ull;
    third.phash = second.phash ^ 1;
    third.colors = second.colors;
    third.signature.reset();
    ASSERT_FALSE(low_information_dhash(third.dhash));

    auto fast = new_stream_state(threshold);
    for (std::size_t i = 0; i < kPhotos; ++i)
      fast.photos.push_back(photo(fmt::format("/p{}.jpg", i), 20'000 + rng() % 1000));
    for (std::size_t start = 0; start < kPhotos; start += 500) {
      const std::size_t end = std::min(kPhotos, start + 500);
      if (by_batch)
        insert_stream_batch(fast, 0, std::span(hashes).subspan(start, end - start));
      else
        for (std::size_t i = start; i < end; ++i) insert_stream_photo(fast, i, hashes[i]);
    }

    const VerifyData v = verify_data(fast);
    zeph_testing::ReferenceComponents pairs(kPhotos);
    const auto reach = reach_limit(fast.max_distance);
    for (std::uint64_t p = 0; p < kPhotos; ++p)
      for (std::uint64_t q = p + 1; q < kPhotos; ++q)
        if (hamming(hashes[p].dhash, hashes[q].dhash) <= reach && v.proposes(q, p))
          pairs.unite(p, q);
    ASSERT_TRUE(
        pairs.same_partition([&](std::uint64_t k) { return find_root(fast.parents, k); }, kPhotos));
  }
}

// Flat pictures of one scene: distinct dHashes a few bits apart, crowding the bucket of their
// blank band, whose photos join in one component; a probe that has joined it passes the run of
// its entries at once. Signatures of four pictures (X, M, Y, Z: M close to the others, which
// lie apart) make photos that join only through one entry of the run: a dHash of X's run
// arriving again with a photo of Y (leaving the run, which no longer answers for it), and, in
// a batch, with a photo of Z that a photo of M meets only there, after its probe has passed
// the run by.
TEST(StreamIndex, APassedRunOfFlatPicturesKeepsThePairTestsComponents) {
  auto grid = [](int block, int corner) {
    cache::PictureSignature g;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        g.v[y * 16 + x] = static_cast<std::uint8_t>(40 + 10 * x + (x < 8 && y < 8 ? block : 0) -
                                                    (x >= 8 && y >= 8 ? corner : 0));
    return g;
  };
  const auto X = grid(0, 0), M = grid(36, 0), Y = grid(72, 0), Z = grid(36, 30);
  for (const auto& [a, b, close] : {std::tuple{X, M, true},
                                    {M, Y, true},
                                    {M, Z, true},
                                    {X, Y, false},
                                    {X, Z, false},
                                    {Y, Z, false}})
    ASSERT_EQ(hash::signature_distance(a, b) <= kVerifiedSignatureMax, close);
  // 40 photos of X with two-bit dHashes in bands 1 to 3; then one of Y on the 6th one's dHash;
  // then one of Z on the 21st one's dHash and one of M on a dHash of its own.
  std::vector<PhotoHashes> hashes;
  for (std::uint64_t i = 0; i < 40; ++i) hashes.push_back({i, 3ull << (16 + i), 0, grey(100), X});
  hashes.push_back({40, hashes[5].dhash, 0, grey(100), Y});
  hashes.push_back({41, hashes[20].dhash, 0, grey(100), Z});
  hashes.push_back({42, 5ull << 60, 0, grey(100), M});
  for (const bool by_batch : {true, false}) {
    SCOPED_TRACE(by_batch ? "batches" : "photo by photo");
    auto s = new_stream_state(0.85f);
    for (std::size_t i = 0; i < hashes.size(); ++i)
      s.photos.push_back(photo(fmt::format("/p{}.jpg", i), 20'000 + i));
    for (const auto& [from, to] : {std::pair{0, 40}, {40, 41}, {41, 43}}) {
      if (by_batch)
        insert_stream_batch(s, 0, std::span(hashes).subspan(from, to - from));
      else
        for (int i = from; i < to; ++i) insert_stream_photo(s, i, hashes[i]);
      (void)build_partial_groups(s);
    }
    // M joins X's, Y's and Z's photos; those of Y and Z meet nothing else.
    for (const std::uint64_t k : {0, 40, 41})
      EXPECT_EQ(find_root(s.parents, k), find_root(s.parents, 42));
    const VerifyData v = verify_data(s);
    zeph_testing::ReferenceComponents pairs(hashes.size());
    for (std::uint64_t p = 0; p < hashes.size(); ++p)
      for (std::uint64_t q = p + 1; q < hashes.size(); ++q)
        if (v.proposes(q, p)) pairs.unite(p, q);
    EXPECT_TRUE(pairs.same_partition([&](std::uint64_t k) { return find_root(s.parents, k); },
                                     hashes.size()));
  }
}

}  // namespace
}  // namespace zeph_core::compare
