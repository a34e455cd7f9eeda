/*
 * Tests that turning moves each sample to its proper place, that a decoder's own orientation beats
 * the file's tag, and that AVIF transforms come out as libheif shows them. The first test turns
 * small pictures of numbered samples and looks each one up where zeph_testing::seen_position puts
 * it. The AVIF test encodes a picture with given transforms, decodes it with decode_image, turns
 * it as the decoder reports, and compares it with decode_heif's reading of the same bytes.
 */
#include "decode/orient.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode/by_extension.h"
#include "decode/decode_image.h"
#include "testing/image_fixtures.h"
#include "testing/oriented_photo.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using exif::Orientation;

// A 3 x 2 picture whose every sample differs, in the layout's sample type.
DecodedImage numbered(PixelLayout layout) {
  // Size and layout must be set before sample_count() is asked. A 3 x 2 Rgb8 picture gets the
  // values 1 to 18, which fit in 8 bits, while Gray16 starts at 1000, so losing the high byte
  // would show.
  DecodedImage p;
  p.width = 3;
  p.height = 2;
  p.layout = layout;
  const std::size_t n = p.sample_count();
  for (std::size_t i = 0; i < n; ++i) {
    if (layout == PixelLayout::Rgb8 || layout == PixelLayout::Gray8)
      p.u8.push_back(static_cast<std::uint8_t>(i + 1));
    else if (layout == PixelLayout::Gray16)
      p.u16.push_back(static_cast<std::uint16_t>(1000 + i));
    else
      p.f32.push_back(0.5f + static_cast<float>(i));
  }
  return p;
}

// Walks the stored w x h picture and looks each sample up in the seen one. With swapped sides a
// seen row is h pixels long: for 3 x 2 Rgb8, seen position (1,2) starts at sample (2 * 2 + 1) * 3
// = 15.
template <typename T>
void expect_moved(const std::vector<T>& stored, const std::vector<T>& seen, Orientation o,
                  std::uint32_t w, std::uint32_t h, unsigned n) {
  if (stored.empty()) return;  // the layout keeps its samples in another vector
  // The lookups below index without a bounds check, so a wrong size must end the helper here. It
  // ends only the helper: the calling test goes on.
  ASSERT_EQ(seen.size(), stored.size());
  const std::uint32_t sw = exif::swaps_sides(o) ? h : w;
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      const auto [x, y] = zeph_testing::seen_position(o, w, h, c, r);
      for (unsigned k = 0; k < n; ++k)
        EXPECT_EQ(seen[(std::size_t{y} * sw + x) * n + k], stored[(std::size_t{r} * w + c) * n + k])
            << "stored (" << c << "," << r << ") sample " << k;
    }
}

// The stored row 0 and column 0 end up where the EXIF standard places them.
TEST(TurnPicture, EveryOrientationPlacesRowsAndColumnsAsTheTagSays) {
  // Between them these layouts use all three sample vectors and several channel counts.
  for (PixelLayout layout :
       {PixelLayout::Gray8, PixelLayout::Rgb8, PixelLayout::Gray16, PixelLayout::RgbaF32}) {
    for (std::uint8_t v = 1; v <= 8; ++v) {
      const auto o = static_cast<Orientation>(v);
      SCOPED_TRACE(testing::Message() << "layout " << int(layout) << ", orientation " << int(v));
      const DecodedImage stored = numbered(layout);
      const DecodedImage seen = turn_picture(stored, o);
      // The sides differ, so a quarter turn that forgot to exchange them would show.
      EXPECT_EQ(std::make_pair(seen.width, seen.height),
                exif::swaps_sides(o) ? std::make_pair(2u, 3u) : std::make_pair(3u, 2u));
      EXPECT_EQ(std::make_pair(seen.width, seen.height), seen_size(3, 2, o));
      EXPECT_EQ(seen.layout, layout);
      const unsigned n = channel_count(layout);
      expect_moved(stored.u8, seen.u8, o, 3, 2, n);
      expect_moved(stored.u16, seen.u16, o, 3, 2, n);
      expect_moved(stored.f32, seen.f32, o, 3, 2, n);
      // expect_moved passes over a vector that is empty in the stored picture, so stray samples
      // added to it would go unnoticed without this total.
      EXPECT_EQ(seen.u8.size() + seen.u16.size() + seen.f32.size(), stored.sample_count());
    }
  }
}

// The file does not exist and so has no tag to read: Normal is the fallback, and Transverse can
// only have come from the picture itself.
TEST(TurnPicture, OwnOrientationOfTheDecoderComesFirst) {
  zeph_testing::TempDir dir;
  DecodedImage p = numbered(PixelLayout::Rgb8);
  EXPECT_EQ(orientation_to_apply(p, dir / "missing.jpg"), Orientation::Normal);
  p.own_orientation = Orientation::Transverse;
  EXPECT_EQ(orientation_to_apply(p, dir / "missing.jpg"), Orientation::Transverse);
  // Were the orientation kept on the result, a later orientation_to_apply would return it and the
  // picture would be turned twice.
  EXPECT_FALSE(turn_picture(p, Orientation::Rotate90).own_orientation);
  // Samples that do not fill the picture are left as they are.
  DecodedImage short_of = numbered(PixelLayout::Rgb8);
  // Leaves 17 of the 18 samples that 3 x 2 Rgb8 needs.
  short_of.u8.pop_back();
  const DecodedImage same = turn_picture(short_of, Orientation::Rotate90);
  EXPECT_EQ(std::make_pair(same.width, same.height), std::make_pair(3u, 2u));
  EXPECT_EQ(same.u8, short_of.u8);
}

// Mean absolute difference per colour sample, in 8-bit steps. Each picture is stepped by its own
// channel count, so RGB can be compared with RGBA, whose alpha is ignored. Both need 8-bit
// samples, at least three channels and the same size.
double mean_difference(const DecodedImage& a, const DecodedImage& b) {
  const unsigned na = channel_count(a.layout), nb = channel_count(b.layout);
  double sum = 0;
  for (std::size_t i = 0; i < a.pixel_count(); ++i)
    for (unsigned c = 0; c < 3; ++c) sum += std::abs(int(a.u8[i * na + c]) - int(b.u8[i * nb + c]));
  return sum / double(a.pixel_count() * 3);
}

// libheif applies an AVIF's rotation and mirroring itself: libavif's picture, turned as its
// decoder reports, must match it.
TEST(TurnPicture, AvifRotationAndMirroringAsLibheifShowsThem) {
  if (!heif_have_decoder_for_format(heif_compression_AV1))
    GTEST_SKIP() << "libheif reads no AV1 here";
  zeph_testing::TempDir dir;
  const auto picture = zeph_testing::gradient(40, 24);
  struct Case {
    std::optional<std::uint8_t> turns, mirror;
  };
  // An empty field leaves that transform out of the file. The cases with both matter for the
  // order, since a quarter turn followed by a mirroring differs from the same two steps exchanged.
  const Case cases[] = {{0, std::nullopt},
                        {1, std::nullopt},
                        {2, std::nullopt},
                        {3, std::nullopt},
                        {std::nullopt, 0},
                        {std::nullopt, 1},
                        {1, 0},
                        {1, 1},
                        {3, 0}};
  for (const auto& c : cases) {
    // 9 stands for an absent transform in the failure message, as neither property can hold it.
    SCOPED_TRACE(testing::Message()
                 << "irot " << int(c.turns.value_or(9)) << " imir " << int(c.mirror.value_or(9)));
    auto avif = zeph_testing::encode_avif(picture, c.turns, c.mirror);
    if (!avif) GTEST_SKIP() << "libavif has no AV1 encoder here";
    const auto file = dir.write("t.avif", *avif);
    auto ours = decode_image(file);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    ASSERT_TRUE(ours->own_orientation);
    const DecodedImage seen = turn_picture(*ours, *ours->own_orientation);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(avif->data()),
                                              avif->size());
    auto reference = decode_heif(bytes);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    ASSERT_EQ(std::make_pair(seen.width, seen.height),
              std::make_pair(reference->width, reference->height));
    // The two decoding paths may round colours differently, so a small mean error is allowed
    // instead of asking for equal bytes.
    EXPECT_LT(mean_difference(seen, *reference), 4.0);
  }
}

}  // namespace
}  // namespace zeph_core::decode
