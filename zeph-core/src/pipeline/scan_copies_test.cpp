// Whole scans over generated files that must find every copy and group nothing else: copies
// that share a dHash with a photo the colour tests keep apart, and a library of pictures with
// large flat areas and no capture time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "compare/group.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "decode/decode_image.h"
#include "hash/cached_hashes.h"
#include "testing/flat_pictures.h"
#include "testing/image_fixtures.h"
#include "testing/recording_reporter.h"
#include "testing/scan_folder_test.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
using zeph_testing::Picture;

class ScanCopies : public zeph_testing::ScanFolderTest {};

std::vector<std::set<std::string>> member_sets(const std::vector<model::SimilarityGroup>& groups) {
  std::vector<std::set<std::string>> out;
  for (const auto& g : groups) {
    auto& s = out.emplace_back();
    for (const auto& p : g.photos) s.insert(fs::path(p.path).filename().string());
  }
  return out;
}

// A smooth colour gradient whose brightness rises and falls across the picture, its crests
// moving along as it runs down (a dHash with set and clear bits alike, each clear of the
// rounding of a decode: the crests lie on the middle of the hash's cells), in colours far
// from any grey.
Picture colour_gradient(std::uint32_t w, std::uint32_t h) {
  Picture pic = zeph_testing::blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double a = std::numbers::pi / 3 * (9.0 * x / w + 8.0 * y / h - 0.5);
      std::uint8_t* px = pic.at(x, y);
      px[0] = static_cast<std::uint8_t>(200 + 50 * std::sin(a));
      px[1] = static_cast<std::uint8_t>(90 + 40 * std::sin(a));
      px[2] = static_cast<std::uint8_t>(40 + 30 * std::sin(a + 1));
    }
  return pic;
}

// The picture as decoded from a file, 8-bit RGB.
Picture decoded(const fs::path& path) {
  auto img = decode::decode_image(path);
  EXPECT_TRUE(img) << (img ? "" : img.error());
  if (!img || img->layout != decode::PixelLayout::Rgb8) return {};
  return Picture{img->width, img->height, 3, img->u8};
}

Picture grey_of(const Picture& rgb) {
  Picture out = zeph_testing::blank(rgb.width, rgb.height, 1);
  for (std::uint32_t y = 0; y < rgb.height; ++y)
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const std::uint8_t* p = rgb.at(x, y);
      *out.at(x, y) =
          static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
  return out;
}

// A grey copy has the dHash of its colour original (the hash is taken on brightness) while the
// colour tests keep the two apart. Whichever of them the scan meets first, the original and
// its lossless copy are one group. (1600 x 900 shows what a 4000 x 2250 picture does.)
TEST_F(ScanCopies, AGreyCopyNeverKeepsTheOriginalFromItsLosslessCopy) {
  const zeph_testing::TempDir& dir = tmp_;
  const std::string jpeg = zeph_testing::encode_jpeg(colour_gradient(1600, 900), {.quality = 92});
  const fs::path original = dir.write("photos/original.jpg", jpeg);
  const Picture pixels = decoded(original);
  ASSERT_EQ(pixels.width, 1600u);
  dir.write("photos/grey.jpg", zeph_testing::encode_jpeg(grey_of(pixels), {.quality = 92}));
  dir.write("photos/lossless.png", zeph_testing::encode_png(pixels));

  std::array<std::string, 3> order = {"grey.jpg", "lossless.png", "original.jpg"};
  do {
    SCOPED_TRACE(order[0] + ", " + order[1] + ", " + order[2]);
    auto run = scan(config::default_config(), [&](std::vector<model::PhotoFile>& photos) {
      auto rank = [&](const model::PhotoFile& p) {
        return std::find(order.begin(), order.end(), fs::path(p.path).filename().string()) -
               order.begin();
      };
      std::sort(photos.begin(), photos.end(),
                [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    });
    ASSERT_EQ(run.photos.size(), 3u);
    EXPECT_EQ(member_sets(run.groups()),
              (std::vector<std::set<std::string>>{{"lossless.png", "original.jpg"}}));
  } while (std::next_permutation(order.begin(), order.end()));
}

// Pictures with large flat areas and no capture time give hashes with few reliable bits, so
// unrelated ones lie close by chance. No group may hold two pictures that are not copies of
// each other, on the streaming road and on the bulk one; and every copy is found, also of the
// pictures whose dHash is too flat to tell them apart (their picture signatures do).
TEST_F(ScanCopies, FlatPicturesGroupOnlyWithTheirCopies) {
  zeph_testing::FlatLibraryPlan spec;
  spec.pictures = 200;
  spec.width = 480;
  spec.height = 400;
  spec.min_bytes = 12'000;
  const auto files = zeph_testing::write_flat_library(photos(), spec);
  std::map<std::string, zeph_testing::FlatFile> what;
  for (const auto& f : files) what[f.path.filename().string()] = f;

  auto run = scan();
  ASSERT_EQ(run.photos.size(), files.size());
  const auto options = zeph_testing::scan_options(config::default_config());
  std::vector<model::PhaseTiming> profiling;
  auto bulk = group_bulk(run.photos, options, true, profiling);
  ASSERT_TRUE(bulk);

  auto too_flat = [](const fs::path& path) {
    auto h = hash::get_or_compute_hashes(path);
    return h && compare::low_information_dhash(h->dhash);
  };
  const std::vector<model::SimilarityGroup>* roads[] = {&run.groups(), &bulk->groups};
  for (const auto* groups : roads) {
    SCOPED_TRACE(groups == &bulk->groups ? "bulk" : "streaming");
    std::set<std::string> found;
    for (const auto& members : member_sets(*groups)) {
      std::set<std::uint32_t> pictures;
      for (const auto& m : members) pictures.insert(what.at(m).picture);
      EXPECT_EQ(pictures.size(), 1u)
          << "a group of unrelated pictures: " << *members.begin() << " ...";
      auto is_original = [&](const std::string& m) {
        return what.at(m).role == "original" || what.at(m).role == "exact";
      };
      if (std::any_of(members.begin(), members.end(), is_original))
        found.insert(members.begin(), members.end());
    }
    std::size_t flat = 0;
    for (const auto& f : files) {
      if (f.role == "original") continue;
      const fs::path original = photos() / fmt::format("flat_{:05}_original.jpg", f.picture);
      if (too_flat(original) || too_flat(f.path)) ++flat;
      EXPECT_TRUE(found.contains(f.path.filename().string())) << f.path.filename();
    }
    // The library does hold copies of pictures too flat for their dHash alone.
    EXPECT_GT(flat, 0u);
  }
}

}  // namespace
}  // namespace zeph_core::pipeline
