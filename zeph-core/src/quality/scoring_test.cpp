/*
 * Tests the scoring stage on planted numbers instead of real pictures. The fixture writes a raw
 * score into the cache under a photo's path and strategy name, and score_photo and score_groups
 * then find it there, so each expected value can be worked out by hand. A photo given no score
 * gets no cache entry and stands for one that cannot be scored. The group tests fill
 * SimilarityGroup records, run score_groups over them and read back the order, scores, keep flags
 * and reclaimable bytes it left in place.
 */
#include "quality/scoring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <tbb/task_arena.h>

#include <cmath>
#include <limits>

#include "cache/session.h"
#include "testing/cache_fixture.h"
#include "testing/fake_analysis.h"

namespace zeph_core::quality {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

// The cache directory must be set up before photo() is called, because photo() writes to the cache
// straight away.
class Scoring : public zeph_testing::CacheDirTest {
 protected:
  void SetUp() override {
    CacheDirTest::SetUp();
    zeph_testing::install_fake_analysis_decoder();
  }
  // A photo whose raw score for the strategy (QualityAI for the group-level ones) is s.
  PhotoFile photo(const std::string& name, std::uint64_t size, std::optional<double> s,
                  PickStrategy strategy = PickStrategy::QualityAI) {
    PhotoFile p;
    p.path = (files_ / name).string();
    p.size = size;
    if (s) {
      // Group-level strategies have no score of their own per photo and are scored as QualityAI,
      // so the value must be stored under that name or the lookup would miss it.
      const PickStrategy scored = strategy == PickStrategy::LargestFile ||
                                          strategy == PickStrategy::GroupMedoid ||
                                          strategy == PickStrategy::PreserveOriginal
                                      ? PickStrategy::QualityAI
                                      : strategy;
      cache::cache_put(cache::CacheKind::Score, p.path, config::strategy_variant_name(scored), *s);
    } else {
      // The changed name also shows up in the expected orders, as in "broken-d".
      p.path = (files_ / ("broken-" + name)).string();
    }
    return p;
  }
  static std::vector<std::string> names(const SimilarityGroup& g) {
    std::vector<std::string> out;
    for (const auto& p : g.photos) out.push_back(std::filesystem::path(p.path).filename());
    return out;
  }
  zeph_testing::TempDir files_;
};

TEST_F(Scoring, TechnicalScoreFromTheRawScore) {
  const auto tech = [&](double s) {
    return score_photo(photo("a.jpg", 1, s), PickStrategy::QualityAI)->tech;
  };
  // The raw score s maps to 100 s / (s + 1), so 1 gives 100 / 2 = 50 and 9 gives 900 / 10 = 90.
  EXPECT_EQ(tech(0), 0.0f);
  EXPECT_EQ(tech(1), 50.0f);
  EXPECT_EQ(tech(9), 90.0f);
  EXPECT_EQ(tech(1000), static_cast<float>(100000.0 / 1001.0));  // 99.9001
  // The exact value is 100 - 2^-18, halfway between 100 and the next lower float, and the tie
  // rounds to 100. Larger raw scores can no longer be told apart by their technical score.
  EXPECT_EQ(tech(26214399.0), 100.0f);                           // f32 saturates
  EXPECT_FALSE(score_photo(photo("b.jpg", 1, std::nullopt), PickStrategy::QualityAI));
  EXPECT_EQ(score_photo(photo("c.jpg", 1, 3, PickStrategy::SharpnessFftHighFreq),
                        PickStrategy::SharpnessFftHighFreq)
                ->raw,
            3.0);

  // PreserveOriginal: QualityAI plus the record's capture time and megapixels.
  PhotoFile p = photo("p.jpg", 1, 5, PickStrategy::PreserveOriginal);
  // A capture time is worth 1000 points: 5 + 1000 = 1005. The width alone adds nothing while the
  // height is not set.
  p.captured_at = "2024-01-01T00:00:00";
  p.width = 12000;
  EXPECT_EQ(score_photo(p, PickStrategy::PreserveOriginal)->raw, 1005.0);
  // 12000 x 10000 is 120 megapixels, yet only 100 points are added, so the size bonus is capped.
  p.height = 10000;
  EXPECT_EQ(score_photo(p, PickStrategy::PreserveOriginal)->raw, 1105.0);
  // The same record under LargestFile gets the plain QualityAI score, without the bonuses.
  EXPECT_EQ(score_photo(p, PickStrategy::LargestFile)->raw, 5.0);
}

TEST(KeepCount, RatioInSinglePrecisionOrCount) {
  struct Case {
    float ratio;
    std::uint32_t count;
    std::size_t n;
    std::uint64_t want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.5 of 3 is 1.5 and rounds up to 2. The product must be taken in float: 0.3f * 10 is exactly 3
  // there, while in double it lies slightly above 3 and would round up to 4. A NaN or negative
  // ratio is not above 0, so the count decides; an infinite ratio is cut to the group size, and a
  // count of 0 is raised to 1.
  for (const Case c :
       {Case{0.5f, 1, 3, 2}, Case{0.01f, 1, 3, 1}, Case{2.0f, 1, 3, 3}, Case{0.1f, 1, 10, 1},
        Case{0.3f, 1, 10, 3}, Case{0.0f, 0, 3, 1}, Case{0.0f, 5, 3, 3}, Case{-1.0f, 2, 3, 2},
        Case{nan, 2, 3, 2}, Case{inf, 1, 4, 4}, Case{0.2f, 9, 10, 2}}) {
    ScoringOptions o;
    o.keep_ratio = c.ratio;
    o.keep_count = c.count;
    EXPECT_EQ(keep_count_for(o, c.n), c.want) << c.ratio << " of " << c.n;
  }
}

TEST_F(Scoring, CompositeWeighsTheAestheticScore) {
  struct Case {
    float bump;
    float want;
  };
  // The aesthetic weight is 0.3 plus the bump, held within 0 to 0.5. With no bump the composite is
  // 0.7 * 80 + 0.3 * 40 = 68; a bump of 0.5 stops at equal weights and gives 60; a bump of -0.5
  // leaves the technical score of 80 alone.
  for (const Case c : {Case{0, 68}, Case{0.1f, 64}, Case{0.5f, 60}, Case{-0.5f, 80}}) {
    std::vector<SimilarityGroup> groups(1);
    PhotoFile p = photo("a.jpg", 1, 4.0);  // tech 80
    p.aesthetic_score = 40;
    groups[0].photos = {p};
    ScoringOptions o;
    o.pick_mode = PickStrategy::QualityAI;
    o.aesthetic_bump = c.bump;
    score_groups(groups, o, nullptr);
    EXPECT_EQ(groups[0].photos[0].tech_score, 80.0f);
    EXPECT_FLOAT_EQ(*groups[0].photos[0].composite_score, c.want) << c.bump;
  }
  // Aesthetic scoring off: the aesthetic score is dropped.
  std::vector<SimilarityGroup> groups(1);
  PhotoFile p = photo("b.jpg", 1, 4.0);
  p.aesthetic_score = 40;
  groups[0].photos = {p};
  ScoringOptions o;
  o.pick_mode = PickStrategy::QualityAI;
  o.aesthetic_off = true;
  score_groups(groups, o, nullptr);
  EXPECT_EQ(groups[0].photos[0].aesthetic_score, std::nullopt);
  EXPECT_EQ(groups[0].photos[0].composite_score, 80.0f);
}

// Members of a "blake3" group are byte copies, so the first one is scored and its result, or its
// lack of one, is given to the others.
TEST_F(Scoring, ExactGroupsAreScoredOnce) {
  std::vector<SimilarityGroup> groups(2);
  groups[0].algo = "blake3";
  for (int i = 0; i < 4; ++i) groups[0].photos.push_back(photo("e" + std::to_string(i), 10, 1.0));
  // This score must not survive: the first copy has none, and its state replaces that of the
  // others.
  groups[0].photos[1].aesthetic_score = 99;
  groups[1].algo = "blake3";
  // The second copy has a cached score of its own, which must be neither used for the order nor
  // counted in the total.
  groups[1].photos = {photo("u0", 10, std::nullopt), photo("u1", 10, 7.0)};
  ScoringOptions o;
  o.pick_mode = PickStrategy::QualityAI;
  const auto [scored, aesthetic] = score_groups(groups, o, nullptr);
  EXPECT_EQ(scored, 1u);
  EXPECT_EQ(aesthetic, 0u);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
  for (const auto& p : groups[0].photos) {
    EXPECT_EQ(p.tech_score, 50.0f);
    EXPECT_EQ(p.composite_score, 50.0f);
    EXPECT_EQ(p.aesthetic_score, std::nullopt);
  }
  EXPECT_TRUE(groups[0].photos[0].recommended);
  EXPECT_FALSE(groups[0].photos[1].recommended);
  // One of four 10-byte copies is kept, which leaves 3 * 10 bytes.
  EXPECT_EQ(groups[0].reclaimable_bytes, 30u);
  // The first copy cannot be scored: no member is.
  EXPECT_EQ(groups[1].photos[0].tech_score, std::nullopt);
  EXPECT_EQ(groups[1].photos[1].tech_score, std::nullopt);
  EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"broken-u0", "u1"}));
  EXPECT_TRUE(groups[1].photos[0].recommended);
}

TEST_F(Scoring, OrderKeepFlagsAndReclaimableBytes) {
  std::vector<SimilarityGroup> groups(4);
  // Equal composites: larger file first; equal sizes keep their order; unscored last.
  groups[0].photos = {photo("a", 5, 2.0), photo("b", 8, 2.0), photo("c", 8, 2.0),
                      photo("d", 100, std::nullopt), photo("e", 1, 3.0)};
  groups[1].photos = {photo("solo", 7, 1.0)};
  groups[2].photos = {};
  // A stale value that ranking must reset to 0 even though the group is empty.
  groups[2].reclaimable_bytes = 99;
  groups[3].photos = {photo("x", 1, 1.0), photo("y", 2, 2.0), photo("z", 3, 3.0)};
  groups[3].photos[0].recommended = true;  // left from an earlier ranking: cleared beyond k
  ScoringOptions o;
  o.pick_mode = PickStrategy::QualityAI;
  o.keep_count = 2;
  score_groups(groups, o, nullptr);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"e", "b", "c", "a", "broken-d"}));
  // With two kept, e and b stay, and the sum covers a, c and the unscored d.
  EXPECT_EQ(groups[0].reclaimable_bytes, 5u + 8u + 100u);
  EXPECT_TRUE(groups[0].photos[1].recommended);
  EXPECT_FALSE(groups[0].photos[2].recommended);
  EXPECT_TRUE(groups[1].photos[0].recommended);
  EXPECT_EQ(groups[1].reclaimable_bytes, 0u);
  EXPECT_EQ(groups[2].reclaimable_bytes, 0u);
  EXPECT_EQ(names(groups[3]), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_FALSE(groups[3].photos[2].recommended);
  EXPECT_EQ(std::count_if(groups[3].photos.begin(), groups[3].photos.end(),
                          [](const auto& p) { return p.recommended; }),
            2);
  EXPECT_EQ(groups[3].reclaimable_bytes, 1u);
}

TEST_F(Scoring, GroupLevelStrategiesFollowTheQualityScore) {
  std::vector<SimilarityGroup> groups(1);
  groups[0].photos = {photo("big", 900, 1.0, PickStrategy::LargestFile),
                      photo("small", 10, 4.0, PickStrategy::LargestFile)};
  ScoringOptions o;
  o.pick_mode = PickStrategy::LargestFile;
  score_groups(groups, o, nullptr);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"small", "big"}));
  EXPECT_TRUE(groups[0].photos[0].recommended);
  EXPECT_FALSE(groups[0].photos[1].recommended);
}

// Tenengrad energies of ordinary photos all map to a technical score of 100 in f32; the raw
// score must still pick the sharper photo over the larger file.
TEST_F(Scoring, SaturatedCompositesFallBackToTheRawScore) {
  // Both raw scores lie beyond the point where the technical score rounds to 100. The blurry photo
  // is larger and comes first, so it would win if the tie went to size or input order.
  std::vector<SimilarityGroup> groups(1);
  groups[0].photos = {photo("blurry", 5000, 3.0e7, PickStrategy::SharpnessTenengrad),
                      photo("sharp", 4000, 9.0e8, PickStrategy::SharpnessTenengrad)};
  ScoringOptions o;
  o.pick_mode = PickStrategy::SharpnessTenengrad;
  score_groups(groups, o, nullptr);
  EXPECT_EQ(groups[0].photos[0].composite_score, groups[0].photos[1].composite_score);
  EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"sharp", "blurry"}));
  EXPECT_TRUE(groups[0].photos[0].recommended);
}

// Progress counts photos, not groups: one call at the start, one at each multiple of 25 and one at
// the end.
TEST_F(Scoring, ProgressReports) {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>> calls;
  const ScoreProgress cb = [&](std::string_view stage, std::uint64_t d, std::uint64_t t,
                               std::uint64_t x) {
    calls.emplace_back(std::string(stage), d, t, x);
  };
  std::vector<SimilarityGroup> none;
  EXPECT_EQ(score_groups(none, {}, &cb), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  using Call = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>;
  // An empty list still produces the opening and the closing call, so a listener sees the stage
  // begin and finish.
  EXPECT_EQ(calls, (std::vector<Call>{{"score", 0, 0, 0}, {"score", 0, 0, 0}}));

  calls.clear();
  std::vector<SimilarityGroup> groups(30);
  for (int i = 0; i < 30; ++i)
    groups[i].photos = {photo(fmt::format("g{}a", i), 1, 1.0),
                        photo(fmt::format("g{}b", i), 2, 2.0)};
  ScoringOptions o;
  o.pick_mode = PickStrategy::QualityAI;
  // A single worker makes the sequence of calls predictable. score_groups has to run inside
  // execute for the limit to apply to its parallel loop.
  tbb::task_arena one_worker(1);
  std::pair<std::uint64_t, std::uint64_t> counts;
  one_worker.execute([&] { counts = score_groups(groups, o, &cb); });
  EXPECT_EQ(counts.first, 60u);
  EXPECT_EQ(
      calls,
      (std::vector<Call>{
          {"score", 0, 60, 0}, {"score", 25, 60, 0}, {"score", 50, 60, 0}, {"score", 60, 60, 0}}));
}

}  // namespace
}  // namespace zeph_core::quality
