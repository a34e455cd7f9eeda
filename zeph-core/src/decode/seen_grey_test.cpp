// The grey picture as a viewer shows it, through every route a file takes: a JPEG decoded at a
// DCT scale from its luma and turned by its tag, a CMYK JPEG through RGB, a PNG turned by its
// eXIf chunk, 16-bit samples, and a PNG that carries a .jpg name.
#include "decode/seen_grey.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "testing/oriented_photo.h"
#include "testing/picture_look.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::Orientation;

// The seen picture in grey, area-shrunk to `w` x `h`, as the reference.
DecodedImage reference(const zeph_testing::Picture& seen, std::uint32_t w, std::uint32_t h) {
  DecodedImage rgb;
  rgb.width = seen.width;
  rgb.height = seen.height;
  rgb.layout = PixelLayout::Rgb8;
  rgb.u8 = seen.pixels;
  DecodedImage grey = grey_of(rgb);
  DecodedImage out;
  out.width = w;
  out.height = h;
  out.layout = PixelLayout::Gray8;
  out.u8.resize(out.pixel_count());
  const cv::Mat in(int(grey.height), int(grey.width), CV_8UC1, grey.u8.data());
  cv::Mat small(int(h), int(w), CV_8UC1, out.u8.data());
  cv::resize(in, small, small.size(), 0, 0, cv::INTER_AREA);
  return out;
}

std::string png16_of(const zeph_testing::Picture& p) {
  std::vector<std::uint16_t> samples(p.pixels.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint16_t>(p.pixels[i] * 257);
  return zeph_testing::encode_png16(p.width, p.height, p.channels, samples);
}

TEST(SeenGrey, EveryRouteGivesThePictureAsSeenInGreyAtTheSide) {
  const auto seen = zeph_testing::lopsided(480, 320);
  struct Case {
    const char* name;
    std::string bytes;
    double block_tolerance;  // JPEG's losses
  };
  const std::vector<Case> cases = {
      {"turned.jpg", zeph_testing::tagged_jpeg(seen, Orientation::Rotate90), 6.0},
      {"mirrored.jpeg", zeph_testing::tagged_jpeg(seen, Orientation::Transverse), 6.0},
      {"turned.png", zeph_testing::tagged_png(seen, Orientation::Rotate270), 1.0},
      {"deep.png", png16_of(seen), 1.0},
      {"named_wrongly.jpg", zeph_testing::encode_png(seen), 1.0},
      // Decoded through RGB: no luma to take alone.
      {"print.jpg", zeph_testing::encode_jpeg(seen, {.quality = 95, .cmyk = true}), 6.0},
  };
  zeph_testing::TempDir dir;
  const auto expected = reference(seen, 240, 160);
  for (const auto& c : cases) {
    dir.write(c.name, c.bytes);
    const auto grey = seen_grey(dir.path() / c.name, 240);
    ASSERT_TRUE(grey) << c.name << ": " << grey.error();
    EXPECT_EQ(grey->layout, PixelLayout::Gray8) << c.name;
    EXPECT_EQ(zeph_testing::look_difference(*grey, expected, 1.0, c.block_tolerance), "") << c.name;
  }
  // A picture already smaller than the side is kept at its size.
  const auto whole = seen_grey(dir.path() / "turned.png", 1000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(zeph_testing::look_difference(*whole, reference(seen, 480, 320), 1.0, 1.0), "");
}

TEST(SeenGrey, AFileThatIsNoPictureIsAnError) {
  zeph_testing::TempDir dir;
  dir.write("broken.jpg", "not a picture");
  EXPECT_FALSE(seen_grey(dir.path() / "broken.jpg", 240));
  EXPECT_FALSE(seen_grey(dir.path() / "missing.png", 240));
}

}  // namespace
}  // namespace zeph_core::decode
