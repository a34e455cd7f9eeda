/*
 * Checks the scores, the cache use and the trial order of the keep strategies. The Engines fixture
 * gives each test a cache directory, a fake analysis decoder and real files of a chosen size.
 * Tests plant cache rows to fix a score or hash, then read the decode counter to prove whether a
 * result came from the cache or was measured. The FlagBestPhotos tests need no fixture, since
 * their scores come from a map or an in-memory database.
 */
#include "quality/engines.h"

#include <gtest/gtest.h>

#include <random>

#include "cache/key.h"
#include "cache/session.h"
#include "cache/store.h"
#include "quality/metrics.h"
#include "testing/cache_fixture.h"
#include "testing/exif_containers.h"
#include "testing/fake_analysis.h"
#include "testing/oriented_photo.h"
#include "testing/tiff_writer.h"

namespace zeph_core::quality {
namespace {

using zeph_testing::fake_decode_count;

class Engines : public zeph_testing::CacheDirTest {
 protected:
  // The base class sets up the cache first, then the fake decoder goes in. Tests compare the
  // decode counter with absolute numbers, so each has to start from zero.
  void SetUp() override {
    CacheDirTest::SetUp();
    zeph_testing::install_fake_analysis_decoder();
  }
  // Writes real bytes because LargestFile reads the length from disk. Writing the same name again
  // with another size changes the cache key. The content is a run of 'x', so these files carry no
  // EXIF block.
  std::string file(const std::string& name, std::size_t size) {
    return files_.write(name, std::string(size, 'x')).string();
  }
  zeph_testing::TempDir files_;
};

// The refusal has to come before the cache and the decoder: the counter stays at 0 and no row
// appears under the strategy's name.
TEST_F(Engines, GroupLevelStrategiesHaveNoPhotoScore) {
  const std::string p = file("a.jpg", 10);
  auto r = score_path(p, PickStrategy::LargestFile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LargestFile 係組層面策略，唔適用於單圖 score_path");
  r = score_path(p, PickStrategy::GroupMedoid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GroupMedoid 係組層面策略，唔適用於單圖 score_path");
  EXPECT_EQ(fake_decode_count().load(), 0);
  EXPECT_FALSE(cache::cache_get(cache::CacheKind::Score, p, "LargestFile"));
}

TEST_F(Engines, ScoresAreCachedUnderTheVariantNameUntilTheFileChanges) {
  const std::string p = file("a.jpg", 50);
  const auto first = score_path(p, PickStrategy::SharpnessFftHighFreq);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fake_decode_count().load(), 1);
  const auto stored = cache::cache_get(cache::CacheKind::Score, p, "SharpnessFftHighFreq");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::get<double>(*stored), *first);
  // The key is the variant name, not the catalogue id. Rows under one would never be found by a
  // lookup with the other.
  EXPECT_FALSE(cache::cache_get(cache::CacheKind::Score, p, "sharpness_fft"));

  EXPECT_EQ(score_path(p, PickStrategy::SharpnessFftHighFreq), *first);
  EXPECT_EQ(fake_decode_count().load(), 1);  // the hit decodes nothing

  // A value planted in the cache is what a hit returns.
  cache::cache_put(cache::CacheKind::Score, p, "SharpnessLaplacian", 123.5);
  EXPECT_EQ(score_path(p, PickStrategy::SharpnessLaplacian), 123.5);
  EXPECT_EQ(fake_decode_count().load(), 1);

  file("a.jpg", 51);  // rewritten: new size, new cache key
  // The planted 123.5 belongs to the 50-byte file. At 51 bytes the lookup misses, so the photo is
  // decoded a second time.
  ASSERT_TRUE(score_path(p, PickStrategy::SharpnessLaplacian));
  EXPECT_EQ(fake_decode_count().load(), 2);
}

// A score measured before pictures were turned by their orientation tag still holds for a
// photo that needs no turning; a tagged photo is measured anew.
TEST_F(Engines, ScoresFromBeforeTheTurnHoldOnlyForPhotosThatNeedNone) {
  // Both files hold the same picture and differ in the orientation tag, so only the tag can
  // explain why one old row is used and the other is not.
  const auto seen = zeph_testing::gradient(30, 20);
  const auto plain = files_.write("plain.jpg", zeph_testing::encode_jpeg(seen));
  const auto turned =
      files_.write("turned.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate270));
  // The rows are written straight under keys of the older score version, since cache_put would use
  // the current one.
  for (const auto& p : {plain, turned})
    cache::write_cache_row_direct(cache::CacheKind::Score,
                                  cache::cache_key("file", p, cache::UNTURNED_SCORE_VERSION),
                                  "SharpnessLaplacian", 42.5);
  EXPECT_EQ(score_path(plain, PickStrategy::SharpnessLaplacian), 42.5);
  EXPECT_EQ(fake_decode_count().load(), 0);
  // The old score must also have been copied to the current key, not just returned.
  EXPECT_EQ(cache::cache_get(cache::CacheKind::Score, plain, "SharpnessLaplacian"),
            cache::CacheValue(42.5));
  const auto measured = score_path(turned, PickStrategy::SharpnessLaplacian);
  ASSERT_TRUE(measured) << measured.error();
  // A planted 42.5 coming back here would mean that the old row was used in spite of the tag.
  EXPECT_NE(*measured, 42.5);
  EXPECT_EQ(fake_decode_count().load(), 1);
}

// Repeats the formula with the same grouping as the code, since EXPECT_EQ on doubles allows no
// rounding difference. The image comes from the same decode call that score_path uses, so the
// inputs are identical.
TEST_F(Engines, CombinedScoreJoinsTheThreeMeasures) {
  const std::string p = file("c.jpg", 77);
  const auto img = decode::decode_for_analysis(p);
  ASSERT_TRUE(img);
  const auto& a = *img->image;
  const double l = laplacian_variance(a.pixels, a.width, a.height);
  const double t = tenengrad_energy(a.pixels, a.width, a.height);
  const double f = fft_high_freq_share(a.pixels, a.width, a.height);
  EXPECT_EQ(score_path(p, PickStrategy::SharpnessCombined),
            5.0 * f + (0.5 * std::log(t + 1.0) + std::log(l + 1.0)));
  EXPECT_EQ(score_path(p, PickStrategy::QualityAI),
            quality_composite(a.pixels, a.width, a.height).score);
}

// The decoder's text must reach the caller unchanged. With no row stored, a later call tries the
// decode again instead of finding a false score.
TEST_F(Engines, UndecodableFileFailsWithTheDecodeTextAndStoresNothing) {
  const std::string p = file("broken.jpg", 5);
  const auto r = score_path(p, PickStrategy::QualityAI);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot decode " + p);
  EXPECT_FALSE(cache::cache_get(cache::CacheKind::Score, p, "QualityAI"));
}

TEST_F(Engines, PreserveOriginalAddsCameraMetadataBonuses) {
  // The fixed seed makes the noise the same on every run. A q above zero makes sure that the
  // expected sums below really include the quality part.
  std::mt19937 rng(11);
  std::vector<std::uint8_t> px(16 * 16);
  for (auto& v : px) v = static_cast<std::uint8_t>(rng());
  const double q = quality_composite(px, 16, 16).score;
  ASSERT_GT(q, 0.0);

  // Wraps the given fields as the Exif sub-directory (pointer tag 0x8769) of a TIFF block inside a
  // JPEG, which is where read_exif has to find them.
  const auto with_exif = [&](const std::string& name, zeph_testing::TiffIfd exif) {
    zeph_testing::TiffIfd ifd0;
    ifd0.ascii(0x010F, "Camera").sub(0x8769, std::move(exif));
    return files_
        .write(name, zeph_testing::jpeg_with_exif(zeph_testing::TiffWriter(false).build({ifd0})))
        .string();
  };
  zeph_testing::TiffIfd e1;
  // The five blocks vary one thing each: e1 has a date and 4000 x 3000, with LONG and SHORT mixed;
  // e2 passes the cap; e3 lacks the height; e4 has a rational width; e5 has no date.
  e1.ascii(0x9003, "2024:01:02 03:04:05").longs(0xA002, {4000}).shorts(0xA003, {3000});
  zeph_testing::TiffIfd e2;
  e2.ascii(0x9003, "2024:01:02 03:04:05").longs(0xA002, {12000}).longs(0xA003, {10000});
  zeph_testing::TiffIfd e3;
  e3.ascii(0x9003, "2024:01:02 03:04:05").longs(0xA002, {4000});
  zeph_testing::TiffIfd e4;
  e4.ascii(0x9003, "x").rationals(0xA002, {{4000, 1}}).longs(0xA003, {3000});
  zeph_testing::TiffIfd e5;
  e5.longs(0xA002, {4000}).longs(0xA003, {3000});

  EXPECT_DOUBLE_EQ(preserve_original_score(with_exif("a.jpg", e1), px, 16, 16), q + 1012);
  // 12000 x 10000 is 120 megapixels, capped at 100, plus 1000 for the date.
  EXPECT_DOUBLE_EQ(preserve_original_score(with_exif("b.jpg", e2), px, 16, 16), q + 1100);
  EXPECT_DOUBLE_EQ(preserve_original_score(with_exif("c.jpg", e3), px, 16, 16), q + 1000);
  // The rational width is no integer dimension, so the megapixels drop out, while the unparsable
  // date "x" still counts.
  EXPECT_DOUBLE_EQ(preserve_original_score(with_exif("d.jpg", e4), px, 16, 16), q + 1000);
  EXPECT_DOUBLE_EQ(preserve_original_score(with_exif("e.jpg", e5), px, 16, 16), q + 12);
  EXPECT_EQ(preserve_original_score(file("plain.jpg", 3), px, 16, 16), q);  // no EXIF block
  // A missing file gives the bare quality score and no error, because the pixels are passed in
  // separately.
  EXPECT_EQ(preserve_original_score((files_ / "missing.jpg").string(), px, 16, 16), q);
}

// Pins the order of the rows, the ids and the single default in first place. The lookup must
// return the address of the row itself, and it forgives neither a capital letter nor a trailing
// space.
TEST(EngineCatalogue, RowsAndExactLookup) {
  ASSERT_EQ(ENGINE_CATALOGUE.size(), 8u);
  const char* ids[] = {"quality_ai",          "preserve_original",   "sharpness_combined",
                       "sharpness_laplacian", "sharpness_tenengrad", "sharpness_fft",
                       "group_medoid",        "largest_file"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ENGINE_CATALOGUE[i].id, ids[i]);
    EXPECT_EQ(ENGINE_CATALOGUE[i].is_default, i == 0);
    EXPECT_EQ(config::strategy_id(ENGINE_CATALOGUE[i].strategy), ids[i]);
    EXPECT_EQ(find_engine_info(ids[i]), &ENGINE_CATALOGUE[i]);
  }
  EXPECT_EQ(ENGINE_CATALOGUE[0].name, "AI quality (composite)");
  EXPECT_EQ(ENGINE_CATALOGUE[0].desc,
            "Tile-peak sharpness + exposure quality (most comprehensive, recommended)");
  EXPECT_EQ(ENGINE_CATALOGUE[1].desc,
            "Camera metadata + resolution first, sharpness as tie-break (keeps original over "
            "sharpened edits)");
  EXPECT_EQ(ENGINE_CATALOGUE[7].desc, "Largest file size (back-compat fallback)");
  EXPECT_EQ(find_engine_info("Quality_AI"), nullptr);
  EXPECT_EQ(find_engine_info("quality_ai "), nullptr);
  EXPECT_EQ(find_engine_info(""), nullptr);
}

TEST_F(Engines, LargestFileTrial) {
  const std::vector<std::string> paths = {file("a.jpg", 3), file("b.jpg", 5), file("c.jpg", 5)};
  const auto out = rank_with_strategy(paths, PickStrategy::LargestFile);
  // The two 5-byte files tie: the first of them is recommended, and both keep their input order
  // ahead of the 3-byte file.
  const std::vector<EngineScore> want = {
      {paths[1], 5.0, true}, {paths[2], 5.0, false}, {paths[0], 3.0, false}};
  EXPECT_EQ(out, want);
  EXPECT_TRUE(rank_with_strategy({}, PickStrategy::QualityAI).empty());
}

// With no hash at all the scores stay empty instead of turning into zeros, so the entries keep
// their input order. One photo is still recommended: the first of the two 9-byte files.
TEST_F(Engines, MedoidTrialWithoutHashes) {
  const std::vector<std::string> paths = {file("broken1.jpg", 2), file("broken2.jpg", 9),
                                          file("broken3.jpg", 9)};
  const auto out = rank_with_strategy(paths, PickStrategy::GroupMedoid);
  const std::vector<EngineScore> want = {{paths[0], std::nullopt, false},
                                         {paths[1], std::nullopt, true},
                                         {paths[2], std::nullopt, false}};
  EXPECT_EQ(out, want);
}

TEST_F(Engines, MedoidAndPreserveOriginalTrialScores) {
  const std::vector<std::string> paths = {file("a.jpg", 1), file("b.jpg", 2), file("c.jpg", 3)};
  const std::int64_t hashes[] = {0, 0b11, 0x3FF};  // d(a,b) = 2, d(a,c) = 10, d(b,c) = 8
  for (std::size_t i = 0; i < 3; ++i)
    cache::cache_put(cache::CacheKind::DHash, paths[i], std::nullopt, hashes[i]);
  const auto medoid = rank_with_strategy(paths, PickStrategy::GroupMedoid);
  // The sums are 2 + 10 = 12 for a, 2 + 8 = 10 for b and 10 + 8 = 18 for c, so b leads with -10.
  const std::vector<EngineScore> want = {
      {paths[1], -10.0, true}, {paths[0], -12.0, false}, {paths[2], -18.0, false}};
  EXPECT_EQ(medoid, want);
  const auto lone = rank_with_strategy({paths[0]}, PickStrategy::GroupMedoid);
  ASSERT_EQ(lone.size(), 1u);
  // A lone photo has distance sum 0, and negating it as a double gives -0.0. That equals 0.0, so
  // only the sign bit shows the negation.
  EXPECT_TRUE(std::signbit(*lone[0].score));
  EXPECT_EQ(*lone[0].score, 0.0);

  // The trial shows the QualityAI score; the pick uses the full PreserveOriginal score.
  for (std::size_t i = 0; i < 3; ++i) {
    cache::cache_put(cache::CacheKind::Score, paths[i], "QualityAI", double(i + 1));
    // Gives a.jpg the highest PreserveOriginal score but the lowest QualityAI score, so the
    // expected list ends with the recommended photo.
    cache::cache_put(cache::CacheKind::Score, paths[i], "PreserveOriginal", i == 0 ? 2000.0 : 5.0);
  }
  const auto po = rank_with_strategy(paths, PickStrategy::PreserveOriginal);
  const std::vector<EngineScore> want_po = {
      {paths[2], 3.0, false}, {paths[1], 2.0, false}, {paths[0], 1.0, true}};
  EXPECT_EQ(po, want_po);
  // Hashes and scores were all planted, so neither trial had a reason to decode.
  EXPECT_EQ(fake_decode_count().load(), 0);
}

// A path absent from the map has no score, like a path without a row in the database.
class FakeScores final : public CompositeScoreSource {
 public:
  explicit FakeScores(std::map<std::string, double> s) : scores_(std::move(s)) {}
  std::optional<double> composite_score(const std::string& path) override {
    auto it = scores_.find(path);
    if (it == scores_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> scores_;
};

TEST(FlagBestPhotos, LastOfEqualHighestWinsAndTrialOrderKeepsInputOrder) {
  FakeScores none({});
  const std::vector<EngineScore> plain = {{"/a", std::nullopt, false}, {"/b", std::nullopt, false}};
  EXPECT_EQ(flag_best_photos(none, {"/a", "/b"}), plain);

  FakeScores scores({{"/a", 70}, {"/b", 90}, {"/c", 90}});
  const std::vector<EngineScore> want = {{"/b", 90.0, false},
                                         {"/c", 90.0, true},
                                         {"/c", 90.0, true},
                                         {"/a", 70.0, false},
                                         {"/x", std::nullopt, false}};
  // The best moves from /a (70) to /b (90), then to each /c, since an equal score replaces the
  // earlier one. Both /c entries are marked because marking goes by path, and /x, first in the
  // input, drops to the end for lack of a score.
  EXPECT_EQ(flag_best_photos(scores, {"/x", "/a", "/b", "/c", "/c"}), want);
}

TEST(FlagBestPhotos, ReadsTheResultsDatabase) {
  auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->exec("CREATE TABLE photos (path TEXT PRIMARY KEY, composite_score REAL);"
                 "INSERT INTO photos VALUES ('/a', 61.5), ('/n', NULL), ('/t', 'high'),"
                 " ('/i', 7)"));
  // NULL, text and a missing row all count as unscored and follow in input order, while the number
  // 7 is accepted.
  const std::vector<EngineScore> want = {{"/a", 61.5, true},
                                         {"/i", 7.0, false},
                                         {"/n", std::nullopt, false},
                                         {"/t", std::nullopt, false},
                                         {"/none", std::nullopt, false}};
  EXPECT_EQ(flag_best_photos(*conn, {"/n", "/t", "/i", "/a", "/none"}), want);

  // Without the table every read fails: no scores, nothing recommended.
  auto empty = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(empty);
  const std::vector<EngineScore> plain = {{"/a", std::nullopt, false}};
  // The statement cannot be prepared without the table, which gives an empty score and no error to
  // the caller.
  EXPECT_EQ(flag_best_photos(*empty, {"/a"}), plain);
}

}  // namespace
}  // namespace zeph_core::quality
