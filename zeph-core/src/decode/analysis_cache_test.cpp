/*
 * Checks the memoised analysis decode from the outside: which decoder ran, what was cached and
 * what left the cache. Most cases install fake decoders that choose their answer by file name,
 * then compare call counts, decode counters and cache usage with exact figures; the others send
 * encoded files through the library's decoders. Decoders, cache, held pictures and counters are
 * all process-wide, so a test has to install its sources before its first decode, which also
 * empties that state. The last test works on a cache object of its own and needs no decoders.
 */
#include "decode/analysis_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "cache/session.h"
#include "decode/decode_image.h"
#include "decode/held_pictures.h"
#include "hash/perceptual.h"
#include "testing/cache_fixture.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"

// BLAKE3 1.3's CPU-feature probe is a benign racy lazy init (an int written with the same
// value by every thread); keep ThreadSanitizer builds of this program quiet about it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:get_cpu_features\n";
}

namespace zeph_core::decode {
namespace {

DecodedImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::Rgb8;
  // Layout and size have to be set first, because sample_count() works from them.
  img.u8.resize(img.sample_count());
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.u8[i * 3] = r;
    img.u8[i * 3 + 1] = g;
    img.u8[i * 3 + 2] = b;
  }
  return img;
}

// Fake decoders: files whose name starts with "thumb" carry a red 160 x 120 thumbnail, "badthumb"
// one that does not decode, "broken" fail the full decode; the full picture is blue 640 x 480.
struct FakeDecoders {
  // Atomic because the concurrent test runs the decoders on several threads at once.
  std::atomic<int> thumb_calls{0};
  std::atomic<int> full_calls{0};

  // The lambdas keep `this`, and they stay installed until other sources replace them. No decode
  // may therefore run after this object is gone until the next test has installed its own.
  void install() {
    AnalysisSources s;
    s.embedded_thumbnail = [this](const std::filesystem::path& p)
        -> std::optional<std::expected<DecodedImage, std::string>> {
      ++thumb_calls;
      const std::string name = p.filename().string();
      // The outer optional says whether a thumbnail exists, the inner expected whether it decoded.
      // "badthumb" does not match here because the test looks at the start of the name.
      if (name.starts_with("thumb")) return solid(160, 120, 255, 0, 0);
      if (name.starts_with("badthumb")) return std::unexpected(std::string("bad thumb"));
      return std::nullopt;
    };
    s.full = [this](const std::filesystem::path& p) -> std::expected<DecodedImage, std::string> {
      ++full_calls;
      if (p.filename().string().starts_with("broken"))
        return std::unexpected("decode failed " + p.string() + ": magic 無法識別 (xyz)");
      return solid(640, 480, 0, 0, 255);
    };
    // This also clears the caches and zeroes the counters, which is what lets the tests expect
    // exact counts.
    set_analysis_sources_for_testing(s);
  }
};

// Every test gets its own hash-cache folder.
class DecodeForAnalysis : public zeph_testing::CacheDirTest {};

TEST_F(DecodeForAnalysis, SecondCallIsServedFromTheMemo) {
  FakeDecoders fake;
  fake.install();
  const auto first = decode_for_analysis("/photos/a.jpg");
  ASSERT_TRUE(first.has_value()) << first.error();
  // The fake full picture is 640 x 480, so the raster is 256 wide and 480 * 256 / 640 = 192 high.
  EXPECT_EQ(first->image->width, 256u);
  EXPECT_EQ(first->image->height, 192u);
  const DecodeStats before = decode_stats();
  // The thumbnail is asked for first, so a file without one counts as a miss and then as a full
  // decode.
  EXPECT_EQ(before.thumb_miss, 1u);
  EXPECT_EQ(before.full_decode, 1u);

  const auto second = decode_for_analysis("/photos/a.jpg");
  ASSERT_TRUE(second.has_value());
  // Compares pointers: an equal but newly built image would not pass.
  EXPECT_EQ(second->image.get(), first->image.get());  // the same shared image
  EXPECT_EQ(second->colors, first->colors);
  EXPECT_EQ(fake.thumb_calls.load(), 1);
  EXPECT_EQ(fake.full_calls.load(), 1);
  const DecodeStats after = decode_stats();
  EXPECT_EQ(after.thumb_miss, before.thumb_miss);
  EXPECT_EQ(after.full_decode, before.full_decode);
  EXPECT_EQ(decoded_cache_usage(),
            std::make_pair(std::uint64_t{1}, std::uint64_t{256 * 192 + 128}));
}

TEST_F(DecodeForAnalysis, EmbeddedThumbnailComesFirstAndGivesTheColours) {
  FakeDecoders fake;
  fake.install();
  const auto a = decode_for_analysis("/photos/thumb1.jpg");
  ASSERT_TRUE(a.has_value());
  // Its long side is below 256, so the thumbnail's raster keeps its size.
  EXPECT_EQ(a->image->width, 160u);
  EXPECT_EQ(a->image->height, 120u);
  EXPECT_EQ(a->colors.v[0], 255);  // red thumbnail, not the blue full picture
  EXPECT_EQ(a->colors.v[2], 0);
  EXPECT_EQ(fake.full_calls.load(), 0);
  const DecodeStats s = decode_stats();
  EXPECT_EQ(s.thumb_hit, 1u);
  EXPECT_EQ(s.full_decode, 0u);
  // The colours were stored in the hash cache.
  const auto stored = cache::cache_get(cache::CacheKind::AvgColors, "/photos/thumb1.jpg");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::get<cache::AvgColors>(*stored), a->colors);
}

TEST_F(DecodeForAnalysis, UndecodableThumbnailFallsBackToTheFullPicture) {
  FakeDecoders fake;
  fake.install();
  // Has to exist before the decode, whose debug line it is to catch.
  zeph_testing::LogCapture logs;
  const auto a = decode_for_analysis("/photos/badthumb.jpg");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->colors.v[2], 255);  // blue: the full picture
  const DecodeStats s = decode_stats();
  // Both counters rise for one file: the failed thumbnail is counted before the full decode is
  // attempted.
  EXPECT_EQ(s.thumb_decode_fail, 1u);
  EXPECT_EQ(s.full_decode, 1u);
  EXPECT_EQ(logs.messages(log::Level::Debug),
            std::vector<std::string>{"embedded thumb decode failed (fallback full): "
                                     "/photos/badthumb.jpg"});
}

TEST_F(DecodeForAnalysis, FailedFullDecodeCachesNothingAndIsRetried) {
  FakeDecoders fake;
  fake.install();
  const auto a = decode_for_analysis("/photos/broken.png");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "decode failed /photos/broken.png: magic 無法識別 (xyz)");
  EXPECT_EQ(decode_stats().full_decode, 1u);
  EXPECT_EQ(decoded_cache_usage().first, 0u);
  EXPECT_FALSE(cache::cache_get(cache::CacheKind::AvgColors, "/photos/broken.png").has_value());
  // The error returns before anything is inserted or stored, so this call reaches the decoder
  // again and brings its count to 2.
  EXPECT_FALSE(decode_for_analysis("/photos/broken.png").has_value());
  EXPECT_EQ(fake.full_calls.load(), 2);
}

// Uses files with thumbnails on purpose: only whole pictures go to the held pictures, so nothing
// but the cache can spare these a second decode.
TEST_F(DecodeForAnalysis, OldestEntryLeavesAfter1201Files) {
  FakeDecoders fake;
  fake.install();
  ASSERT_TRUE(decode_for_analysis("/photos/thumb-first.jpg").has_value());
  // With the first file this makes exactly 1200 entries, the capacity, so nothing has left yet.
  for (int i = 1; i < 1200; ++i)
    ASSERT_TRUE(decode_for_analysis(fmt::format("/photos/thumb{}.jpg", i)).has_value());
  ASSERT_TRUE(decode_for_analysis("/photos/thumb-first.jpg").has_value());  // a hit renews nothing
  // Still 1200 after 1201 requests, so the repeated one was a hit.
  EXPECT_EQ(fake.thumb_calls.load(), 1200);
  // The 1201st key pushes out the front of the queue, which is still thumb-first in spite of its
  // recent hit.
  ASSERT_TRUE(decode_for_analysis("/photos/thumb-last.jpg").has_value());
  EXPECT_EQ(decoded_cache_usage(),
            std::make_pair(std::uint64_t{1200}, std::uint64_t{1200} * (160 * 120 + 128)));
  ASSERT_TRUE(decode_for_analysis("/photos/thumb-first.jpg").has_value());
  // 1200 to fill the cache, one for thumb-last and one for thumb-first again.
  EXPECT_EQ(fake.thumb_calls.load(), 1202);  // decoded again: it had been evicted
}

// The keep order reads the rasters of a group's members after the scan: a whole picture that
// has left the FIFO since is not decoded again while the held pictures keep it.
TEST_F(DecodeForAnalysis, AWholePictureHeldAfterTheCacheLetItGoIsNotDecodedAgain) {
  FakeDecoders fake;
  fake.install();
  // The name matches none of the fake prefixes, so there is no thumbnail and the full picture is
  // decoded, which is what gets it held.
  const auto first = decode_for_analysis("/photos/whole-first.png");
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 1200; ++i)
    ASSERT_TRUE(decode_for_analysis(fmt::format("/photos/thumb{}.jpg", i)).has_value());
  ASSERT_FALSE(cached_analysis("/photos/whole-first.png").has_value());  // the FIFO let it go
  const auto again = decode_for_analysis("/photos/whole-first.png");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fake.full_calls.load(), 1);
  // The raster is the held object itself, while the colours compared next are read back from the
  // hash cache.
  EXPECT_EQ(again->image, first->image);
  EXPECT_EQ(again->colors, first->colors);
  EXPECT_TRUE(again->whole_picture);
  // Once the held pictures have let it go too, it is decoded again.
  held_pictures().clear();
  ASSERT_TRUE(decode_for_analysis("/photos/whole-first.png").has_value());
  EXPECT_EQ(fake.full_calls.load(), 2);
}

// Each file counts a thumbnail miss and then a full decode. On the 500th file the miss counter
// reaches 500 first and logs while full_decode is still 499; the full decode then reaches 500 and
// logs the second line.
TEST_F(DecodeForAnalysis, StatsLineAtEveryMultipleOf500) {
  FakeDecoders fake;
  fake.install();
  zeph_testing::LogCapture logs;
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(decode_for_analysis(fmt::format("/photos/n{}.jpg", i)).has_value());
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{
                "decode stats: thumb_hit=0 thumb_decode_fail=0 thumb_miss=500 full_decode=499",
                "decode stats: thumb_hit=0 thumb_decode_fail=0 thumb_miss=500 full_decode=500"}));
}

TEST_F(DecodeForAnalysis, ConcurrentCallersShareOneCache) {
  FakeDecoders fake;
  fake.install();
  // 7 and 40 share no factor, so (i * 7 + t) % 40 visits all 40 files in any 40 calls in a row.
  // Each thread thus asks for every file five times, starting at a different one.
  constexpr int kThreads = 8, kCalls = 200, kFiles = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const auto a =
            decode_for_analysis(fmt::format("/photos/thumb{}.jpg", (i * 7 + t) % kFiles));
        // Failures are only tallied in the threads and are checked once, after the join.
        if (!a || a->image->width != 160 || a->colors.v[0] != 255) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Racing analyses of one file replace each other; each file is held once.
  EXPECT_EQ(decoded_cache_usage(),
            std::make_pair(std::uint64_t{kFiles}, std::uint64_t{kFiles} * (160 * 120 + 128)));
  // Not an equality: threads that miss the same file before the first of them inserts it each
  // decode it.
  EXPECT_GE(fake.thumb_calls.load(), kFiles);
  // Every thumbnail call of these files succeeds, so the counter and the fake's own count must
  // agree even when decodes race.
  EXPECT_EQ(decode_stats().thumb_hit, static_cast<std::uint64_t>(fake.thumb_calls.load()));
}

// Real files through the library's decoders.
class AnalysisOfFiles : public zeph_testing::CacheDirTest {
 protected:
  // The library's decoders have to be put back for each test, since an earlier test in the same
  // process may have left its fakes installed.
  void SetUp() override {
    CacheDirTest::SetUp();
    set_analysis_sources_for_testing(library_analysis_sources());
  }
  zeph_testing::TempDir photos_;
};

TEST_F(AnalysisOfFiles, CameraJpegWithAndWithoutExifThumbnail) {
  const auto big = zeph_testing::gradient(1600, 1200);
  const std::string plain = zeph_testing::encode_jpeg(big);
  // One flat colour unlike the gradient, so the averages tell which of the two pictures was
  // analysed.
  const auto thumb_pic = zeph_testing::solid(160, 120, {200, 30, 40});
  const std::string thumb = zeph_testing::encode_jpeg(thumb_pic);
  const auto with_thumb =
      photos_.write("cam.jpg", zeph_testing::with_segment(plain, zeph_testing::exif_app1(thumb)));
  const auto without = photos_.write("plain.jpg", plain);

  const auto a = decode_for_analysis(with_thumb);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->image->width, 160u);
  EXPECT_EQ(a->image->height, 120u);
  // The tolerance allows for the loss in JPEG coding.
  EXPECT_NEAR(a->colors.v[0], 200, 3);  // the thumbnail's colours
  EXPECT_NEAR(a->colors.v[1], 30, 3);
  EXPECT_EQ(decode_stats().thumb_hit, 1u);

  const auto b = decode_for_analysis(without);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->image->width, 256u);
  EXPECT_EQ(b->image->height, 192u);
  const DecodeStats s = decode_stats();
  // The counters run on within a test: the first file added the hit, this one the miss and the
  // full decode.
  EXPECT_EQ(s.thumb_miss, 1u);
  EXPECT_EQ(s.full_decode, 1u);
}

// A HEIC of a gray picture with, when `thumb_box` > 0, a thumbnail item fitting that box;
// nothing when libheif has no HEVC encoder.
std::optional<std::string> heic_with_thumbnail(std::uint32_t w, std::uint32_t h, int thumb_box) {
  return zeph_testing::encode_heic(zeph_testing::solid(w, h, {120, 120, 120}), 80, thumb_box);
}

TEST_F(AnalysisOfFiles, HeicThumbnailItemComesFirst) {
  // A 640 x 480 picture fitted into a box of 160 gives a 160 x 120 thumbnail.
  const auto with_thumb = heic_with_thumbnail(640, 480, 160);
  const auto without = heic_with_thumbnail(640, 480, 0);
  // Without an HEVC encoder there is no file to decode, so the test is skipped and does not fail.
  if (!with_thumb || !without) GTEST_SKIP() << "no HEVC encoder";
  const auto a = decode_for_analysis(photos_.write("t.heic", *with_thumb));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->image->width, 160u);
  EXPECT_EQ(a->image->height, 120u);
  EXPECT_EQ(decode_stats().thumb_hit, 1u);
  EXPECT_EQ(decode_stats().full_decode, 0u);

  const auto b = decode_for_analysis(photos_.write("p.heic", *without));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->image->width, 256u);
  EXPECT_EQ(b->image->height, 192u);
  EXPECT_EQ(decode_stats().thumb_miss, 1u);
  EXPECT_EQ(decode_stats().full_decode, 1u);
}

TEST_F(AnalysisOfFiles, DctScaledJpegHashesLikeTheFullDecode) {
  // The scaled decode is only a faster road to the same analysis image: compare against the
  // full-size decode of the same file.
  const auto pic = zeph_testing::disc(1600, 1200, {240, 200, 40});
  const auto path = photos_.write("disc.jpg", zeph_testing::encode_jpeg(pic));
  const auto scaled = decode_for_analysis(path);
  ASSERT_TRUE(scaled.has_value()) << scaled.error();
  const auto full_picture = decode_image(path);
  ASSERT_TRUE(full_picture.has_value());
  // No orientation is passed, so the picture is analysed unturned.
  const auto full = analyse_picture(*full_picture);
  ASSERT_TRUE(full.has_value());
  // XOR leaves a 1 for each bit in which the hashes differ, and popcount counts them: at most 2
  // may differ here, and 4 for the other hash.
  EXPECT_LE(std::popcount(hash::compute_dhash(*scaled->image) ^ hash::compute_dhash(*full->image)),
            2);
  EXPECT_LE(std::popcount(hash::compute_phash(*scaled->image) ^ hash::compute_phash(*full->image)),
            4);
  // 15 bytes are five colours of three channels: the whole picture and its four quadrants.
  for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(scaled->colors.v[i], full->colors.v[i], 2) << i;
}

TEST_F(AnalysisOfFiles, UndecodableFilePassesTheDecodeTextOn) {
  const auto path = photos_.write("junk.png", "not a picture at all");
  const auto direct = decode_image(path);
  ASSERT_FALSE(direct.has_value());
  const auto a = decode_for_analysis(path);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), direct.error());
  // Begins with the JPEG start marker, so this covers a broken file that looks like a JPEG as well
  // as one of no known format.
  const auto jpeg = photos_.write("junk.jpg", "\xFF\xD8 broken");
  const auto b = decode_for_analysis(jpeg);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), decode_image(jpeg).error());
}

TEST(DecodedImageCache, ReplacedKeyKeepsItsPlaceAndItsBytesAreRecounted) {
  // The image must not be null, because the cache works out an entry's bytes from its width and
  // height.
  auto entry = [](std::uint32_t w, std::uint32_t h) {
    auto img = std::make_shared<AnalysisImage>();
    img->width = w;
    img->height = h;
    img->pixels.resize(static_cast<std::size_t>(w) * h);
    return Analysis{img, {}};
  };
  DecodedImageCache cache;
  cache.insert("a", entry(10, 10));
  cache.insert("b", entry(1, 1));
  cache.insert("a", entry(20, 10));
  // "a" first counted 100 + 128 bytes and now counts 200 + 128. With 129 for "b" that makes 457;
  // had the old 228 stayed in, it would be 685.
  EXPECT_EQ(cache.usage(), std::make_pair(std::uint64_t{2}, std::uint64_t{200 + 128 + 1 + 128}));
  EXPECT_EQ(cache.lookup("a")->image->width, 20u);
  // Together with "a" and "b" this makes 1201 keys, one more than the capacity, so exactly one
  // leaves.
  for (int i = 0; i < 1199; ++i) cache.insert(fmt::format("k{}", i), entry(1, 1));
  // "a" was first in the queue and is evicted first even though it was replaced later.
  EXPECT_FALSE(cache.lookup("a").has_value());
  EXPECT_TRUE(cache.lookup("b").has_value());
  // The 1200 entries left are all 1 x 1 and count 1 + 128 bytes each, so the larger "a" was taken
  // off at its replaced size.
  EXPECT_EQ(cache.usage(), std::make_pair(std::uint64_t{1200}, std::uint64_t{1200 * 129}));
}

}  // namespace
}  // namespace zeph_core::decode
