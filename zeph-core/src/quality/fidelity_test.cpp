/*
 * Checks how a group of similar photos is ordered so that the one to keep comes first.
 * Hand-written tables pin the single rules: halvings, pixel levels, one capture or two, and the
 * plan that combines them. Seeded random groups then go both through KeepPlan and through a
 * separate reference ordering, and the two answers must agree. The later tests run the same
 * comparison through order_group, best_index_for, score_groups and the trials. They share the
 * on-disk cache as state: sizes, hashes and scores are placed there first, so that many of the
 * photos need no real file.
 */
#include "quality/fidelity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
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
#include "testing/photo_folder.h"

namespace zeph_core::quality {
namespace {

using cache::PixelSize;
using model::PhotoFile;

// The count is how often the largest can be halved, rounding down, before it would drop below the
// value. For 33 and 8 the steps are 16, 8, then 4, which is too small, so the answer is 2.
TEST(Halvings, WholeHalvingsBetweenTheLargestAndTheValue) {
  struct Case {
    std::uint64_t largest, value;
    std::uint32_t want;
  };
  // The edges are here too: 15 and 7 fall just short of a full doubling and count 0, two zeros
  // count 0, and a zero value under a non-zero largest gives 64 rather than an endless loop. The
  // UINT64_MAX rows catch arithmetic that would double the value past 64 bits.
  for (const Case c : {Case{8, 8, 0}, Case{15, 8, 0}, Case{16, 8, 1}, Case{7, 4, 0}, Case{8, 4, 1},
                       Case{33, 8, 2}, Case{0, 0, 0}, Case{5, 0, 64}, Case{UINT64_MAX, 1, 63},
                       Case{UINT64_MAX, UINT64_MAX / 2, 1}, Case{1920000, 480000, 2}})
    EXPECT_EQ(halvings(c.largest, c.value), c.want) << c.largest << " / " << c.value;
}

KeepFacts sized(std::uint32_t w, std::uint32_t h, std::string format = "jpeg") {
  // Everything but the pixels stays at its default, so a test that sets one more fact knows that
  // this fact alone made the difference.
  KeepFacts f;
  f.pixels = {w, h, std::move(format)};
  return f;
}

// Hashes of a picture and of near copies of it: `changed_bits` of the dHash flipped (the strict
// test allows 6), the colours lifted by `lift` per channel (it allows 56 over the three).
hash::FileHashes picture_hashes(int changed_bits = 0, std::uint8_t lift = 0) {
  hash::FileHashes h;
  // Subtracting 1 from the shifted bit sets the lowest `changed_bits` bits, and the XOR flips just
  // those. As the flips always start at the lowest bit, two results differ by the difference of
  // their counts: 2 and 9 changed bits are 7 apart. The count must stay below 64, the width of the
  // shifted value.
  h.dhash = 0x5A5A'F0F0'3C3C'0FF0ULL ^ ((std::uint64_t{1} << changed_bits) - 1);
  // The pHash is the same in all results, so only the dHash and the colours can tell two of these
  // pictures apart.
  h.phash = 0x1234'5678'9ABC'DEF0ULL;
  for (auto& v : h.colors.v) v = static_cast<std::uint8_t>(100 + lift);
  return h;
}

// Expected levels are listed by position in the input, not by rank, and level 0 is the best. A
// level's largest member sets its limit, and the first member below 97 % of it opens the next
// level and sets a new limit.
TEST(PixelLevels, WithinThreePercentOfTheLevelsLargestIsOneLevel) {
  struct Case {
    const char* what;
    std::vector<KeepFacts> members;
    std::vector<std::uint32_t> want;
  };
  // In the stepping case the first limit is 97,000 pixels, so 98,000 stays on level 0 and 96,000
  // opens level 1. The new limit is 93,120, so 94,000 stays with it. In the last case the products
  // lie near 2^64, where multiplying by a percentage would overflow 64 bits; a fortieth less is
  // 2.5 % and stays, a thirtieth less is 3.3 % and drops.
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
  // Both sides of a pair get the same 1600 by 1200 size, so the times, sub-seconds and hashes
  // decide unless a case clears the pixels afterwards.
  const auto shot = [](std::optional<std::int64_t> captured, std::int64_t modified,
                       std::optional<std::string> sub = std::nullopt,
                       std::optional<hash::FileHashes> hashes = std::nullopt) {
    KeepFacts f = sized(1600, 1200);
    f.captured = captured;
    f.modified_secs = modified;
    f.sub_seconds = std::move(sub);
    f.hashes = hashes;
    return f;
  };
  KeepFacts unknown = shot(std::nullopt, 0);
  unknown.pixels = {};
  // One side has neither a size nor a capture time and the other has both, yet the shared content
  // hash must still make them one capture. That shows that equal bytes are asked about before the
  // unknown size can say no.
  KeepFacts hashed_a = unknown, hashed_b = shot(100, 0);
  hashed_a.blake3 = hashed_b.blake3 = "same bytes";
  // Its hashes equal those of the photo it is paired with, so the expected no can only come from
  // the missing size.
  KeepFacts unknown_near = shot({}, 0, {}, picture_hashes());
  unknown_near.pixels = {};
  // These sit right at the limits of the strict test: 6 bits and 3 × 18 = 54 of colour still pass,
  // while 7 bits fail on the dHash alone and 3 × 19 = 57 fails on the colours alone.
  const auto near = picture_hashes(), also_near = picture_hashes(6, 18),
             not_near = picture_hashes(7), other_colours = picture_hashes(0, 19);
  struct Case {
    const char* what;
    KeepFacts a, b;
    bool want;
  };
  // The cases also fix which fact outranks which. Equal bytes win over everything and an unknown
  // size then refuses. A capture time on one side only is a yes, and different seconds or
  // different sub-seconds are a no even for near copies. Only when sub-seconds are missing on a
  // side do the hashes, and without them the gap between the write times, get a say.
  const Case cases[] = {
      {"neither has a capture time (screenshots, scans)", shot({}, 0), shot({}, 0), true},
      // Members of a verified group: one that lost the capture time is a copy, whatever its
      // hashes say (a conversion, a panorama's re-encode).
      {"only one has a capture time", shot(100, 0), shot({}, 500), true},
      {"only one has a capture time, near copies: a copy that lost it", shot(100, 0, {}, near),
       shot({}, 1, {}, also_near), true},
      {"only one has a capture time, hashes of one only", shot(100, 0, {}, near), shot({}, 1),
       true},
      {"only one has a capture time, dHashes apart", shot(100, 0, {}, near),
       shot({}, 1, {}, not_near), true},
      {"only one has a capture time, colours apart", shot(100, 0, {}, near),
       shot({}, 1, {}, other_colours), true},
      {"different capture seconds", shot(100, 0), shot(101, 500), false},
      {"different capture seconds, near copies", shot(100, 0, {}, near), shot(101, 500, {}, near),
       false},
      {"equal time and sub-seconds", shot(100, 0, "25"), shot(100, 0, "25"), true},
      {"equal second, different sub-seconds: a burst", shot(100, 0, "25"), shot(100, 900, "5"),
       false},
      {"equal second, different sub-seconds, near copies: still a burst", shot(100, 0, "25", near),
       shot(100, 1, "5", near), false},
      {"sub-seconds on one only", shot(100, 0, "25"), shot(100, 900), false},
      {"sub-seconds on one only, near copies: an edit that dropped them", shot(100, 0, "25", near),
       shot(100, 2, {}, also_near), true},
      {"no sub-seconds, written 11 s apart: a copy", shot(100, 0), shot(100, 11), true},
      {"no sub-seconds, written 10 s apart: maybe a burst", shot(100, 10), shot(100, 0), false},
      {"no sub-seconds, written together: a burst", shot(100, 5), shot(100, 5), false},
      {"no sub-seconds, near copies written 2 s apart: one photo", shot(100, 5, {}, near),
       shot(100, 7, {}, also_near), true},
      {"an unknown picture size is nobody's copy", unknown, shot({}, 0), false},
      {"an unknown picture size is nobody's near copy", unknown_near, shot(100, 0, {}, near),
       false},
      {"the same bytes are one capture whatever else", hashed_a, hashed_b, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_capture(c.a, c.b), c.want) << c.what;
    // The answer must not depend on which photo is named first, since a group can list its members
    // in either order.
    EXPECT_EQ(one_capture(c.b, c.a), c.want) << c.what << " (swapped)";
  }
}

// One member of a plan's table.
struct Member {
  // The cases name these fields in designated initialisers, which C++ accepts only in declaration
  // order. Moving a field here breaks the tables below, and a new one needs a default so that the
  // existing rows keep their meaning.
  std::uint32_t width = 1600;
  std::int64_t modified = 0;
  // The capture time in seconds; left empty it stands for a photo that lost it or had none.
  std::optional<std::int64_t> shot = {};
  std::uint64_t size = 1000;
  std::optional<std::string> sub = {};
  std::uint32_t nanos = 0;
  std::string format = "jpeg";
  bool camera = false;
  std::optional<std::uint32_t> quality = {};
  std::optional<hash::FileHashes> hashes = {};
  bool marked = false;
  bool resaved = false;
  bool edited = false;
  // The pixels of the picture inside a frame. Where it is set, it counts for the level instead of
  // the whole canvas.
  std::optional<std::uint64_t> picture = {};

  KeepFacts facts() const {
    // The height follows from the width, so one number sets the pixel count: 1600 gives 1600 ×
    // 1200 and 1280 gives 1280 × 960, which is 64 % of the former and well outside the 3 %
    // tolerance.
    KeepFacts f = sized(width, width * 3 / 4, format);
    f.modified_secs = modified;
    f.modified_nanos = nanos;
    f.captured = shot;
    f.size = size;
    f.sub_seconds = sub;
    f.names_camera = camera;
    f.jpeg_quality = quality;
    f.hashes = hashes;
    f.marked_copy = marked;
    f.resaved = resaved;
    f.edit_marked = edited;
    f.picture_pixels = picture;
    return f;
  }
};

TEST(KeepPlan, PixelsThenTheOriginalThenTheStrategy) {
  // The strategy here prefers the higher key; every case gives the copies the higher keys.
  struct Case {
    const char* what;
    std::vector<Member> members;
    // One score per member, by position. Most rows give the higher score to the member that must
    // lose, so a plan that let the strategy decide too early would fail.
    std::vector<double> keys;
    // True for a group of byte copies, where pixels no longer count: the 400-wide member in such a
    // case ranks between two 1600-wide ones by its age alone.
    bool identical;
    // Positions into `members`, the one to keep first.
    std::vector<std::size_t> want;
    // By position, not by rank, and it speaks of age only. The untimed near copy written first is
    // ranked second and is still the earliest. Two members can both be it: frames written at 0 s
    // and 1 s count as a burst, and the file of 3600 s is a later copy of each.
    std::vector<bool> earliest;
  };
  // The first two pass the strict test against each other, with 3 bits and 30 of colour between
  // them. The third fails it on both counts, with 20 bits and 180.
  const auto near = picture_hashes(), also_near = picture_hashes(3, 10),
             unlike = picture_hashes(20, 60);
  // The framed case shows how the box counts: its canvas is 1920 × 1440 = 2,764,800 pixels, but
  // the box holds 1,080,000, which is below 97 % of the other photo's 1,228,800. It therefore
  // follows, although it was written first and scores higher.
  const Case cases[] = {
      {"an edited copy made a day later follows its original",
       {{.modified = 86400, .shot = 7}, {.modified = 0, .shot = 7}},
       {9, 1},
       false,
       {1, 0},
       {false, true}},
      {"a crop of 80 % has fewer pixels: the strategy never sees it beside the original",
       {{.width = 1280, .modified = 0, .shot = 7}, {.modified = 86400, .shot = 7}},
       {9, 1},
       false,
       {1, 0},
       {false, false}},
      {"a burst's frames of different seconds: the strategy's order",
       {{.modified = 0, .shot = 7}, {.modified = 2, .shot = 9}},
       {1, 9},
       false,
       {1, 0},
       {false, false}},
      {"frames of one second with different sub-seconds: the strategy's order",
       {{.modified = 0, .shot = 7, .sub = "1", .hashes = near},
        {.modified = 100, .shot = 7, .sub = "6", .hashes = near}},
       {1, 9},
       false,
       {1, 0},
       {false, false}},
      {"equal modification times: the larger re-save of one size and format, then scan order; "
       "no age decided",
       {{.modified = 5, .size = 400}, {.modified = 5, .size = 1000}, {.modified = 5, .size = 1000}},
       {9, 5, 1},
       false,
       {1, 2, 0},
       {false, false, false}},
      {"two frames of one second written together and a copy of them made later",
       {{.modified = 0, .shot = 7}, {.modified = 1, .shot = 7}, {.modified = 3600, .shot = 7}},
       {1, 5, 9},
       false,
       {1, 0, 2},
       {true, true, false}},
      {"a HEIC made later without EXIF, reading sharper: the photo with the capture time first",
       {{.modified = 0, .shot = 7, .hashes = near},
        {.modified = 86400, .format = "heif", .hashes = also_near}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"an untimed near copy written first still follows the photo with the capture time",
       {{.modified = 100, .shot = 7, .hashes = near}, {.modified = 0, .hashes = near}},
       {1, 9},
       false,
       {0, 1},
       {false, true}},
      {"an untimed member whose hashes are unlike the timed one's still follows it",
       {{.modified = 0, .shot = 7, .hashes = near}, {.modified = 86400, .hashes = unlike}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"a re-save at quality 98 from the pixels of the quality-90 original follows it",
       {{.modified = 0, .shot = 7, .quality = 90},
        {.modified = 86400, .shot = 7, .quality = 98, .resaved = true}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"an editor's export at a higher quality follows the camera's file",
       {{.modified = 0, .shot = 7, .quality = 90},
        {.modified = 86400, .shot = 7, .quality = 100, .edited = true}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"a framed picture counts its box: a larger canvas around fewer pixels follows",
       {{.width = 1280, .modified = 86400, .shot = 7},
        {.width = 1920, .modified = 0, .format = "png", .picture = 1200 * 900}},
       {1, 9},
       false,
       {0, 1},
       {false, false}},
      {"an original rewritten with tags after its re-save at quality 75: the higher quality",
       {{.modified = 86400, .shot = 7, .quality = 92},
        {.modified = 3600, .shot = 7, .quality = 75}},
       {1, 9},
       false,
       {0, 1},
       {false, true}},
      {"quality counts between JPEGs only: a PNG written later follows by age",
       {{.modified = 0, .shot = 7, .quality = 60, .hashes = near},
        {.modified = 2, .shot = 7, .format = "png", .hashes = near}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"a watermarked copy written 2 s later with the capture time: one photo, the older first",
       {{.modified = 0, .shot = 7, .quality = 92, .hashes = near},
        {.modified = 2, .shot = 7, .quality = 92, .hashes = also_near}},
       {1, 9},
       false,
       {0, 1},
       {true, false}},
      {"copies 25 ms apart within one second: the nanoseconds decide",
       {{.modified = 5, .shot = 7, .nanos = 25'000'000, .hashes = near},
        {.modified = 5, .shot = 7, .hashes = near}},
       {9, 1},
       false,
       {1, 0},
       {false, true}},
      {"at one time to the nanosecond, a name marked as a copy follows",
       {{.modified = 5, .shot = 7, .nanos = 9, .hashes = near, .marked = true},
        {.modified = 5, .shot = 7, .nanos = 9, .hashes = near}},
       {9, 1},
       false,
       {1, 0},
       {false, false}},
      {"a copy that lost the camera's names, written first, follows",
       {{.modified = 0, .shot = 7, .hashes = near},
        {.modified = 5, .shot = 7, .camera = true, .hashes = near}},
       {9, 1},
       false,
       {1, 0},
       {true, false}},
      {"an edit that dropped the sub-seconds, written first, follows",
       {{.modified = 0, .shot = 7, .hashes = near},
        {.modified = 5, .shot = 7, .sub = "25", .hashes = also_near}},
       {9, 1},
       false,
       {1, 0},
       {true, false}},
      {"byte copies: the older file whatever the scores",
       {{.modified = 50, .shot = 7},
        {.modified = 10, .shot = 7},
        {.width = 400, .modified = 30, .shot = 7}},
       {9, 1, 5},
       true,
       {1, 2, 0},
       {false, true, false}},
      {"byte copies of one time: the strategy's order, no age decided",
       {{.modified = 10, .shot = 7}, {.modified = 10, .shot = 7}},
       {1, 9},
       true,
       {1, 0},
       {false, false}},
      {"byte copies 25 ms apart: the older",
       {{.modified = 10, .nanos = 25'000'000}, {.modified = 10}},
       {9, 1},
       true,
       {1, 0},
       {false, true}},
      {"byte copies of one time, one named as a copy: the other",
       {{.modified = 10, .marked = true}, {.modified = 10}, {.modified = 10, .marked = true}},
       {9, 5, 1},
       true,
       {1, 0, 2},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<KeepFacts> members;
    for (const Member& m : c.members) members.push_back(m.facts());
    // Member::facts leaves the scan order unset, so it is filled in here. The case with equal
    // times and sizes needs it as its last tie-break.
    for (std::size_t i = 0; i < members.size(); ++i) members[i].scan_order = i;
    const KeepPlan plan(members, c.identical);
    const auto order = plan.order([&](std::size_t a, std::size_t b) {
      // Falling back to the position gives equal scores a fixed order, so the result cannot vary
      // with the sorting method.
      return c.keys[a] != c.keys[b] ? c.keys[a] > c.keys[b] : a < b;
    });
    EXPECT_EQ(order, c.want) << c.what;
    const auto lead = plan.may_lead();
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(plan.earliest_copy(i), c.earliest[i]) << c.what << " " << i;
      if (i == c.want[0]) {
        // Only the winner is checked here: whoever came first must have been allowed to. The
        // random test below checks the flag for each member.
        EXPECT_TRUE(lead[i]) << c.what;
      }
    }
  }
}

zeph_testing::ReferenceMember as_reference(const KeepFacts& f) {
  // The values are matched to the reference's fields by position. Several neighbours share a type,
  // such as the edit mark and the re-save flag, so a swapped pair would compile and quietly
  // compare the wrong facts.
  return {f.size,           f.pixels.width,  f.pixels.height, f.pixels.format, f.modified_secs,
          f.modified_nanos, f.captured,      f.sub_seconds,   f.names_camera,  f.jpeg_quality,
          f.hashes,         f.blake3,        f.marked_copy,   f.scan_order,    f.edit_marked,
          f.resaved,        f.picture_pixels};
}

// Facts drawn from small sets, so sizes within the tolerance, equal times, shared capture
// seconds, sub-seconds, near copies and byte copies are common.
KeepFacts random_facts(std::mt19937& rng) {
  // The sizes straddle the tolerance of 1600 × 1200, whose limit is 1,862,400 pixels: 1580 × 1180
  // is 1,864,400 and just stays, 1570 × 1170 is 1,836,900 and drops. The empty last entry is a
  // photo of unknown size.
  static const PixelSize dims[] = {{1600, 1200, "jpeg"}, {1600, 1200, "png"},  {1590, 1200, "jpeg"},
                                   {1580, 1180, "jpeg"}, {1570, 1170, "jpeg"}, {800, 600, "jpeg"},
                                   {1280, 800, "png"},   {4000, 3000, "heif"}, {}};
  // The values lie on and next to doublings, such as 1999, 2000 and 2001, where counting halvings
  // of the file size changes its answer.
  static const std::uint64_t sizes[] = {0, 1, 999, 1000, 1999, 2000, 2001, 4000, 4001, 123457};
  // The doubled zero makes equal times frequent. The gap from 0 to 11 is the shortest that makes
  // two files without sub-seconds a copy, while 5 to 11 and 11 to 20 are still too close.
  static const std::int64_t times[] = {0, 0, 5, 11, 20, 86400};
  static const std::uint32_t nanos[] = {0, 0, 0, 1, 25'000'000, 999'999'999};
  static const std::uint32_t qualities[] = {40, 75, 92, 92, 97};
  // Being near copies does not carry over from pair to pair here. The first and third are near (5
  // bits, 54 of colour), and so are the third and fourth (4 bits, 54), but the first and fourth
  // are 9 bits apart. Groups with such chains test that the plan and the reference resolve them
  // alike.
  static const hash::FileHashes hashes[] = {picture_hashes(), picture_hashes(2, 8),
                                            picture_hashes(5, 18), picture_hashes(9),
                                            picture_hashes(0, 40)};
  KeepFacts f;
  f.size = sizes[rng() % std::size(sizes)] + (rng() % 4 == 0 ? rng() % 100000 : 0);
  f.pixels = dims[rng() % std::size(dims)];
  f.modified_secs = times[rng() % std::size(times)];
  f.modified_nanos = nanos[rng() % std::size(nanos)];
  // Only 1000 and 1001 occur. random_group subtracts 1000 to index a table of two texts, so a
  // wider range here needs a longer table there.
  if (rng() % 3) f.captured = 1000 + std::int64_t(rng() % 2);
  if (rng() % 3 == 0) f.sub_seconds = rng() % 2 ? "5" : "25";
  f.names_camera = rng() % 2;
  if (rng() % 3) f.jpeg_quality = qualities[rng() % std::size(qualities)];
  if (rng() % 6) f.hashes = hashes[rng() % std::size(hashes)];
  // The content hash is drawn apart from the other facts, so two members may share it and still
  // differ in size or time. Both orderings must settle even such groups in the same way.
  if (rng() % 5 == 0) f.blake3 = rng() % 2 ? "a" : "b";
  f.marked_copy = rng() % 4 == 0;
  f.edit_marked = rng() % 5 == 0;
  f.resaved = rng() % 5 == 0;
  // The box is the whole picture, half of it or a third. It is drawn only for a known size, as
  // there is nothing to take a share of otherwise.
  if (f.pixels.known() && rng() % 5 == 0)
    f.picture_pixels = std::uint64_t{f.pixels.width} * f.pixels.height / (1 + rng() % 3);
  return f;
}

TEST(KeepPlan, MatchesTheReferenceOnRandomGroups) {
  // A fixed seed gives the same groups on each run, and the trace below names the round, so a
  // failure can be repeated.
  const unsigned seed = 3317;
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    // Every fourth round is treated as a group of byte copies, whatever its random facts say.
    const bool identical = round % 4 == 0;
    std::vector<KeepFacts> facts(1 + rng() % 8);
    std::vector<zeph_testing::ReferenceMember> ref;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      facts[i] = random_facts(rng);
      facts[i].scan_order = facts.size() - 1 - i;  // scan order is not list order
      ref.push_back(as_reference(facts[i]));
    }
    std::vector<double> keys(facts.size());
    // With three possible scores for up to eight members, ties are common and the later tie-breaks
    // get used.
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
    for (std::size_t i = 0; i < facts.size(); ++i) {
      // To learn whether a member could lead, the reference is run once more with a strategy that
      // prefers this member to all others. If it still does not come first, the plan's own rules
      // hold it back, and may_lead must say no.
      const auto first_when_favoured = zeph_testing::reference_keep_order(
          ref,
          [&](std::size_t a, std::size_t b) {
            // True when exactly one of the two is the favoured member. Comparing it with itself
            // falls through to `before`, which answers false, as a sort needs.
            if ((a == i) != (b == i)) return a == i;
            return before(a, b);
          },
          identical)[0];
      // The text is built only when the assertion fails, since googletest evaluates what is
      // streamed into it only then; the 3000 rounds do not pay for it.
      ASSERT_EQ(lead[i], first_when_favoured == i) << i << [&] {
        std::string t;
        for (const auto& r : ref)
          t += fmt::format("\n{}x{} {} size {} mod {} cap {} sub {} b3 {} scan {}", r.width,
                           r.height, r.format, r.size, r.modified_secs, r.captured.value_or(-1),
                           r.sub_seconds.value_or("-"), r.blake3.value_or("-"), r.scan_order);
        return t;
      }();
      ASSERT_EQ(plan.earliest_copy(i), zeph_testing::reference_earliest_copy(ref, i, identical))
          << i;
    }
  }
}

class Fidelity : public zeph_testing::CacheDirTest {
 protected:
  void SetUp() override {
    // The override replaces the base's set-up, so it has to be called by hand, and first, before
    // anything here relies on what it prepares.
    CacheDirTest::SetUp();
    zeph_testing::install_fake_analysis_decoder();
  }
  // googletest makes a new fixture object for each test, so each one starts with its own folder
  // and no test sees another's files.
  zeph_testing::TempDir files_;
};

TEST_F(Fidelity, PictureSizesAreReadFromTheHeaderOnceAndKept) {
  const auto jpeg =
      files_.write("a.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(40, 30)));
  const auto noise = files_.write("noise.jpg", std::string(100, 'x'));
  // Nothing is stored yet, which proves that the row found further down was put there by
  // cached_pixel_size itself.
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, jpeg), std::nullopt);
  EXPECT_EQ(cached_pixel_size(jpeg), (PixelSize{40, 30, "jpeg"}));
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, jpeg),
            cache::CacheValue(PixelSize{40, 30, "jpeg"}));
  // An unreadable header is remembered as unknown; a missing file is not remembered at all.
  EXPECT_EQ(cached_pixel_size(noise), PixelSize{});
  // An empty PixelSize in the cache is an answer, "looked at and unknown", and differs from
  // nullopt, which means that nothing was stored.
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, noise), cache::CacheValue(PixelSize{}));
  EXPECT_EQ(cached_pixel_size(files_ / "missing.jpg"), PixelSize{});
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, files_ / "missing.jpg"), std::nullopt);
  // What the cache holds is what counts: the header is not read again.
  cache::cache_put(cache::CacheKind::PixelSize, jpeg, std::nullopt, PixelSize{4, 3, "jpeg"});
  // The planted 4 by 3 differs from the file's real 40 by 30, so the result shows which of the two
  // was used.
  EXPECT_EQ(cached_pixel_size(jpeg), (PixelSize{4, 3, "jpeg"}));
}

// A size stored before sizes were given as seen still holds for a photo that needs no turning;
// a photo its tag turns a quarter is read anew, its sides exchanged.
TEST_F(Fidelity, SizesFromBeforeTheTurnHoldOnlyForPhotosThatNeedNone) {
  const auto seen = zeph_testing::gradient(30, 40);
  const auto plain = files_.write("plain.jpg", zeph_testing::encode_jpeg(seen));
  const auto turned =
      files_.write("turned.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate90));
  // Both photos get a row under the older key version with a size that is wrong for either, so an
  // answer of 4 by 3 can only have come from that row.
  for (const auto& p : {plain, turned})
    cache::write_cache_row_direct(cache::CacheKind::PixelSize,
                                  cache::cache_key("file", p, cache::UNTURNED_PIXEL_SIZE_VERSION),
                                  std::nullopt, PixelSize{4, 3, "jpeg"});
  EXPECT_EQ(cached_pixel_size(plain), (PixelSize{4, 3, "jpeg"}));  // taken over, not read
  // The size is now found by a plain lookup as well, so taking it over also stored it under the
  // current key.
  EXPECT_EQ(cache::cache_get(cache::CacheKind::PixelSize, plain),
            cache::CacheValue(PixelSize{4, 3, "jpeg"}));
  EXPECT_EQ(cached_pixel_size(turned), (PixelSize{30, 40, "jpeg"}));
}

// One random group: photo records (scores, dHashes and picture sizes placed in the cache) and
// what the reference needs to know of them.
struct RandomGroup {
  // The four lists run in parallel: index i is the same photo in each, and strategy_order and the
  // tests rely on it.
  std::vector<PhotoFile> photos;
  std::vector<zeph_testing::ReferenceMember> members;
  std::vector<std::optional<double>> scores;  // QualityAI and the per-photo strategies alike
  std::vector<std::uint64_t> dhashes;
};

RandomGroup random_group(std::mt19937& rng, const std::filesystem::path& dir, int id) {
  // The repeated 2.0 makes equal scores likely, which sends the comparison on to file size and
  // position.
  static const double score_values[] = {0.5, 1.0, 2.0, 2.0, 7.5, 3.0e7, 9.0e8};
  static const char* const shot_texts[] = {"2024-01-01T00:00:00", "2024-01-01T00:00:01"};
  RandomGroup g;
  const std::size_t n = 2 + rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    KeepFacts f = random_facts(rng);
    // The files do not exist: no sub-seconds, camera names, editor's marks, JPEG quality,
    // re-saves or picture boxes can be read.
    f.sub_seconds.reset();
    f.names_camera = false;
    f.edit_marked = false;
    f.jpeg_quality.reset();
    f.resaved = false;
    f.picture_pixels.reset();
    // The hashes must exist here, as the dHash is cached and the medoid order is computed from it.
    // The 0 to 7 changed bits fall on both sides of the strict limit of 6.
    if (!f.hashes) f.hashes = picture_hashes(static_cast<int>(rng() % 8));
    f.scan_order = i;
    const bool scored = rng() % 6 != 0;
    PhotoFile p;
    // The record built here has no field set for a marked copy, so the " (1)" in the name is what
    // tells the code under test. The reference gets the same fact through `marked_copy`, and the
    // two must stay in step.
    p.path = (dir / fmt::format("{}g{}_{}{}.jpg", scored ? "" : "broken-", id, i,
                                f.marked_copy ? " (1)" : ""))
                 .string();
    p.size = f.size;
    p.modified_secs = f.modified_secs;
    p.modified_nanos = f.modified_nanos;
    if (f.captured) p.captured_at = shot_texts[*f.captured - 1000];
    p.blake3 = f.blake3;
    std::optional<double> s;
    if (scored) {
      s = score_values[rng() % std::size(score_values)];
      // One score is stored under the name of each strategy but two: the largest file is judged by
      // its size and the medoid by its dHashes, so neither has a score to look up.
      for (PickStrategy k : config::kAllPickStrategies)
        if (k != PickStrategy::LargestFile && k != PickStrategy::GroupMedoid)
          cache::cache_put(cache::CacheKind::Score, p.path, config::strategy_variant_name(k), *s);
    }
    const std::uint64_t d = f.hashes->dhash;
    // The cache value is a signed integer, so the top bit may turn it negative. The bit pattern
    // stays the same, and only the bits matter for distances.
    cache::cache_put(cache::CacheKind::DHash, p.path, std::nullopt, std::int64_t(d));
    cache::cache_put(cache::CacheKind::PHash, p.path, std::nullopt, std::int64_t(f.hashes->phash));
    cache::cache_put(cache::CacheKind::AvgColors, p.path, std::nullopt, f.hashes->colors);
    // An unknown size is stored as unknown half the time and otherwise left out. With no file to
    // read, both ways must end in the same unknown size.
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
  // The lambda refers to the group instead of copying it, and the returned orders carry it along,
  // so the group must outlive them.
  const auto size = [&g](std::size_t i) { return g.photos[i].size; };
  // Equal sizes compare false both ways, so this order leaves ties open for the caller to settle,
  // unlike the two below.
  if (s == PickStrategy::LargestFile)
    return [=](std::size_t a, std::size_t b) { return size(a) > size(b); };
  if (s == PickStrategy::GroupMedoid) {
    // Each sum is a photo's total bit distance to the whole group, its own share being 0. With 0,
    // 2 and 5 low bits flipped the sums are 7, 5 and 8, so the middle one leads.
    std::vector<std::uint32_t> sums(g.photos.size(), 0);
    for (std::size_t i = 0; i < sums.size(); ++i)
      for (std::size_t j = 0; j < sums.size(); ++j)
        sums[i] += static_cast<std::uint32_t>(std::popcount(g.dhashes[i] ^ g.dhashes[j]));
    // Captured by value, because the sums are local and the returned order is used after this
    // function has ended.
    return [=](std::size_t a, std::size_t b) {
      if (sums[a] != sums[b]) return sums[a] < sums[b];
      if (size(a) != size(b)) return size(a) > size(b);
      return a < b;
    };
  }
  return [&g, size](std::size_t a, std::size_t b) {
    // Minus infinity puts a photo without a score behind all scored ones, and two such photos tie
    // and go on to size and position.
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
  // All groups are made before the first order is asked for, so each strategy sees the same groups
  // and the references taken into the list stay valid.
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
      // Only the list of positions is reordered; the photos stay where they are, so the scores and
      // reference members still match by index.
      order_group(g.photos, members, s);
      ASSERT_EQ(members, want);
      ASSERT_EQ(best_index_for(g.photos, s), want[0]);

      // The final order: composites (f32) and raw scores from score_photo, then the size,
      // then the order that order_group left.
      model::SimilarityGroup group;
      // The group is laid out in the order just found. From here on, positions mean places in this
      // new order, which `ordered`, `scored` and `final_want` all share.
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
      // score_groups reorders the photos it is given, so it works on a copy. `group` keeps the old
      // order, which is needed to turn the expected positions into paths.
      std::vector<model::SimilarityGroup> one = {group};
      ScoringOptions options;
      options.pick_mode = s;
      score_groups(one, options, nullptr);
      std::vector<std::string> got_paths, want_paths;
      for (const auto& p : one[0].photos) got_paths.push_back(p.path);
      for (std::size_t i : final_want) want_paths.push_back(group.photos[i].path);
      ASSERT_EQ(got_paths, want_paths);
      // The pick says it kept the earliest copy exactly when a copy of it was written later and
      // none earlier.
      const bool has_copy = zeph_testing::reference_earliest_copy(ordered, final_want[0]);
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
  // The files are not written to disk. The scores and sizes come from the cache and the times from
  // the records.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].algo = "blake3";
    for (std::uint64_t size : {100u, 1000u}) {
      PhotoFile p;
      p.path = (files_ / fmt::format("copy{}-{}.jpg", g, size)).string();
      p.size = size;
      // The second group's small copy is the older file.
      p.modified_secs = g == 1 && size == 100 ? 50 : 60;
      cache::cache_put(cache::CacheKind::Score, p.path, "QualityAI", 1.0);
      // The copy of 100 bytes gets 1600 × 1200 pixels and the one of 1000 bytes only 400 × 1200.
      // If pixel levels counted, the small file would lead the first group, yet the large one is
      // expected there.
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
  // Copies of one time were not told apart by age: no reason is given for them.
  EXPECT_FALSE(groups[0].best_details);
  ASSERT_TRUE(groups[1].best_details);
  EXPECT_EQ(groups[1].best_details->reason, kEarliestCopyReason);
  EXPECT_EQ(groups[1].best_details->strategy, "");  // the reason alone: nothing was measured
}

// The trials recommend by the keep plan first: QualityAI's among the scored photos that may
// lead it.
TEST_F(Fidelity, TrialsRecommendByTierFirst) {
  // Stands in for the real scorer: a path that is not in the map has no score, which is how the
  // fourth photo stays unscored.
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
  // Written one second after the other, the original first.
  std::int64_t written = 1'700'000'000;
  for (const auto& p : {original, half, resave, unscored})
    zeph_testing::photo_detail::set_modified(p, written++);
  for (const auto& [p, w] :
       {std::pair{original, 1600u}, {half, 800u}, {resave, 1600u}, {unscored, 1600u}})
    cache::cache_put(cache::CacheKind::PixelSize, p, std::nullopt,
                     PixelSize{w, w * 3 / 4, p == unscored ? "png" : "jpeg"});
  // The photo that must be recommended gets the lowest score of the three, and the re-save gets
  // the highest, so following the scores alone would pick the wrong one.
  source.scores = {{half.string(), 90}, {resave.string(), 95}, {original.string(), 60}};
  const std::vector<std::string> paths = {half.string(), resave.string(), original.string(),
                                          unscored.string()};
  const auto flagged = flag_best_photos(source, paths);
  ASSERT_EQ(flagged.size(), 4u);
  EXPECT_EQ(flagged[0].path, resave.string());  // the trial order stays by score
  // The re-save is a copy of one capture (neither has EXIF) at one size: the larger file,
  // written first, is the original, and the trials say why they keep it.
  for (const auto& e : flagged) {
    // The unscored PNG has full size and the most bytes, but without a score it must not be
    // recommended. The half-size photo loses on its pixels although it scores 90.
    EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
    EXPECT_EQ(e.reason,
              e.recommended ? std::optional<std::string>(kEarliestCopyReason) : std::nullopt)
        << e.path;
  }

  // The same scores are stored under another strategy's name, so the second way of ranking has to
  // reach the same recommendation from the cache.
  for (const auto& [p, s] : source.scores)
    cache::cache_put(cache::CacheKind::Score, p, "SharpnessLaplacian", s);
  for (const auto& e : rank_with_strategy(paths, PickStrategy::SharpnessLaplacian)) {
    EXPECT_EQ(e.recommended, e.path == original.string()) << e.path;
    EXPECT_EQ(e.reason.has_value(), e.recommended) << e.path;
  }
}

}  // namespace
}  // namespace zeph_core::quality

namespace zeph_core::quality {
namespace {

// A byte copy of an enlargement, beside the same source, gets the answer of the copy already
// looked at: its file is not decoded again (this one could not be: its bytes are not a JPEG).
// Where the copy that cannot be decoded comes first, its look fails, and the other asks on its
// own.
TEST_F(Fidelity, AByteCopyOfAMemberLookedAtTakesItsAnswer) {
  const auto small = zeph_testing::photo_like(160, 120);
  zeph_testing::Picture big = zeph_testing::blank(320, 240);
  // Each source pixel becomes a block of two by two, so the enlargement has four times the pixels
  // but no more detail. That is what the look at the picture has to find out.
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) std::copy_n(small.at(x / 2, y / 2), 3, big.at(x, y));
  const auto source = files_.write("source.jpg", zeph_testing::encode_jpeg(small));
  const auto enlarged = files_.write("enlarged.jpg", zeph_testing::encode_jpeg(big));
  const auto copy = files_.write("enlarged_copy.jpg", std::string(5000, 'c'));
  // The order matters because a look is taken at the members in turn, and only an answer that was
  // found can be handed on to a later copy.
  for (const bool readable_first : {true, false}) {
    SCOPED_TRACE(readable_first ? "the readable copy first" : "the unreadable copy first");
    std::vector<PhotoFile> photos;
    std::int64_t written = 1'700'000'000;
    const auto order =
        readable_first ? std::array{source, enlarged, copy} : std::array{source, copy, enlarged};
    for (const auto& p : order) {
      zeph_testing::photo_detail::set_modified(p, written);
      PhotoFile f;
      f.path = p.string();
      f.size = std::filesystem::file_size(p);
      f.modified_secs = written++;
      // The shared content hash is what makes the two files byte copies for the code under test,
      // although their real bytes differ. The source gets none, so it stays apart from them.
      if (p != source) f.blake3 = "the enlargement's content";
      photos.push_back(f);
    }
    // The size cannot be read from the copy's bytes, so it is planted to match the enlargement;
    // otherwise the copy would count as a photo of unknown size.
    cache::cache_put(cache::CacheKind::PixelSize, copy, std::nullopt, PixelSize{320, 240, "jpeg"});
    cache::begin_cache_session();
    const auto facts = photo_facts(photos);
    cache::end_cache_session();
    // The source is at 0 and the other two share positions 1 and 2, so 3 minus one of them gives
    // the other.
    const std::size_t readable = readable_first ? 1 : 2, unreadable = 3 - readable;
    ASSERT_TRUE(facts[readable].picture_pixels);
    // The canvas has 76,800 pixels, but the count must come out below the source's 19,200, so that
    // the enlargement ranks behind the photo it was made from.
    EXPECT_LT(*facts[readable].picture_pixels, 160u * 120u);  // below its source
    // An equal count proves that the answer was passed on, since the copy could not have produced
    // one itself. In the other order it was looked at first, and it stays without a count even
    // after the readable file gets one.
    if (readable_first)
      EXPECT_EQ(facts[unreadable].picture_pixels, facts[readable].picture_pixels);
    else
      EXPECT_FALSE(facts[unreadable].picture_pixels);
  }
}

}  // namespace
}  // namespace zeph_core::quality
