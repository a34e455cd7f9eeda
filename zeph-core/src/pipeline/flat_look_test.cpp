// The look at flat pictures on real files: the copies people make of a flat picture (smaller,
// re-saved, converted) are the same picture as their original, and flat pictures whose hashes
// and grey signatures agree with it, but whose shapes differ in colour or place, are not.
#include "pipeline/flat_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/flat_look_alikes.h"
#include "testing/flat_pictures.h"
#include "testing/photo_folder.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

using compare::PictureVerdict;
using zeph_testing::Picture;
namespace scene = zeph_testing::photo_detail;

std::string describe(const compare::FlatMatch& m) {
  return fmt::format("mean {:.2f}, worst block {:.2f}", m.mean, m.worst_block);
}

class FlatLook : public ::testing::Test {
 protected:
  // Goes through a real file, since the name's ending chooses the decoder: .jpg and .jpeg are
  // decoded scaled down, others in full. A failed read is recorded and an empty picture returned,
  // as a fatal assertion cannot be used in a function that returns a value.
  compare::FlatPicture read(const std::string& name, const std::string& bytes) {
    dir_.write(name, bytes);
    auto f = file_flat_picture(dir_.path() / name);
    EXPECT_TRUE(f && !f->empty()) << name << ": " << (f ? "empty" : f.error());
    return f ? std::move(*f) : compare::FlatPicture{};
  }
  zeph_testing::TempDir dir_;
};

// The flat pictures of the libraries the scans are tested on, and a smooth sweep.
std::vector<std::pair<std::string, Picture>> originals() {
  std::vector<std::pair<std::string, Picture>> out;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    // The last two arguments bound the number of shapes: 1 to 4 here, 3 to 8 for the flat ones
    // below.
    out.emplace_back(fmt::format("very_flat_{}", seed),
                     zeph_testing::flat_picture(800, 600, 7 * seed, 0, 1, 4));
    out.emplace_back(fmt::format("flat_{}", seed),
                     zeph_testing::flat_picture(800, 600, 11 * seed, 2, 3, 8));
  }
  // No edges, only slow changes: red runs from 70 to 209 and green from 120 to 219 down the
  // picture, blue from 200 to 239 across it, all within a byte.
  Picture sweep = zeph_testing::blank(800, 600, 3);
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 800; ++x) {
      auto* p = sweep.at(x, y);
      p[0] = static_cast<std::uint8_t>(70 + y * 140 / 600);
      p[1] = static_cast<std::uint8_t>(120 + y * 100 / 600);
      p[2] = static_cast<std::uint8_t>(200 + x * 40 / 800);
    }
  out.emplace_back("sweep", sweep);
  // The look-alikes' first pictures must match their own copies too, so a comparison strict enough
  // to part the pairs cannot pass by refusing copies as well.
  for (const auto& pair : zeph_testing::flat_look_alikes()) out.emplace_back(pair.name, pair.a);
  return out;
}

TEST_F(FlatLook, CopiesAreThePictureTheyWereMadeOf) {
  // Keeps the largest distances seen over the copies, printed at the end to compare with the
  // smallest ones of the look-alikes in the next test.
  compare::FlatMatch widest;
  for (const auto& [name, pic] : originals()) {
    const auto original = read(name + ".jpg", zeph_testing::encode_jpeg(pic, {.quality = 90}));
    // For an 800 x 600 original the copies are 400 x 300, 200 x 150 and three of full size. The
    // PNG itself loses nothing, but it is decoded in full where the original JPEG is scaled, so it
    // sets the two decode paths against each other.
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"half.jpg", zeph_testing::encode_jpeg(scene::shrink(pic, pic.width / 2, pic.height / 2),
                                               {.quality = 90})},
        {"thumbnail.jpg", zeph_testing::encode_jpeg(scene::shrink(pic, 200, 150), {.quality = 80})},
        {"resave50.jpg", zeph_testing::encode_jpeg(pic, {.quality = 50})},
        {"resave40.jpg", zeph_testing::encode_jpeg(pic, {.quality = 40})},
        {"lossless.png", zeph_testing::encode_png(pic)},
    };
    for (const auto& [role, bytes] : copies) {
      const auto copy = read(name + "_" + role, bytes);
      const auto m = compare::match_flat_pictures(original, copy);
      widest.mean = std::max(widest.mean, m.mean);
      widest.worst_block = std::max(widest.worst_block, m.worst_block);
      EXPECT_EQ(compare::flat_verdict(m), PictureVerdict::Same)
          << name << " " << role << ": " << describe(m);
      EXPECT_EQ(compare::look_at_flat_pictures(copy, original), PictureVerdict::Same)
          << name << " " << role << " laid the other way";
    }
  }
  std::printf("copies at most: %s\n", describe(widest).c_str());
}

TEST_F(FlatLook, ShapesOfAnotherHueOrPlaceAreAnotherPicture) {
  // Starts at infinity so that the first pair's distances replace it.
  compare::FlatMatch nearest{HUGE_VALF, HUGE_VALF};
  for (const auto& pair : zeph_testing::flat_look_alikes()) {
    const auto a = read(pair.name + "_a.jpg", zeph_testing::encode_jpeg(pair.a, {.quality = 90}));
    const auto b = read(pair.name + "_b.jpg", zeph_testing::encode_jpeg(pair.b, {.quality = 90}));
    const auto m = compare::match_flat_pictures(a, b);
    nearest.mean = std::min(nearest.mean, m.mean);
    nearest.worst_block = std::min(nearest.worst_block, m.worst_block);
    EXPECT_EQ(compare::flat_verdict(m), PictureVerdict::Different)
        << pair.name << ": " << describe(m);
    // A re-save of the one is no more the other.
    const auto b50 =
        read(pair.name + "_b50.jpg", zeph_testing::encode_jpeg(pair.b, {.quality = 50}));
    EXPECT_EQ(compare::look_at_flat_pictures(a, b50), PictureVerdict::Different) << pair.name;
  }
  std::printf("look-alikes at least: %s\n", describe(nearest).c_str());
}

// Pictures of the benchmark's libraries of 10,000 (1600 x 1200, quality 90) that passed the
// hash tests and the grey signatures with each other: their shapes lie elsewhere.
TEST_F(FlatLook, TheLibrariesChancePairsAreAnotherPicture) {
  // Two picture numbers of a library and the range of shapes its pictures were drawn with.
  struct Chance {
    std::uint32_t a, b, min_shapes, max_shapes;
  };
  const std::vector<Chance> pairs = {
      {7543, 5402, 3, 8}, {7746, 8576, 1, 4}, {2895, 8194, 1, 4}, {2895, 8081, 1, 4},
      {4103, 5124, 1, 4}, {2139, 7498, 1, 4}, {4575, 9731, 1, 4}, {1881, 6203, 1, 4},
  };
  zeph_testing::FlatLibraryPlan plan;  // the benchmark's seed and size
  for (const auto& c : pairs) {
    auto picture = [&](std::uint32_t i) {
      // Draws one library picture from its number alone, without writing the rest: the seed is the
      // plan's times 1,000,003 plus the number.
      const auto pic = zeph_testing::flat_picture(
          plan.width, plan.height, plan.seed * 1'000'003u + i, 0, c.min_shapes, c.max_shapes);
      // The shape limit in the name keeps pictures of one number but different ranges apart, as in
      // 7543_8.jpg.
      return read(fmt::format("{}_{}.jpg", i, c.max_shapes),
                  zeph_testing::encode_jpeg(pic, {.quality = 90}));
    };
    const auto m = compare::match_flat_pictures(picture(c.a), picture(c.b));
    EXPECT_EQ(compare::flat_verdict(m), PictureVerdict::Different)
        << c.a << " and " << c.b << ": " << describe(m);
  }
}

TEST_F(FlatLook, AnUnreadPictureLeavesThePairUnsure) {
  const auto a =
      read("a.png", zeph_testing::encode_png(zeph_testing::flat_picture(64, 48, 3, 0, 1, 4)));
  // check_flat_pairs holds such an empty picture for a file it could not read; on Unsure it sets
  // no verdict and caches none, so the next scan looks again.
  EXPECT_EQ(compare::look_at_flat_pictures(a, {}), PictureVerdict::Unsure);
  EXPECT_EQ(compare::look_at_flat_pictures({}, a), PictureVerdict::Unsure);
  // The name sends it to the JPEG decoder, whose error comes back as the result's error, not as an
  // empty picture.
  dir_.write("broken.jpg", "not a picture");
  EXPECT_FALSE(file_flat_picture(dir_.path() / "broken.jpg"));
}

}  // namespace
}  // namespace zeph_core::pipeline
