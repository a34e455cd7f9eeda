// The analysis image (small 8-bit gray raster) and the average colours of one decoded picture.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/values.h"
#include "decode/image.h"
#include "exif/orientation.h"

namespace zeph_core::decode {

// Long side at most 256 (unless the picture was smaller), both sides at least 1; row-major,
// one gray byte per pixel. Immutable once built and shared between the cache and its holders.
struct AnalysisImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
using SharedAnalysisImage = std::shared_ptr<const AnalysisImage>;

struct Analysis {
  SharedAnalysisImage image;
  cache::AvgColors colors;
  // Made from the picture itself, not from a thumbnail the file carries (which an editor may
  // have left as it was).
  bool whole_picture = false;
};

// Size of the colour picture: the picture fitted into 64 x 64, sides rounded, each at least 1
// (small pictures are enlarged).
std::pair<std::uint32_t, std::uint32_t> colour_fit_size(std::uint32_t width, std::uint32_t height);

// Size of the analysis raster: unchanged when the long side m is at most 256, else each side
// times 256 / m in integer division, at least 1.
std::pair<std::uint32_t, std::uint32_t> analysis_raster_size(std::uint32_t width,
                                                             std::uint32_t height);

// Mean colours of the whole picture and of its four quadrants, from an 8-bit RGB raster.
cache::AvgColors average_colors(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);

// Builds the analysis raster and the average colours of a decoded picture as it is seen when
// turned by `o` (the small pictures are turned, after the resize). Fails only on a picture
// without pixels or whose sample buffer does not match its size.
std::expected<Analysis, std::string> analyse_picture(
    const DecodedImage& picture, exif::Orientation o = exif::Orientation::Normal);

}  // namespace zeph_core::decode
