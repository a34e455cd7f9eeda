/*
 * Reduces pictures of 1 to 4 channels to RGB grids of one fixed size and measures how far two
 * grids differ. flat_picture makes the grid, match_flat_pictures removes each channel's mean
 * difference and sums what is left, and look_at_flat_pictures turns that into a verdict. A grid of
 * the wrong length counts as unread throughout.
 */
#include "compare/flat_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zeph_core::compare {
namespace {

constexpr std::size_t kFlatSamples = std::size_t{kFlatSide} * kFlatSide * 3;

}  // namespace

FlatPicture flat_picture(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                         unsigned channels) {
  FlatPicture out;
  if (!samples || width == 0 || height == 0 || channels == 0 || channels > 4) return out;
  const cv::Mat in(static_cast<int>(height), static_cast<int>(width),
                   CV_8UC(static_cast<int>(channels)), const_cast<std::uint8_t*>(samples));
  cv::Mat rgb;
  switch (channels) {
    case 1:
      cv::cvtColor(in, rgb, cv::COLOR_GRAY2RGB);
      break;
    case 2: {
      cv::Mat grey(in.size(), CV_8UC1);
      const int from_to[] = {0, 0};
      cv::mixChannels(&in, 1, &grey, 1, from_to, 1);
      cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
      break;
    }
    case 3:
      // Shares the caller's samples without copying; they are only read, by the resize below.
      rgb = in;
      break;
    default:
      cv::cvtColor(in, rgb, cv::COLOR_RGBA2RGB);
      break;
  }
  out.rgb.resize(kFlatSamples);
  // A view onto out.rgb: its size and type match what resize asks for, so the result is written
  // straight into the vector.
  cv::Mat small(kFlatSide, kFlatSide, CV_8UC3, out.rgb.data());
  // Area averaging on the way down; a picture smaller than the grid on a side is stretched.
  const bool down = width >= kFlatSide && height >= kFlatSide;
  cv::resize(rgb, small, small.size(), 0, 0, down ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

FlatMatch match_flat_pictures(const FlatPicture& a, const FlatPicture& b) noexcept {
  constexpr std::size_t pixels = std::size_t{kFlatSide} * kFlatSide;
  if (a.rgb.size() != kFlatSamples || b.rgb.size() != kFlatSamples) return {HUGE_VALF, HUGE_VALF};
  std::array<long, 3> sum{};
  for (std::size_t i = 0; i < kFlatSamples; ++i) sum[i % 3] += int{a.rgb[i]} - int{b.rgb[i]};
  std::array<float, 3> offset{};
  // The cast comes before the division because pixels is unsigned and the sum may be negative. If
  // a is 10 levels brighter in a channel everywhere, the sum is 40960, the offset 10 and the
  // channel adds nothing to the distance.
  for (std::size_t c = 0; c < 3; ++c) offset[c] = static_cast<float>(sum[c]) / pixels;

  constexpr std::uint32_t blocks = kFlatSide / kFlatBlockSide;
  std::array<float, blocks * blocks> block{};
  double total = 0;
  for (std::uint32_t y = 0; y < kFlatSide; ++y)
    for (std::uint32_t x = 0; x < kFlatSide; ++x) {
      const std::size_t at = (std::size_t{y} * kFlatSide + x) * 3;
      float d = 0;
      for (std::size_t c = 0; c < 3; ++c)
        d += std::abs(static_cast<float>(int{a.rgb[at + c]} - int{b.rgb[at + c]}) - offset[c]);
      // Blocks are numbered row by row: the pixel at x 20, y 9 falls in block 1 * 8 + 2 = 10.
      block[(y / kFlatBlockSide) * blocks + x / kFlatBlockSide] += d;
      total += d;
    }
  FlatMatch m;
  m.mean = static_cast<float>(total / pixels);
  m.worst_block = *std::max_element(block.begin(), block.end()) /
                  static_cast<float>(kFlatBlockSide * kFlatBlockSide);
  return m;
}

PictureVerdict look_at_flat_pictures(const FlatPicture& a, const FlatPicture& b) noexcept {
  // Tested before matching, since the infinite distances of an unread picture would come out as
  // Different.
  if (a.rgb.size() != kFlatSamples || b.rgb.size() != kFlatSamples) return PictureVerdict::Unsure;
  return flat_verdict(match_flat_pictures(a, b));
}

}  // namespace zeph_core::compare
