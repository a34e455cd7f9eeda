#include "quality/fidelity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <map>
#include <numeric>
#include <random>

#include "cache/key.h"
#include "cache/session.h"
#include "cache/store.h"
#include "quality/engines.h"
#include "quality/scoring.h"
#include "quality/select.h"
#include "testing/cache_fixture.h"
#include "testing/fake_analysis.h"
#include "testing/image_fixtures.h"
#include "testing/keep_order_reference.h"
#include "testing/oriented_photo.h"

namespace zeph_core::quality {
namespace {

using cache::PixelSize;
using model::PhotoFile;

TEST(Halvings, WholeHalvingsBetweenTheLargestAndTheValue) {
  struct Case {
    std::uint64_t largest, value;
    std::uint32_t want;
  };
  for (const Case c : {Case{8, 8, 0}, Case{15, 8, 0}, Case{16, 8, 1}, Case{7, 4, 0}, Case{8, 4, 1},
                       Case{33, 8, 2}, Case{0, 0, 0}, Case{5, 0, 64}, Case{UINT64_MAX, 1, 63},
                       Case{UINT64_MAX, UINT64_MAX / 2, 1}, Case{1920000, 480000, 2}})
    EXPECT_EQ(halvings(c.largest, c.value), c.want) << c.largest << " / " << c.value;
}

KeepFacts sized(std::uint32_t w, std::uint32_t h, std::string format = "jpeg") {
  KeepFacts f;
  f.pixels = {w, h, std::move(format)};
  return f;
}

TEST(PixelLevels, WithinThreePercentOfTheLevelsLargestIsOneLevel) {
  struct Case {
    const char* what;
    std::vector<KeepFacts> members;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {"a copy of fewer pixels by 3 % exactly stays; by more goes a level down",
       {sized(1000, 100), sized(970, 100), sized(969, 100)},
       {0, 0, 1}},
      {"a screenshot, a crop and a half-size copy: one level each, in order of pixels",
       {sized(400, 300), sized(1600, 1200), sized(1280, 800, "png"), sized(1440, 1080)},
       {3, 0, 2, 1}},
      {"levels step from the largest of the rest, not from the group's largest",
       {sized(1000, 100), sized(980, 100), sized(960, 100), sized(940, 100)},
       {0, 0, 1, 1}},
      {"formats and shapes do not matter, only the pixel count",
       {sized(1600, 1200, "png"), sized(1200, 1600, "heif")},
       {0, 0}},
      {"unknown sizes are on the best level and set no largest",
       {KeepFacts{}, sized(400, 300), KeepFacts{}, sized(200, 150)},
       {0, 0, 0, 1}},
      {"no known size", {KeepFacts{}, KeepFacts{}}, {0, 0}},
      {"huge counts do not overflow",
       {sized(UINT32_MAX, UINT32_MAX), sized(UINT32_MAX, UINT32_MAX - UINT32_MAX / 40),
        sized(UINT32_MAX, UINT32_MAX - UINT32_MAX / 30)},
       {0, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel_levels(c.members), c.want) << c.what;
}

TEST(OneCapture, CopiesOfOnePhotoButNotABurstsFrames) {
  const auto shot = [](std::optional<std::int64_t> captured, std::int64_t modified,
                       std::optional<std::string> sub = std::nullopt) {
    KeepFacts f = sized(1600, 1200);
    f.captured = captured;
    f.modified_secs = modified;
    f.sub_seconds = std::move(sub);
    return f;
  };
  KeepFacts unknown = shot(std::nullopt, 0);
  unknown.pixels = {};
  KeepFacts hashed_a = unknown, hashed_b = shot(100, 0);
  hashed_a.blake3 = hashed_b.blake3 = "same bytes";
  struct Case {
    const char* what;
    KeepFacts a, b;
    bool want;
  };
  const Case cases[] = {
      {"neither has a capture time (screenshots, scans)", shot({}, 0), shot({}, 0), true},
      {"only one has a capture time", shot(100, 0), shot({}, 500), false},
      {"different capture seconds", shot(100, 0), shot(101, 500), false},
      {"equal time and sub-seconds", shot(100, 0, "25"), shot(100, 0, "25"), true},
      {"equal second, different sub-seconds: a burst", shot(100, 0, "25"), shot(100, 900, "5"),
       false},
      {"sub-seconds on one only", shot(100, 0, "25"), shot(100, 900), false},
      {"no sub-seconds, written 11 s apart: a copy", shot(100, 0), shot(100, 11), true},
      {"no sub-seconds, written 10 s apart: maybe a burst", shot(100, 10), shot(100, 0), false},
      {"no sub-seconds, written together: a burst", shot(100, 5), shot(100, 5), false},
      {"an unknown picture size is nobody's copy", unknown, shot({}, 0), false},
      {"the same bytes are one capture whatever else", hashed_a, hashed_b, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_capture(c.a, c.b), c.want) << c.what;
    EXPECT_EQ(one_capture(c.b, c.a), c.want) << c.what << " (swapped)";
  }
}

TEST(KeepPlan, PixelsThenTheEarliestCopyThenTheStrategy) {
  // The strategy here prefers the higher key; every case gives the copies the higher keys.
  const auto member = [](std::uint32_t w, std::int64_t modified, std::optional<std::int64_t> shot,
                         std::uint64_t size = 1000, std::optional<std::string> sub = {}) {
    KeepFacts f = sized(w, w * 3 / 4);
    f.modified_secs = modified;
    f.captured = shot;
    f.size = size;
    f.sub_seconds = std::move(sub);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<KeepFacts> members;
    std::vector<double> keys;
    bool identical;
    std::vector<std::size_t> want;
    std::vector<bool> has_copy;
  };
  const Case cases[] = {
      {"an edited copy made a day later follows its original",
       {member(1600, 86400, 7), member(1600, 0, 7)},
       {9, 1},
       false,
       {1, 0},
       {true, true}},
      {"a crop of 80 % has fewer pixels: the strategy never sees it beside the original",
       {member(1280, 0, 7), member(1600, 86400, 7)},
       {9, 1},
       false,
       {1, 0},
       {false, false}},
      {"a burst's frames of different seconds: the strategy's order",
       {member(1600, 0, 7), member(1600, 2, 9)},
       {1, 9},
       false,
       {1, 0},
       {false, false}},
      {"frames of one second with different sub-seconds: the strategy's order",
       {member(1600, 0, 7, 1000, "1"), member(1600, 100, 7, 1000, "6")},
       {1, 9},
       false,
       {1, 0},
       {false, false}},
      {"equal modification times: the larger re-save of one size and format, then scan order",
       {member(1600, 5, {}, 400), member(1600, 5, {}, 1000), member(1600, 5, {}, 1000)},
       {9, 5, 1},
       false,
       {1, 2, 0},
       {true, true, true}},
      {"two frames of one second written together and a copy of them made later",
       {member(1600, 0, 7), member(1600, 1, 7), member(1600, 3600, 7)},
       {1, 5, 9},
       false,
       {1, 0, 2},
       {true, true, true}},
      {"byte copies: the older file whatever the scores",
       {member(1600, 50, 7), member(1600, 10, 7), member(400, 30, 7)},
       {9, 1, 5},
       true,
       {1, 2, 0},
       {true, true, true}},
      {"byte copies of one time: the strategy's order",
       {member(1600, 10, 7), member(1600, 10, 7)},
       {1, 9},
       true,
       {1, 0},
       {true, true}},
  };
  for (const Case& c : cases) {
    std::vector<KeepFacts> members = c.members;
    for (std::size_t i = 0; i < members.size(); ++i) members[i].scan_order = i;
    const KeepPlan plan(members, c.identical);
    const auto order = plan.order([&](std::size_t a, std::size_t b) {
      return c.keys[a] != c.keys[b] ? c.keys[a] > c.keys[b] : a < b;
    });
    EXPECT_EQ(order, c.want) << c.what;
    const auto lead = plan.may_lead();
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(plan.has_copy(i), c.has_copy[i]) << c.what << " " << i;
      if (i == c.want[0]) {
        EXPECT_TRUE(lead[i]) << c.what;
      }
    }
  }
}

zeph_testing::ReferenceMember as_reference(const KeepFacts& f) {
  return {f.size,     f.pixels.width, f.pixels.height, f.pixels.format, f.modified_secs,
          f.captured, f.sub_seconds,  f.blake3,        f.scan_order};
}

// Facts drawn from small sets, so sizes within the tolerance, equal times, shared capture
// seconds, sub-seconds and byte copies are common.
KeepFacts random_facts(std::mt19937& rng) {
  static const PixelSize dims[] = {{1600, 1200, "jpeg"}, {1600, 1200, "png"},  {1590, 1200, "jpeg"},
                                   {1580, 1180, "jpeg"}, {1570, 1170, "jpeg"}, {800, 600, "jpeg"},
                                   {1280, 800, "png"},   {4000, 3000, "heif"}, {}};
  static const std::uint64_t sizes[] = {0, 1, 999, 1000, 1999, 2000, 2001, 4000, 4001, 123457};
  static const std::int64_t times[] = {0, 0, 5, 11, 20, 86400};
  KeepFacts f;
  f.size = sizes[rng() % std::size(sizes)] + (rng() % 4 == 0 ? rng() % 100000 : 0);
  f.pixels = dims[rng() % std::size(dims)];
  f.modified_secs = times[rng() % std::size(times)];
  if (rng() % 3) f.captured = 1000 + std::int64_t(rng() % 2);
  if (rng() % 3 == 0) f.sub_seconds = rng() % 2 ? "5" : "25";
  if (rng() % 5 == 0) f.blake3 = rng() % 2 ? "a" : "b";
  return f;
}

TEST(KeepPlan, MatchesTheReferenceOnRandomGroups) {
  const unsigned seed = 3317;
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    const bool identical = round % 4 == 0;
    std::vector<KeepFacts> facts(1 + rng() % 8);
    std::vector<zeph_testing::ReferenceMember> ref;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      facts[i] = random_facts(rng);
      facts[i].scan_order = facts.size() - 1 - i;  // scan order is not list order
      ref.push_back(as_reference(facts[i]));
    }
    std::vector<double> keys(facts.size());
    for (double& k : keys) k = double(rng() % 3);
    const auto before = [&](std::size_t a, std::size_t b) {
      return keys[a] != keys[b] ? keys[a] > keys[b] : a < b;
    };
    SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
    const KeepPlan plan(facts, identical);
    const auto want = zeph_testing::reference_keep_order(ref, before, identical);
    ASSERT_EQ(plan.order(before), want);
    // The members that may lead are those the reference could take first under some order.
    const auto lead = plan.may_lead();
    const auto levels = identical ? std::vector<std::uint32_t>(facts.size(), 0)
                                  : zeph_testing::reference_levels(ref);
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const auto first_when_favoured = zeph_testing::reference_keep_order(
          ref,
          [&](std::size_t a, std::size_t b) {
            if ((a == i) != (b == i)) return a == i;
            return before(a, b);
          },
          identical)[0];
      ASSERT_EQ(lead[i], first_when_favoured == i) << i << [&] {
        std::string t;
        for (const auto& r : ref)
          t += fmt::format("\n{}x{} {} size {} mod {} cap {} sub {} b3 {} scan {}", r.width,
                           r.height, r.format, r.size, r.modified_secs, r.captured.value_or(-1),
                           r.sub_seconds.value_or("-"), r.blake3.value_or("-"), r.scan_order);
        return t;
      }();
      bool copy = false;
      for (std::size_t j = 0; j < facts.size(); ++j)
        if (j != i && (identical || (levels[j] == levels[i] &&
                                     zeph_testing::reference_one_capture(ref[i], ref[j]))))
          copy = true;
      ASSERT_EQ(plan.has_copy(i), copy) << i;
    }
  }
}

class Fidelity : public zeph_testing::CacheDirTest {
 protected:
  void SetUp() override {
    CacheDirTest::SetUp();
    zeph_testing::install_fake_analysis_decoder();
  }
  zeph_testing::TempDir files_;
};

TEST_F(Fidelity, PictureSizesAreReadFromTheHeaderOnceAndKept) {
  const auto jpeg =
      files_.write("a.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(40, 30)));
  const auto noise = files_.write("noise.jpg", std::string(100, 'x'));
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, jpeg), std::nullopt);
  EXPECT_EQ(cached_pixel_size(jpeg), (PixelSize{40, 30, "jpeg"}));
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, jpeg),
            cache::CacheValue(PixelSize{40, 30, "jpeg"}));
  // An unreadable header is remembered as unknown; a missing file is not remembered at all.
  EXPECT_EQ(cached_pixel_size(noise), PixelSize{});
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, noise), cache::CacheValue(PixelSize{}));
  EXPECT_EQ(cached_pixel_size(files_ / "missing.jpg"), PixelSize{});
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, files_ / "missing.jpg"), std::nullopt);
  // What the cache holds is what counts: the header is not read again.
  cache::cache_put(cache::CacheKind::PixelSize, jpeg, std::nullopt, PixelSize{4, 3, "jpeg"});
  EXPECT_EQ(cached_pixel_size(jpeg), (PixelSize{4, 3, "jpeg"}));
}

// A size stored before sizes were given as seen still holds for a photo that needs no turning;
// a photo its tag turns a quarter is read anew, its sides exchanged.
TEST_F(Fidelity, SizesFromBeforeTheTurnHoldOnlyForPhotosThatNeedNone) {
  const auto seen = zeph_testing::gradient(30, 40);
  const auto plain = files_.write("plain.jpg", zeph_testing::encode_jpeg(seen));
  const auto turned =
      files_.write("turned.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate90));
  for (const auto& p : {plain, turned})
    cache::write_cache_row_direct(cache::CacheKind::PixelSize,
                                  cache::cache_key("file", p, cache::UNTURNED_PIXEL_SIZE_VERSION),
                                  std::nullopt, PixelSize{4, 3, "jpeg"});
  EXPECT_EQ(cached_pixel_size(plain), (PixelSize{4, 3, "jpeg"}));  // taken over, not read
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, plain),
            cache::CacheValue(PixelSize{4, 3, "jpeg"}));
  EXPECT_EQ(cached_pixel_size(turned), (PixelSize{30, 40, "jpeg"}));
}

// One random group: photo records (scores, dHashes and picture sizes placed in the cache) and
// what the reference needs to know of them.
struct RandomGroup {
  std::vector<PhotoFile> photos;
  std::vector<zeph_testing::ReferenceMember> members;
  std::vector<std::optional<double>> scores;  // QualityAI and the per-photo strategies alike
  std::vector<std::uint64_t> dhashes;
};

RandomGroup random_group(std::mt19937& rng, const std::filesystem::path& dir, int id) {
  static const double score_values[] = {0.5, 1.0, 2.0, 2.0, 7.5, 3.0e7, 9.0e8};
  static const char* const shot_texts[] = {"2024-01-01T00:00:00", "2024-01-01T00:00:01"};
  RandomGroup g;
  const std::size_t n = 2 + rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    KeepFacts f = random_facts(rng);
    f.sub_seconds.reset();  // the files do not exist: no sub-seconds can be read
    f.scan_order = i;
    const bool scored = rng() % 6 != 0;
    PhotoFile p;
    p.path = (dir / fmt::format("{}g{}-{}.jpg", scored ? "" : "broken-", id, i)).string();
    p.size = f.size;
    p.modified_secs = f.modified_secs;
    if (f.captured) p.captured_at = shot_texts[*f.captured - 1000];
    p.blake3 = f.blake3;
    std::optional<double> s;
    if (scored) {
      s = score_values[rng() % std::size(score_values)];
      for (PickStrategy k : config::kAllPickStrategies)
        if (k != PickStrategy::LargestFile && k != PickStrategy::GroupMedoid)
          cache::cache_put(cache::CacheKind::Score, p.path, config::strategy_variant_name(k), *s);
    }
    const std::uint64_t d = rng() % 3 == 0 ? 0 : (std::uint64_t{rng()} << 32 | rng());
    cache::cache_put(cache::CacheKind::DHash, p.path, std::nullopt, std::int64_t(d));
    if (f.pixels.known() || rng() % 2)
      cache::cache_put(cache::CacheKind::PixelSize, p.path, std::nullopt, f.pixels);
    g.photos.push_back(p);
    g.members.push_back(as_reference(f));
    g.scores.push_back(s);
    g.dhashes.push_back(d);
  }
  return g;
}

// The keep strategies' own orders as their rules state them, positions into the group.
std::function<bool(std::size_t, std::size_t)> strategy_order(const RandomGroup& g, PickStrategy s) {
  const auto size = [&g](std::size_t i) { return g.photos[i].size; };
  if (s == PickStrategy::LargestFile)
    return [=](std::size_t a, std::size_t b) { return size(a) > size(b); };
  if (s == PickStrategy::GroupMedoid) {
    std::vector<std::uint32_t> sums(g.photos.size(), 0);
    for (std::size_t i = 0; i < sums.size(); ++i)
      for (std::size_t j = 0; j < sums.size(); ++j)
        sums[i] += static_cast<std::uint32_t>(std::popcount(g.dhashes[i] ^ g.dhashes[j]));
    return [=](std::size_t a, std::size_t b) {
      if (sums[a] != sums[b]) return sums[a] < sums[b];
      if (size(a) != size(b)) return size(a) > size(b);
      return a < b;
    };
  }
  return [&g, size](std::size_t a, std::size_t b) {
    const double none = -std::numeric_limits<double>::infinity();
    const double sa = g.scores[a].value_or(none), sb = g.scores[b].value_or(none);
    if (sa != sb) return sa > sb;
    if (size(a) != size(b)) return size(a) > size(b);
    return a < b;
  };
}

// order_group, best_index_for and the scoring stage's final order, for every strategy, against
// the reference: the keep plan first, then each one's own rules.
TEST_F(Fidelity, KeepOrdersMatchTheReferenceOnRandomGroups) {
  const unsigned seed = 40961;
  std::mt19937 rng(seed);
  cache::begin_cache_session();
  std::vector<RandomGroup> groups;
  for (int id = 0; id < 150; ++id) groups.push_back(random_group(rng, files_.path(), id));
  for (PickStrategy s : config::kAllPickStrategies) {
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const RandomGroup& g = groups[k];
      SCOPED_TRACE(
          fmt::format("seed {} group {} strategy {}", seed, k, config::strategy_variant_name(s)));
      const auto want = zeph_testing::reference_keep_order(g.members, strategy_order(g, s));
      std::vector<std::size_t> members(g.photos.size());
      std::iota(members.begin(), members.end(), std::size_t{0});
      order_group(g.photos, members, s);
      ASSERT_EQ(members, want);
      ASSERT_EQ(best_index_for(g.photos, s), want[0]);

      // The final order: composites (f32) and raw scores from score_photo, then the size,
      // then the order that order_group left.
      model::SimilarityGroup group;
      for (std::size_t i : members) group.photos.push_back(g.photos[i]);
      std::vector<zeph_testing::ReferenceMember> ordered;
      std::vector<std::optional<PhotoScore>> scored;
      for (std::size_t i : members) {
        ordered.push_back(g.members[i]);
        ordered.back().scan_order = ordered.size() - 1;  // the stage's order is the one it got
        scored.push_back(score_photo(g.photos[i], s));
      }
      const auto final_want =
          zeph_testing::reference_keep_order(ordered, [&](std::size_t a, std::size_t b) {
            const float none = -std::numeric_limits<float>::infinity();
            const float ca = scored[a] ? scored[a]->tech : none;
            const float cb = scored[b] ? scored[b]->tech : none;
            if (ca != cb) return ca > cb;
            const double ra = scored[a] ? scored[a]->raw : double(none);
            const double rb = scored[b] ? scored[b]->raw : double(none);
            if (ra != rb) return ra > rb;
            if (group.photos[a].size != group.photos[b].size)
              return group.photos[a].size > group.photos[b].size;
            return a < b;
          });
      std::vector<model::SimilarityGroup> one = {group};
      ScoringOptions options;
      options.pick_mode = s;
      score_groups(one, options, nullptr);
      std::vector<std::string> got_paths, want_paths;
      for (const auto& p : one[0].photos) got_paths.push_back(p.path);
      for (std::size_t i : final_want) want_paths.push_back(group.photos[i].path);
      ASSERT_EQ(got_paths, want_paths);
      // The pick says it kept the earliest copy exactly when the kept photo has a copy.
      const auto levels = zeph_testing::reference_levels(ordered);
      const std::size_t kept = final_want[0];
      bool has_copy = false;
      for (std::size_t j = 0; j < ordered.size(); ++j)
        has_copy = has_copy || (j != kept && levels[j] == levels[kept] &&
                                zeph_testing::reference_one_capture(ordered[kept], ordered[j]));
      ASSERT_EQ(one[0].best_details.has_value(), has_copy);
      if (has_copy) {
        EXPECT_EQ(one[0].best_details->reason, kEarliestCopyReason);
      }
    }
  }
  cache::end_cache_session();
}

// Byte-identical copies are one picture: the older file first, else the scores alone order
// them, even where their recorded sizes differ as those of copies of different pictures would.
TEST_F(Fidelity, ExactGroupsIgnoreTiers) {
  std::vector<model::SimilarityGroup> groups(2);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].algo = "blake3";
    for (std::uint64_t size : {100u, 1000u}) {
      PhotoFile p;
      p.path = (files_ / fmt::format("copy{}-{}.jpg", g, size)).string();
      p.size = size;
      // The second group's small copy is the older file.
      p.modified_secs = g == 1 && size == 100 ? 50 : 60;
      cache::cache_put(cache::CacheKind::Score, p.path, "QualityAI", 1.0);
      cache::cache_put(cache::CacheKind::PixelSize, p.path, std::nullopt,
                       PixelSize{size == 100 ? 1600u : 400u, 1200, "jpeg"});
      groups[g].photos.push_back(p);
    }
  }
  ScoringOptions options;
  options.pick_mode = PickStrategy::QualityAI;
  score_groups(groups, options, nullptr);
  EXPECT_EQ(groups[0].photos[0].size, 1000u);  // equal scores: the larger size first
  EXPECT_EQ(groups[1].photos[0].size, 100u);   // the older copy first
  for (const auto& g : groups) {
    ASSERT_TRUE(g.best_details);
    EXPECT_EQ(g.best_details->reason, kEarliestCopyReason);
    EXPECT_EQ(g.best_details->strategy, "");  // the reason alone: nothing was measured
  }
}

// The trials recommend by the keep plan first: QualityAI's among the scored photos that may
// lead it.
TEST_F(Fidelity, TrialsRecommendByTierFirst) {
  struct Source : CompositeScoreSource {
    std::map<std::string, double> scores;
    std::optional<double> composite_score(const std::string& path) override {
      auto it = scores.find(path);
      return it == scores.end() ? std::nullopt : std::optional(it->second);
    }
  } source;
  const auto original = files_.write("original.jpg", std::string(4000, 'o'));
  const auto half = files_.write("half.jpg", std::string(1500, 'h'));
  const auto resave = files_.write("resave.jpg", std::string(1000, 'r'));
  const auto unscored = files_.write("broken-other.jpg", std::string(9000, 'u'));
  for (const auto& [p, w] :
       {std::pair{original, 1600u}, {half, 800u}, {resave, 1600u}, {unscored, 1600u}})
    cache::cache_put(cache::CacheKind::PixelSize, p, std::nullopt,
                     PixelSize{w, w * 3 / 4, p == unscored ? "png" : "jpeg"});
  source.scores = {{half.string(), 90}, {resave.string(), 95}, {original.string(), 60}};
  const std::vector<std::string> paths = {half.string(), resave.string(), original.string(),
                                          unscored.string()};
  const auto flagged = flag_best_photos(source, paths);
  ASSERT_EQ(flagged.size(), 4u);
  EXPECT_EQ(flagged[0].path, resave.string());  // the trial order stays by score
  // The re-save is a copy of one capture (neither has EXIF) at one size: the larger file,
  // written first, is the original, and the trials say why they keep it.
  for (const auto& e : flagged) {
    EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
    EXPECT_EQ(e.reason,
              e.recommended ? std::optional<std::string>(kEarliestCopyReason) : std::nullopt)
        << e.path;
  }

  for (const auto& [p, s] : source.scores)
    cache::cache_put(cache::CacheKind::Score, p, "SharpnessLaplacian", s);
  for (const auto& e : rank_with_strategy(paths, PickStrategy::SharpnessLaplacian)) {
    EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
    EXPECT_EQ(e.reason.has_value(), e.recommended) << e.path;
  }
}

}  // namespace
}  // namespace zeph_core::quality
