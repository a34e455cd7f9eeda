#include "decode/jpeg_scaled.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "decode/area_fit.h"
#include "decode/file_bytes.h"
#include "decode/jpeg_common.h"
#include "decode/jpeg_fast.h"
#include "log/facade.h"

namespace zeph_core::decode {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::decode";

// The scaled output of a hostile header can be large even at 1/8; same cap as the general
// decoder.
constexpr std::uint64_t kScaledOutputLimit = std::uint64_t{512} << 20;
}  // namespace

unsigned jpeg_scale_for_target(std::uint32_t w, std::uint32_t h, std::uint32_t target) noexcept {
  for (unsigned s : {1u, 2u, 4u}) {
    std::uint64_t sw = (std::uint64_t{w} * s + 7) / 8, sh = (std::uint64_t{h} * s + 7) / 8;
    if (sw >= target || sh >= target) return s;
  }
  return 8;
}

std::expected<DecodedImage, std::string> decode_jpeg_scaled(const std::filesystem::path& path,
                                                            std::uint32_t target) {
  auto start = std::chrono::steady_clock::now();
  if (auto full = decode_jpeg_file(path)) {
    std::uint32_t w = full->width, h = full->height;
    if (target < std::max(w, h)) {
      auto [dw, dh] = fit_size(w, h, target);
      return area_resize(*full, dw, dh);
    }
    ZLOG_DEBUG("decode_scaled({}) {} {}x{} -> keep in {}ms", kFastDecoderTag, path_text(path), w, h,
               elapsed_ms(start));
    return std::move(*full);
  }

  std::string prefix = fmt::format("decode(scaled) failed {}: ", path_text(path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO
  if (fd < 0) return std::unexpected(fmt::format("{}{}", prefix, os_reason(errno)));
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("{}{}", prefix, os_reason(err)));
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  JpegOptions options;
  options.gray_as_rgb = false;
  options.choose_scale = jpeg_scale_for_target;
  options.scale_target = target;
  options.max_output_bytes = kScaledOutputLimit;
  auto decoded = decode_jpeg_stream(file, options);
  if (!decoded) {
    const JpegFailure& f = decoded.error();
    switch (f.stage) {
      case JpegStage::Header:
        return std::unexpected(fmt::format("{}header {}", prefix, f.text));
      case JpegStage::NoHeader:
        return std::unexpected(fmt::format("{}header 讀取失敗", prefix));
      case JpegStage::ZeroSize:
        return std::unexpected(fmt::format("{}零尺寸 JPEG", prefix));
      case JpegStage::Scale:
        return std::unexpected(fmt::format("{}scale {}", prefix, f.text));
      case JpegStage::Decode:
        break;
    }
    return std::unexpected(fmt::format("{}decode {}", prefix, f.text));
  }
  DecodedImage& image = decoded->image;
  std::size_t pixels = image.pixel_count();
  std::size_t per = pixels ? image.u8.size() / pixels : 0;
  switch (per) {
    case 1:
      image.layout = PixelLayout::Gray8;
      break;
    case 3:
      image.layout = PixelLayout::Rgb8;
      break;
    case 4:
      image.layout = PixelLayout::Rgba8;
      break;
    default:
      return std::unexpected(fmt::format("{}RGB buffer mismatch ({}x{}, per={})", prefix,
                                         image.width, image.height, per));
  }
  ZLOG_DEBUG("decode_scaled {} {}x{} -> {}x{} in {}ms", path_text(path), decoded->source_width,
             decoded->source_height, image.width, image.height, elapsed_ms(start));
  return std::move(image);
}

}  // namespace zeph_core::decode
