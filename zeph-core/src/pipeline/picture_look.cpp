#include "pipeline/picture_look.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/decode_image.h"
#include "decode/jpeg_scaled.h"
#include "decode/orient.h"

namespace zeph_core::pipeline {
namespace {

bool is_jpeg_name(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg";
}

// One grey byte a pixel from any layout (alpha ignored).
decode::DecodedImage grey_of(const decode::DecodedImage& p) {
  using decode::PixelLayout;
  const unsigned n = decode::channel_count(p.layout);
  const std::size_t pixels = p.pixel_count();
  std::vector<std::uint8_t> rgb8;
  const std::uint8_t* src = p.u8.data();
  if (!p.u16.empty() || !p.f32.empty()) {
    rgb8.resize(pixels * n);
    for (std::size_t i = 0; i < rgb8.size(); ++i)
      rgb8[i] = !p.u16.empty()
                    ? static_cast<std::uint8_t>(p.u16[i] >> 8)
                    : static_cast<std::uint8_t>(std::clamp(p.f32[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    src = rgb8.data();
  }
  decode::DecodedImage out;
  out.width = p.width;
  out.height = p.height;
  out.layout = PixelLayout::Gray8;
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

// The grey picture shrunk to fit the match side (kept when already that small).
decode::DecodedImage fitted(decode::DecodedImage grey) {
  const std::uint32_t side = std::max(grey.width, grey.height);
  if (side <= compare::kMatchSide) return grey;
  const double scale = static_cast<double>(compare::kMatchSide) / side;
  decode::DecodedImage out;
  out.width = std::max(1u, static_cast<std::uint32_t>(std::lround(grey.width * scale)));
  out.height = std::max(1u, static_cast<std::uint32_t>(std::lround(grey.height * scale)));
  out.layout = decode::PixelLayout::Gray8;
  out.u8.resize(out.pixel_count());
  const cv::Mat in(static_cast<int>(grey.height), static_cast<int>(grey.width), CV_8UC1,
                   grey.u8.data());
  cv::Mat small(static_cast<int>(out.height), static_cast<int>(out.width), CV_8UC1, out.u8.data());
  cv::resize(in, small, small.size(), 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

std::expected<compare::PictureFeatures, std::string> file_picture_features(
    const std::filesystem::path& path) {
  auto picture = is_jpeg_name(path) ? decode::decode_jpeg_preview(path, compare::kMatchSide)
                                    : decode::decode_image(path);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const auto& p = *picture;
  const std::size_t held = p.u8.size() + p.u16.size() + p.f32.size();
  if (p.sample_count() == 0 || held != p.sample_count()) return compare::PictureFeatures{};
  const auto turn = decode::orientation_to_apply(*picture, path);
  auto grey = decode::turn_picture(fitted(grey_of(*picture)), turn);
  picture = {};
  return compare::picture_features(grey.u8.data(), grey.width, grey.height);
}

}  // namespace zeph_core::pipeline
