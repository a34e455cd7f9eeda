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

TEST(FidelityTiers, PixelsFirstThenBytesAmongOneSizeAndFormat) {
  const PixelSize full{1600, 1200, "jpeg"};
  struct Case {
    const char* what;
    std::vector<FidelityFacts> members;
    std::vector<FidelityTier> want;
  };
  const Case cases[] = {
      {"half-size copy (a quarter of the pixels)",
       {{3'000'000, full}, {900'000, {800, 600, "jpeg"}}},
       {{0, 0}, {2, 0}}},
      {"exactly half the pixels is a tier down, just above half is not",
       {{1, full}, {1, {1600, 600, "jpeg"}}, {1, {1600, 601, "jpeg"}}},
       {{0, 0}, {1, 0}, {0, 0}}},
      {"re-saves at half and a quarter of the bytes; a 90 % crop is its own kind",
       {{4000, full}, {2000, full}, {2001, full}, {1000, full}, {500, {1440, 1080, "jpeg"}}},
       {{0, 0}, {0, 1}, {0, 0}, {0, 2}, {0, 0}}},
      {"a larger PNG of the same picture does not push the JPEG down",
       {{3000, full}, {9000, {1600, 1200, "png"}}},
       {{0, 0}, {0, 0}}},
      {"unreadable sizes count as tier 0 and set no largest",
       {{10, {}}, {3000, {400, 300, "jpeg"}}, {5, {}}},
       {{0, 0}, {0, 0}, {0, 0}}},
      {"an empty file below a larger one of its kind", {{0, full}, {100, full}}, {{0, 64}, {0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fidelity_tiers(c.members), c.want) << c.what;
}

zeph_testing::ReferenceMember as_reference(const FidelityFacts& f) {
  return {f.size, f.pixels.width, f.pixels.height, f.pixels.format};
}

// Sizes and dimensions drawn from small sets, so ties, exact halves and shared kinds are common.
FidelityFacts random_facts(std::mt19937& rng) {
  static const PixelSize dims[] = {
      {1600, 1200, "jpeg"}, {1600, 1200, "png"}, {800, 600, "jpeg"},   {1132, 849, "jpeg"},
      {1131, 848, "jpeg"},  {1600, 600, "jpeg"}, {4000, 3000, "heif"}, {}};
  static const std::uint64_t sizes[] = {0, 1, 999, 1000, 1999, 2000, 2001, 4000, 4001, 123457};
  return {sizes[rng() % std::size(sizes)] + (rng() % 4 == 0 ? rng() % 100000 : 0),
          dims[rng() % std::size(dims)]};
}

TEST(FidelityTiers, MatchTheReferenceOnRandomGroups) {
  const unsigned seed = 3317;
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    std::vector<FidelityFacts> facts(1 + rng() % 7);
    for (auto& f : facts) f = random_facts(rng);
    std::vector<zeph_testing::ReferenceMember> ref;
    for (const auto& f : facts) ref.push_back(as_reference(f));
    const auto want = zeph_testing::reference_tiers(ref);
    const auto got = fidelity_tiers(facts);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].pixels, want[i].pixels) << "seed " << seed << " round " << round << " " << i;
      ASSERT_EQ(got[i].bytes, want[i].bytes) << "seed " << seed << " round " << round << " " << i;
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
  RandomGroup g;
  const std::size_t n = 2 + rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    const FidelityFacts f = random_facts(rng);
    const bool scored = rng() % 6 != 0;
    PhotoFile p;
    p.path = (dir / fmt::format("{}g{}-{}.jpg", scored ? "" : "broken-", id, i)).string();
    p.size = f.size;
    if (rng() % 2) p.captured_at = "2024-01-01T00:00:00";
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
// the reference: fidelity tier first, then each one's own rules.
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
            return group.photos[a].size > group.photos[b].size;
          });
      std::vector<model::SimilarityGroup> one = {group};
      ScoringOptions options;
      options.pick_mode = s;
      score_groups(one, options, nullptr);
      std::vector<std::string> got_paths, want_paths;
      for (const auto& p : one[0].photos) got_paths.push_back(p.path);
      for (std::size_t i : final_want) want_paths.push_back(group.photos[i].path);
      ASSERT_EQ(got_paths, want_paths);
    }
  }
  cache::end_cache_session();
}

// Byte-identical copies are one picture: the scores alone order them, even where their
// recorded sizes differ as those of copies of different pictures would.
TEST_F(Fidelity, ExactGroupsIgnoreTiers) {
  std::vector<model::SimilarityGroup> groups(1);
  groups[0].algo = "blake3";
  for (std::uint64_t size : {100u, 1000u}) {
    PhotoFile p;
    p.path = (files_ / fmt::format("copy{}.jpg", size)).string();
    p.size = size;
    cache::cache_put(cache::CacheKind::Score, p.path, "QualityAI", 1.0);
    cache::cache_put(cache::CacheKind::PixelSize, p.path, std::nullopt,
                     PixelSize{size == 100 ? 1600u : 400u, 1200, "jpeg"});
    groups[0].photos.push_back(p);
  }
  ScoringOptions options;
  options.pick_mode = PickStrategy::QualityAI;
  score_groups(groups, options, nullptr);
  EXPECT_EQ(groups[0].photos[0].size, 1000u);  // equal scores: the larger size first
}

// The trials recommend by tier first: QualityAI's among the scored photos of the lowest tier.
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
  for (const auto& e : flagged) EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;

  for (const auto& [p, s] : source.scores)
    cache::cache_put(cache::CacheKind::Score, p, "SharpnessLaplacian", s);
  for (const auto& e : rank_with_strategy(paths, PickStrategy::SharpnessLaplacian))
    EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
}

}  // namespace
}  // namespace zeph_core::quality
