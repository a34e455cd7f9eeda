#include "quality/enlargement.h"

#include <filesystem>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/analysis_cache.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace zeph_core::quality {
namespace {

// A photo-like picture and the same picture enlarged twice by nearest neighbour.
struct EnlargedPair {
  zeph_testing::TempDir dir;
  SeenFile larger, smaller;
  EnlargedPair() {
    const auto small = zeph_testing::photo_like(160, 120);
    zeph_testing::Picture big = zeph_testing::blank(320, 240);
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 320; ++x)
        for (unsigned c = 0; c < 3; ++c)
          big.pixels[(std::size_t{y} * 320 + x) * 3 + c] =
              small.pixels[(std::size_t{y / 2} * 160 + x / 2) * 3 + c];
    smaller = {dir.write("small.jpg", zeph_testing::encode_jpeg(small, {.quality = 92})), 160, 120};
    larger = {dir.write("big.jpg", zeph_testing::encode_jpeg(big, {.quality = 60})), 320, 240};
  }
};

void expect_same(const EnlargementLook& a, const EnlargementLook& b) {
  EXPECT_EQ(a.box_pixels, b.box_pixels);
  EXPECT_EQ(a.smaller_box_pixels, b.smaller_box_pixels);
  ASSERT_EQ(a.detail_ratio.has_value(), b.detail_ratio.has_value());
  if (a.detail_ratio) {
    EXPECT_DOUBLE_EQ(*a.detail_ratio, *b.detail_ratio);
  }
}

TEST(EnlargementLook, LooksOfOneGroupDecodeEachPictureOnceAndAnswerAsAFreshLook) {
  EnlargedPair pair;
  const auto fresh = look_for_enlargement(pair.larger, pair.smaller);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->detail_ratio);
  EXPECT_LT(*fresh->detail_ratio, kEnlargedDetailRatio);

  SeenPictures seen;
  const auto first = look_for_enlargement(pair.larger, pair.smaller, seen);
  ASSERT_TRUE(first);
  expect_same(*first, *fresh);
  // With the files gone, only the pictures already decoded can answer.
  std::filesystem::remove(pair.larger.path);
  std::filesystem::remove(pair.smaller.path);
  const auto again = look_for_enlargement(pair.larger, pair.smaller, seen);
  ASSERT_TRUE(again);
  expect_same(*again, *fresh);
  EXPECT_FALSE(look_for_enlargement(pair.larger, pair.smaller));
}

// A picture of sharp edges and the same enlarged by half, on its own or inside a grey frame.
struct EdgesPair {
  zeph_testing::TempDir dir;
  SeenFile smaller, larger, framed;
  EdgesPair() {
    auto small = zeph_testing::tiles(600, 400);
    zeph_testing::Picture big = zeph_testing::blank(900, 600);
    zeph_testing::Picture shot = zeph_testing::solid(1280, 900, {40, 40, 40});
    const cv::Mat from(400, 600, CV_8UC3, small.pixels.data());
    cv::Mat to(600, 900, CV_8UC3, big.pixels.data());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_LINEAR);
    to.copyTo(cv::Mat(900, 1280, CV_8UC3, shot.pixels.data())(cv::Rect(190, 150, 900, 600)));
    const auto jpeg = [&](const char* name, const zeph_testing::Picture& p) {
      return SeenFile{dir.write(name, zeph_testing::encode_jpeg(p, {.quality = 92})), p.width,
                      p.height};
    };
    smaller = jpeg("photo.jpg", small);
    larger = jpeg("big.jpg", big);
    framed = jpeg("shot.jpg", shot);
  }
};

// JPEGs of light data without a frame are read in the windows the comparison needs, after a
// small decode that shows no frame; a framed one is decoded whole, where its box's edges lie
// exactly; JPEGs of much data are decoded whole. Each way finds the same enlargement.
TEST(EnlargementLook, LightUnframedJpegsAreReadInTheirWindowsOthersWhole) {
  EdgesPair pair;
  // These files carry about 1 bit a pixel: light below 8, not below the default bound.
  struct Case {
    const SeenFile* larger;
    double light_below;
    std::size_t decodes;
  } cases[] = {
      {&pair.larger, 8.0, 4},  // two small decodes, two windows
      {&pair.framed, 8.0, 4},  // its small decode and the whole; the smaller's two
      {&pair.larger, kWindowedBitsPerPixel, 2},  // both whole
      {&pair.framed, kWindowedBitsPerPixel, 2},
  };
  std::optional<double> ratio;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.larger->path.string() + " light below " + std::to_string(c.light_below));
    SeenPictures seen(c.light_below);
    const auto look = look_for_enlargement(*c.larger, pair.smaller, seen);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->box_pixels, 900u * 600u);
    EXPECT_EQ(look->smaller_box_pixels, 600u * 400u);
    ASSERT_TRUE(look->detail_ratio);
    EXPECT_LT(*look->detail_ratio, kEnlargedDetailRatio);
    if (!ratio) ratio = look->detail_ratio;
    EXPECT_NEAR(*look->detail_ratio, *ratio, 0.02);
    EXPECT_EQ(seen.decodes(), c.decodes);
  }
}

// A picture with detail at every scale: the gradient and checker of tiles() under blobs of
// seeded sizes and places, so that a picture cut or shifted by a few per cent no longer lies on
// itself.
zeph_testing::Picture detailed(std::uint32_t w, std::uint32_t h) {
  auto p = zeph_testing::tiles(w, h);
  cv::Mat m(int(h), int(w), CV_8UC3, p.pixels.data());
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    const cv::Point at(int(rng() % w), int(rng() % h));
    const int r = int(2 + rng() % (w / 40));
    const int v = int(rng() % 256);
    cv::circle(m, at, r, cv::Scalar(v, 255 - v, v / 2), cv::FILLED);
  }
  return p;
}

cv::Mat mat_of(zeph_testing::Picture& p) {
  return cv::Mat(int(p.height), int(p.width), CV_8UC3, p.pixels.data());
}

// The grey of (part of) a picture resized by area to `w` x `h`, as an analysis raster.
decode::AnalysisImage raster(zeph_testing::Picture p, std::uint32_t w, std::uint32_t h,
                             cv::Rect part = {}) {
  cv::Mat rgb = mat_of(p);
  if (part.area() > 0) rgb = rgb(part);
  cv::Mat grey, small;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  cv::resize(grey, small, cv::Size(int(w), int(h)), 0, 0, cv::INTER_AREA);
  return {w, h, std::vector<std::uint8_t>(small.datastart, small.dataend)};
}

// The pictures of a pair must plainly not line up to be apart: a crop or another picture;
// never an enlargement, a resize or a watermarked copy (which line up), a framed picture
// (whose box the look finds) or pictures without fine detail.
TEST(PicturesApart, OnlyPicturesThatPlainlyDoNotLineUp) {
  auto photo = detailed(960, 720);
  auto framed = zeph_testing::solid(960, 720, {20, 20, 20});
  cv::Mat inner;
  cv::resize(mat_of(photo), inner, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  inner.copyTo(mat_of(framed)(cv::Rect(160, 120, 640, 480)));
  auto marked = photo;
  cv::putText(mat_of(marked), "SAMPLE", cv::Point(600, 680), cv::FONT_HERSHEY_SIMPLEX, 3.0,
              cv::Scalar(255, 255, 255), 6);
  const auto flat = zeph_testing::solid(960, 720, {128, 128, 128});
  const auto other = detailed(960, 720);  // the same seed: shifted below instead
  struct Case {
    const char* name;
    decode::AnalysisImage larger, smaller;
    bool apart;
  } cases[] = {
      {"enlargement", raster(photo, 256, 192), raster(photo, 128, 96), false},
      {"same size", raster(photo, 256, 192), raster(photo, 256, 192), false},
      {"watermarked", raster(marked, 256, 192), raster(photo, 128, 96), false},
      {"90 % crop", raster(photo, 256, 192), raster(photo, 230, 172, {48, 36, 864, 648}), true},
      {"80 % crop", raster(photo, 256, 192), raster(photo, 205, 154, {96, 72, 768, 576}), true},
      {"shifted", raster(other, 256, 192, {0, 0, 900, 675}),
       raster(other, 128, 96, {60, 45, 900, 675}), true},
      {"framed", raster(framed, 256, 192), raster(photo, 200, 150), false},
      {"flat", raster(flat, 256, 192), raster(flat, 128, 96), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pictures_apart(c.larger, c.smaller), c.apart);
  }
}

// A group's looks taken at once answer as looks one by one; a pair whose rasters the scan
// still holds and which plainly does not line up is answered without a look: its larger's box
// is its canvas.
TEST(EnlargementLooks, AtOnceTheyAnswerAsOneByOneAndPairsApartNeedNoLook) {
  decode::set_analysis_sources_for_testing(decode::library_analysis_sources());
  zeph_testing::TempDir dir;
  auto photo = detailed(600, 400);
  zeph_testing::Picture big = zeph_testing::blank(900, 600);
  zeph_testing::Picture crop = zeph_testing::blank(540, 360);
  cv::resize(mat_of(photo), mat_of(big), cv::Size(900, 600), 0, 0, cv::INTER_LINEAR);
  mat_of(photo)(cv::Rect(30, 20, 540, 360)).copyTo(mat_of(crop));
  const auto jpeg = [&](const char* name, const zeph_testing::Picture& p) {
    return SeenFile{dir.write(name, zeph_testing::encode_jpeg(p, {.quality = 92})), p.width,
                    p.height};
  };
  const SeenFile source = jpeg("photo.jpg", photo), enlarged = jpeg("big.jpg", big),
                 cropped = jpeg("crop.jpg", crop);
  const std::vector<LookPair> pairs = {{enlarged, source}, {source, cropped}, {enlarged, cropped}};

  const auto at_once = look_for_enlargements(pairs);
  ASSERT_EQ(at_once.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].larger.path.filename().string() + " > " +
                 pairs[i].smaller.path.filename().string());
    const auto alone = look_for_enlargement(pairs[i].larger, pairs[i].smaller);
    ASSERT_TRUE(at_once[i] && alone);
    expect_same(*at_once[i], *alone);
    ASSERT_TRUE(alone->detail_ratio);
    EXPECT_EQ(*alone->detail_ratio < kEnlargedDetailRatio, i == 0);
  }

  // Held from a scan's analysis, the rasters show that the pairs with the crop are apart.
  for (const auto* f : {&source, &enlarged, &cropped})
    ASSERT_TRUE(decode::decode_for_analysis(f->path));
  EXPECT_FALSE(files_apart(enlarged.path, source.path));
  EXPECT_TRUE(files_apart(source.path, cropped.path));
  const auto seen = look_for_enlargements(pairs);
  ASSERT_TRUE(seen[0]);
  expect_same(*seen[0], *at_once[0]);
  for (const std::size_t i : {1u, 2u}) {
    ASSERT_TRUE(seen[i]);
    EXPECT_EQ(seen[i]->box_pixels, std::uint64_t{pairs[i].larger.width} * pairs[i].larger.height);
    EXPECT_FALSE(seen[i]->detail_ratio);
  }
}

}  // namespace
}  // namespace zeph_core::quality
