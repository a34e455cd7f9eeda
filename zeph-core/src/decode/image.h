// The result of every decode: width, height and tightly packed samples in one of ten layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "exif/orientation.h"

namespace zeph_core::decode {

enum class PixelLayout : std::uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

constexpr unsigned channel_count(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16:
      return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32:
      return 4;
  }
  return 0;
}

// Samples in row-major order, no padding between rows. Exactly one of the three sample
// vectors is used, chosen by the layout: 8-bit layouts use u8, 16-bit ones u16, float ones f32.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  std::vector<float> f32;
  // Set by a decoder that knows how its picture is to be turned from the file's own structure
  // (libheif and LibRaw turn it themselves: Normal; libavif leaves rotation and mirroring to
  // us); when absent, the file's EXIF orientation tag decides.
  std::optional<exif::Orientation> own_orientation;

  std::size_t pixel_count() const noexcept {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  std::size_t sample_count() const noexcept { return pixel_count() * channel_count(layout); }
};

}  // namespace zeph_core::decode
