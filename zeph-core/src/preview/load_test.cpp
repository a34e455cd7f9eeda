/*
 * Exercises the preview loads against real files in temporary folders, checking returned bytes,
 * entry files on disk and the hit, miss and creation counters together. The prune trigger is
 * tested apart, with its own PreviewCounters and made-up times. Tests that compare the shared
 * counters with fixed numbers need them to start at zero. The last test goes below the loads to
 * read_preview_entry and write_preview_entry, which it runs against one another from several
 * threads.
 */
#include "preview/load.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "decode/magic.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/oriented_photo.h"
#include "testing/temp_dir.h"

namespace zeph_core::preview {
namespace {

using zeph_testing::TempDir;

// A made-up clock reading in milliseconds, so no test here waits. It lies far beyond 30,000, which
// makes a last prune at 0 count as long past.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Both triggers share one set of counters, so the order of the calls matters: a successful claim
// also restarts the 30 s wait.
TEST(PruneTrigger, FirstCreationThenEvery64thOrAfter30Seconds) {
  PreviewCounters counters;
  EXPECT_TRUE(claim_prune_after_creation(counters, kNow));  // last prune was "never"
  // Creations 2 to 63 fall within 63 ms of the first prune and none is a multiple of 64, so
  // neither trigger fires.
  for (int i = 2; i <= 63; ++i)
    EXPECT_FALSE(claim_prune_after_creation(counters, kNow + i)) << "creation " << i;
  // Just 64 ms after the last prune, so the count alone must grant this one.
  EXPECT_TRUE(claim_prune_after_creation(counters, kNow + 64));  // the 64th
  EXPECT_EQ(counters.last_prune_ms.load(), kNow + 64);
  // The 65th creation, one millisecond short of the wait measured from the 64th.
  EXPECT_FALSE(claim_prune_after_creation(counters, kNow + 64 + 29'999));
  // Exactly 30,000 ms is enough: the limit is inclusive.
  EXPECT_TRUE(claim_prune_after_creation(counters, kNow + 64 + 30'000));
  // A clock that went backwards counts as no time passed.
  EXPECT_FALSE(claim_prune_after_creation(counters, kNow));
  // 1 + 62 + 1 + 3 calls: refused claims are counted as creations too.
  EXPECT_EQ(counters.created.load(), 67u);
}

TEST(PruneTrigger, CounterWrapsAndOnlyOneRacerWinsTheSwap) {
  PreviewCounters counters;
  // One below the wrap of the 32-bit counter, so the next creation brings it to 0.
  counters.created = 0xFFFFFFFFu;  // 4294967295 % 64 == 63
  counters.last_prune_ms = kNow;
  // 0 is a multiple of 64, so the count grants the claim although 1 ms has passed since the last
  // prune.
  EXPECT_TRUE(claim_prune_after_creation(counters, kNow + 1));
  EXPECT_EQ(counters.created.load(), 0u);

  // The counter runs from 1 to 8 here, so the count trigger stays out of it. The time trigger is
  // due, with 59,999 ms since the last prune, and a thread that comes after the winning swap sees
  // no time passed.
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      if (claim_prune_after_creation(counters, kNow + 60'000)) winners.fetch_add(1);
    });
  // The joins come before the read of `winners`, so a late claim cannot be missed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(LoadThumbnailBytes, MissCreatesEntryThenHits) {
  TempDir dir;
  auto photo = dir.write("p.png", zeph_testing::encode_png(zeph_testing::gradient(600, 400)));
  const auto cache = dir / "thumbs";
  auto first = load_thumbnail_bytes(photo, 240, cache);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(preview_misses(), 1u);
  EXPECT_EQ(preview_counters().created.load(), 1u);
  // A request for 240 is stored under the 320 bucket, not under the requested size.
  EXPECT_TRUE(std::filesystem::exists(cache / (thumbnail_entry_name(photo, 320) + ".webp")));
  // 300 falls into the same bucket as 240, so a different request finds the same entry.
  auto second = load_thumbnail_bytes(photo, 300, cache);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(preview_hits(), 1u);
  // A hit leaves the creation count where the miss put it.
  EXPECT_EQ(preview_counters().created.load(), 1u);
  EXPECT_NE(preview_counters().last_prune_ms.load(), 0u);  // the first creation pruned
}

TEST(LoadThumbnailBytes, CorruptEntryIsMadeAgain) {
  TempDir dir;
  auto photo = dir.write("p.png", zeph_testing::encode_png(zeph_testing::gradient(64, 64)));
  const auto cache = dir / "thumbs";
  const auto entry = cache / (thumbnail_entry_name(photo, 320) + ".webp");
  // The file has the right name and starts with RIFF, but bytes 8 to 11 read JUNK where a WebP
  // file has WEBP.
  dir.write("thumbs/" + entry.filename().string(), "RIFF....JUNKjunk");
  auto bytes = load_thumbnail_bytes(photo, 100, cache);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(zeph_testing::read_file(entry), std::string(bytes->begin(), bytes->end()));
}

TEST(LoadThumbnailBytes, ErrorsPassThroughAndWriteNothing) {
  TempDir dir;
  auto photo = dir.write("bad.jpg", "not a jpeg");
  const auto cache = dir / "thumbs";
  auto bytes = load_thumbnail_bytes(photo, 320, cache);
  ASSERT_FALSE(bytes);
  // rfind with position 0 tests for a prefix, which leaves the rest of the decoder's message free.
  EXPECT_EQ(bytes.error().rfind("decode(scaled) failed ", 0), 0u) << bytes.error();
  // Not even the folder exists afterwards: a failed decode ends the load before a write could
  // create it.
  EXPECT_FALSE(std::filesystem::exists(cache));
  auto url = full_image_data_url(photo, cache);
  ASSERT_FALSE(url);
}

TEST(LoadFullImageBytes, CachesUnderFullName) {
  TempDir dir;
  auto photo = dir.write("p.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(300, 200)));
  const auto cache = dir / "thumbs";
  auto url = full_image_data_url(photo, cache);
  ASSERT_TRUE(url) << url.error();
  // "/9j/" is the base64 of FF D8 FF, the bytes a JPEG starts with.
  EXPECT_EQ(url->rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(cache / (full_entry_name(photo) + ".jpg")));
  auto again = load_full_image_bytes(photo, cache);
  ASSERT_TRUE(again);
  // The data URL call was the miss; this one finds the entry it wrote.
  EXPECT_EQ(preview_hits(), 1u);
  auto thumb = thumbnail_data_url(photo, 320, cache);
  ASSERT_TRUE(thumb);
  // "UklGR" is the base64 of "RIF" and the first six bits of the second F, so it shows a RIFF file
  // without touching the length that follows.
  EXPECT_EQ(thumb->rfind("data:image/webp;base64,UklGR", 0), 0u);
}

// Entries made before previews were turned the way the photo is seen: a photo that needs no
// turning keeps its entry (renamed, not made again); a tagged photo's entry is dropped and its
// preview made anew, upright.
TEST(LoadPreviews, EntriesFromBeforeTheTurnServeOnlyPhotosThatNeedNone) {
  TempDir dir;
  // Sides of different length, so a quarter turn shows in the size alone.
  const auto seen = zeph_testing::gradient(90, 60);
  const auto plain = dir.write("plain.jpg", zeph_testing::encode_jpeg(seen));
  const auto turned =
      dir.write("turned.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate90));
  const auto cache = dir / "thumbs";
  // The length 16 is needed because the literal holds zero bytes; without it the string would end
  // after \x10. Only the header is that of a WebP file, and the text after it makes the old entry
  // recognizable.
  const std::string old_webp = std::string("RIFF\x10\0\0\0WEBPVP8L", 16) + "made earlier";
  const std::string old_jpeg = "\xFF\xD8\xFF made earlier";
  struct Case {
    std::filesystem::path photo;
    // Whether the old entry's bytes must live on under the new name.
    bool kept;
  } cases[] = {{plain, true}, {turned, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photo.filename().string());
    const auto old_thumb = unturned_thumbnail_entry_name(c.photo, 320) + ".webp";
    const auto old_full = unturned_full_entry_name(c.photo) + ".jpg";
    dir.write("thumbs/" + old_thumb, old_webp);
    dir.write("thumbs/" + old_full, old_jpeg);
    // Taken anew for each photo, since the counter runs on from one case to the next.
    const std::uint32_t created = preview_counters().created.load();
    auto thumb = load_thumbnail_bytes(c.photo, 320, cache);
    auto full = load_full_image_bytes(c.photo, cache);
    ASSERT_TRUE(thumb && full);
    // The old names vanish in both cases, by a rename for the plain photo and by deletion for the
    // tagged one.
    EXPECT_FALSE(std::filesystem::exists(cache / old_thumb));
    EXPECT_FALSE(std::filesystem::exists(cache / old_full));
    EXPECT_TRUE(std::filesystem::exists(cache / (thumbnail_entry_name(c.photo, 320) + ".webp")));
    EXPECT_TRUE(std::filesystem::exists(cache / (full_entry_name(c.photo) + ".jpg")));
    if (c.kept) {
      EXPECT_EQ(std::string(thumb->begin(), thumb->end()), old_webp);
      EXPECT_EQ(std::string(full->begin(), full->end()), old_jpeg);
      // Taking over an entry is not a creation.
      EXPECT_EQ(preview_counters().created.load(), created);
    } else {
      auto shown = decode::decode_by_magic(*thumb);
      ASSERT_TRUE(shown);
      // An unturned preview would measure 60 x 90. Both sides are below 320, so the thumbnail
      // keeps the photo's own size.
      EXPECT_EQ(std::make_pair(shown->width, shown->height), std::make_pair(90u, 60u));
      // One for the thumbnail and one for the full-size preview.
      EXPECT_EQ(preview_counters().created.load(), created + 2);
    }
  }
}

TEST(Base64, PadsLikeTheStandard) {
  // Lengths 0 to 4 cover two, one and no padding signs. The last input has bytes above 0x7F and
  // gives "/" from the standard alphabet, where the URL variant has "_".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(Bytes(in.begin(), in.end())), out);
}

// Eight writers replace one entry over and over while a reader watches: every read must be
// one writer's whole picture.
TEST(WritePreviewEntry, ConcurrentWritersNeverLeaveATornEntry) {
  TempDir dir;
  const auto cache = dir / "thumbs";
  std::vector<Bytes> pictures;
  for (std::uint32_t t = 0; t < 8; ++t) {
    // Sides run from 16 to 72 pixels, so the pictures differ and a mixture of two matches none of
    // them.
    auto s = zeph_testing::encode_webp(zeph_testing::checkerboard(16 + 8 * t, 16 + 8 * t, 1 + t));
    pictures.emplace_back(s.begin(), s.end());
  }
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto got = read_preview_entry(cache, "same");
      // Nothing to read before the first write has landed, which is not a bad read.
      if (!got) continue;
      reads.fetch_add(1);
      auto pic = decode::decode_by_magic(*got);
      // Decoding alone is not enough: the bytes must equal one of the eight pictures in full.
      if (!pic || std::find(pictures.begin(), pictures.end(), *got) == pictures.end())
        bad_reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (std::size_t t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      // Makes 1,600 replacements in total. A failed ASSERT_TRUE returns from this lambda, ending
      // one writer and not the test.
      for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(write_preview_entry(cache, "same", "webp", pictures[t]));
    });
  for (auto& w : writers) w.join();
  // Set after the writers have finished, so the reader watches through the last replacement.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto last = read_preview_entry(cache, "same");
  ASSERT_TRUE(last);
  EXPECT_TRUE(decode::decode_by_magic(*last));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cache)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace zeph_core::preview
