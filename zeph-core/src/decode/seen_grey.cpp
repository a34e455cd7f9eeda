/*
 * Brings a picture file to a small grey image, turned the way it is seen. seen_grey decodes the
 * file and finds its orientation; seen_grey_of then converts to grey, shrinks and turns, in that
 * order, so that the turn moves few pixels. Both fitted and grey_of lay OpenCV Mat headers over
 * their output vector, which must therefore have its final size before the Mat is made.
 */
#include "decode/seen_grey.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/decode_image.h"
#include "decode/jpeg_fast.h"
#include "decode/jpeg_scaled.h"
#include "decode/orient.h"

namespace zeph_core::decode {
namespace {

// The grey picture shrunk to fit `side` (kept when already that small).
DecodedImage fitted(DecodedImage grey, std::uint32_t side) {
  const std::uint32_t long_side = std::max(grey.width, grey.height);
  if (long_side <= side) return grey;
  const double scale = static_cast<double>(side) / long_side;
  DecodedImage out;
  // A 480x320 picture at side 240 has scale 0.5 and becomes 240x160. The floor of 1 is for thin
  // strips: the height of a 5000x2 picture would round to 0.
  out.width = std::max(1u, static_cast<std::uint32_t>(std::lround(grey.width * scale)));
  out.height = std::max(1u, static_cast<std::uint32_t>(std::lround(grey.height * scale)));
  out.layout = PixelLayout::Gray8;
  out.u8.resize(out.pixel_count());
  const cv::Mat in(static_cast<int>(grey.height), static_cast<int>(grey.width), CV_8UC1,
                   grey.u8.data());
  cv::Mat small(static_cast<int>(out.height), static_cast<int>(out.width), CV_8UC1, out.u8.data());
  // Size and type of `small` already match, so OpenCV writes into out.u8 instead of allocating a
  // buffer of its own.
  cv::resize(in, small, small.size(), 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

DecodedImage grey_of(const DecodedImage& p) {
  const unsigned n = channel_count(p.layout);
  const std::size_t pixels = p.pixel_count();
  DecodedImage out;
  out.width = p.width;
  out.height = p.height;
  out.layout = PixelLayout::Gray8;
  if (pixels == 0 || p.u8.size() + p.u16.size() + p.f32.size() != p.sample_count()) {
    // The zero size marks the failure: seen_grey_of finds no pixels and returns before fitting or
    // turning.
    out.width = out.height = 0;
    return out;
  }
  std::vector<std::uint8_t> eight;
  const std::uint8_t* src = p.u8.data();
  if (!p.u16.empty() || !p.f32.empty()) {
    eight.resize(pixels * n);
    // The 16-bit division rounds to nearest, so 128 gives 0 and 129 gives 1; its largest sum,
    // 16744192, fits in 32 bits.
    for (std::size_t i = 0; i < eight.size(); ++i)
      eight[i] = !p.u16.empty()
                     ? static_cast<std::uint8_t>((p.u16[i] * 255u + 32767u) / 65535u)
                     : static_cast<std::uint8_t>(std::clamp(p.f32[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    src = eight.data();
  }
  out.u8.resize(pixels);
  const cv::Mat in(static_cast<int>(p.height), static_cast<int>(p.width),
                   CV_8UC(static_cast<int>(n)), const_cast<std::uint8_t*>(src));
  cv::Mat grey(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC1, out.u8.data());
  switch (n) {
    case 1:
      in.copyTo(grey);
      break;
    case 2: {
      const int from_to[] = {0, 0};
      // Two channels need no weighting: the first is copied as the grey, the second dropped.
      cv::mixChannels(&in, 1, &grey, 1, from_to, 1);
      break;
    }
    case 3:
      cv::cvtColor(in, grey, cv::COLOR_RGB2GRAY);
      break;
    default:
      cv::cvtColor(in, grey, cv::COLOR_RGBA2GRAY);
      break;
  }
  return out;
}

std::expected<DecodedImage, std::string> seen_grey(const std::filesystem::path& path,
                                                   std::uint32_t side) {
  // A JPEG's colour is never decoded: its luma is the grey picture.
  auto picture =
      is_jpeg_extension(path) ? decode_jpeg_preview_luma(path, side) : decode_image(path);
  // A file named .jpg that is something else, or a JPEG the scaling path refuses.
  if (!picture && is_jpeg_extension(path)) picture = decode_image(path);
  // After a fallback this is decode_image's error, as the second attempt replaced the first.
  if (!picture) return std::unexpected(std::move(picture.error()));
  const auto turn = orientation_to_apply(*picture, path);
  return seen_grey_of(*picture, turn, side);
}

DecodedImage seen_grey_of(const DecodedImage& picture, exif::Orientation turn, std::uint32_t side) {
  auto grey = grey_of(picture);
  if (grey.pixel_count() == 0) return grey;
  return turn_picture(fitted(std::move(grey), std::max(1u, side)), turn);
}

}  // namespace zeph_core::decode
