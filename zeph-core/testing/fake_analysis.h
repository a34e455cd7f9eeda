// A counting stand-in for the analysis decoders (tests only): files whose name begins with
// "broken" fail with "cannot decode <path>"; any other file, existing or not, decodes to a
// 32 x 24 gray texture whose contrast follows the file's size, so larger test files are
// sharper unless a test says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "decode/analysis_cache.h"

namespace zeph_testing {

inline std::atomic<int>& fake_decode_count() {
  static std::atomic<int> count{0};
  return count;
}

inline void install_fake_analysis_decoder() {
  fake_decode_count() = 0;
  zeph_core::decode::AnalysisSources s;
  s.embedded_thumbnail = [](const std::filesystem::path&)
      -> std::optional<std::expected<zeph_core::decode::DecodedImage, std::string>> {
    return std::nullopt;
  };
  s.full = [](const std::filesystem::path& p)
      -> std::expected<zeph_core::decode::DecodedImage, std::string> {
    ++fake_decode_count();
    if (p.filename().string().starts_with("broken"))
      return std::unexpected("cannot decode " + p.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    const unsigned amp = 1 + static_cast<unsigned>(ec ? 0 : size % 120);
    zeph_core::decode::DecodedImage img;
    img.width = 32;
    img.height = 24;
    img.layout = zeph_core::decode::PixelLayout::Gray8;
    img.u8.resize(img.sample_count());
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x)
        img.u8[y * img.width + x] = static_cast<std::uint8_t>(64 + (x * 7 + y * 13) % amp);
    return img;
  };
  zeph_core::decode::set_analysis_sources_for_testing(s);
}

}  // namespace zeph_testing
