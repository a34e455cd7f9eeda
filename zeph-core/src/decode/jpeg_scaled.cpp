/*
 * Turns a JPEG file into a picture of roughly a requested size by two routes. decode_jpeg_scaled
 * decodes the full picture with the fast decoder and shrinks it afterwards, while the two preview
 * functions read the file into memory and let ShrinkingSink shrink the rows as they arrive. When
 * the fast route fails for whatever reason, scaling_decoder opens the path again, decodes at s/8
 * and words the error. The start time is handed along, so a fallback's logged duration includes
 * the failed first attempt.
 */
#include "decode/jpeg_scaled.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "decode/area_fit.h"
#include "decode/file_bytes.h"
#include "decode/jpeg_common.h"
#include "decode/jpeg_fast.h"
#include "log/facade.h"
#include "util/heap.h"

namespace zeph_core::decode {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::decode";

// The scaled output of a hostile header can be large even at 1/8; same cap as the general
// decoder.
constexpr std::uint64_t kScaledOutputLimit = std::uint64_t{512} << 20;

using Clock = std::chrono::steady_clock;

// Opened without waiting on a FIFO; the errno on failure.
std::expected<std::FILE*, int> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    // ::close may overwrite errno, so it is saved first. The descriptor is still ours here, since
    // a failed fdopen does not take it over.
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return file;
}

// Closes the stream on each way out of scaling_decoder. It is made after the open has succeeded,
// because fclose needs a non-null stream.
struct Closer {
  std::FILE* f;
  ~Closer() { std::fclose(f); }
};

void log_kept(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
              Clock::time_point start) {
  ZLOG_DEBUG("decode_scaled({}) {} {}x{} -> keep in {}ms", kFastDecoderTag, path_text(path), w, h,
             elapsed_ms(start));
}

// The scaling decoder: the picture at the scale s/8 that jpeg_scale_for_target picks, not
// shrunk further.
std::expected<DecodedImage, std::string> scaling_decoder(const std::filesystem::path& path,
                                                         std::uint32_t target,
                                                         Clock::time_point start) {
  std::string prefix = fmt::format("decode(scaled) failed {}: ", path_text(path));
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(fmt::format("{}{}", prefix, os_reason(opened.error())));
  const Closer closer{*opened};

  // No sink is set, so the pixels come back in decoded->image, which the layout check below relies
  // on.
  JpegOptions options;
  options.gray_as_rgb = false;
  options.choose_scale = jpeg_scale_for_target;
  options.scale_target = target;
  options.max_output_bytes = kScaledOutputLimit;
  auto decoded = decode_jpeg_stream(*opened, options);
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
      // Leaves the switch for the shared return below it.
      case JpegStage::Decode:
        break;
    }
    return std::unexpected(fmt::format("{}decode {}", prefix, f.text));
  }
  DecodedImage& image = decoded->image;
  std::size_t pixels = image.pixel_count();
  // Bytes per pixel tell the layout: 500x375 with 562500 bytes gives 3, so RGB. A picture without
  // pixels gives 0, which avoids dividing by zero and ends in the mismatch error.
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
  // `image` is a reference into `decoded`, so without the move the whole pixel buffer would be
  // copied.
  return std::move(image);
}

// Shrinks the rows as they are decoded, or keeps them when the picture already fits.
class ShrinkingSink : public JpegRowSink {
 public:
  explicit ShrinkingSink(std::uint32_t target) : target_(target) {}

  // Chooses between shrinking and keeping for the whole picture, before rows() can run. Being
  // noexcept, it must turn a failed allocation into false; an escaping exception would end the
  // process.
  bool begin(std::uint32_t w, std::uint32_t h, unsigned channels) noexcept override {
    const PixelLayout layout = channels == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8;
    try {
      // The sides are those after DCT scaling. 1600x1200 for a target of 320 arrives as 400x300
      // and is shrunk to 320x240; 2560x1920 arrives as 320x240, already fits and is kept.
      if (target_ < std::max(w, h)) {
        const auto [dw, dh] = fit_size(w, h, target_);
        shrinker_.emplace(w, h, dw, dh, layout);
      } else {
        kept_.width = w;
        kept_.height = h;
        kept_.layout = layout;
        kept_.u8.resize(std::size_t{w} * h * channels);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // When keeping, `stride` is also the row length in the destination, so rows must come tightly
  // packed at width * channels bytes. Rows beyond the kept height are dropped instead of written
  // past the buffer.
  void rows(const std::uint8_t* first, std::size_t stride, unsigned count) noexcept override {
    for (unsigned i = 0; i < count; ++i, first += stride) {
      if (shrinker_) {
        shrinker_->push_row(first);
      } else if (row_ < kept_.height) {
        std::memcpy(kept_.u8.data() + std::size_t{row_++} * stride, first, stride);
      }
    }
  }

  bool shrunk() const noexcept { return shrinker_.has_value(); }
  // Call once, after the last row: the picture is moved out or the shrinker finished.
  DecodedImage take() { return shrinker_ ? shrinker_->finish() : std::move(kept_); }

 private:
  std::uint32_t target_;
  // Empty while the picture is kept as it is; its presence is the mode flag for rows(), shrunk()
  // and take().
  std::optional<AreaShrinker> shrinker_;
  DecodedImage kept_;
  std::uint32_t row_ = 0;
};

}  // namespace

unsigned jpeg_scale_for_target(std::uint32_t w, std::uint32_t h, std::uint32_t target) noexcept {
  for (unsigned s : {1u, 2u, 4u}) {
    // Adding 7 before dividing by 8 rounds up, and 64 bits keep w * s from overflowing. At s = 1 a
    // width of 2553 gives 2560 / 8 = 320 and meets a target of 320, while 2552 gives 319 and moves
    // on to s = 2.
    std::uint64_t sw = (std::uint64_t{w} * s + 7) / 8, sh = (std::uint64_t{h} * s + 7) / 8;
    if (sw >= target || sh >= target) return s;
  }
  return 8;
}

std::expected<DecodedImage, std::string> decode_jpeg_scaled(const std::filesystem::path& path,
                                                            std::uint32_t target) {
  const auto start = Clock::now();
  if (auto full = decode_jpeg_file(path)) {
    std::uint32_t w = full->width, h = full->height;
    if (target < std::max(w, h)) {
      auto [dw, dh] = fit_size(w, h, target);
      return area_resize(*full, dw, dh);
    }
    log_kept(path, w, h, start);
    return std::move(*full);
  }
  // The fast decoder's error is dropped, as the scaling decoder reports its own. Its picture is
  // not shrunk further, so it can be larger than the target.
  return scaling_decoder(path, target, start);
}

namespace {

std::expected<DecodedImage, std::string> preview_decode(const std::filesystem::path& path,
                                                        std::uint32_t target, bool luma_only) {
  const auto start = Clock::now();
  util::keep_large_buffers_in_heap();  // a kept full-size picture is tens of megabytes
  auto bytes = read_whole_file(path);
  if (!bytes) return scaling_decoder(path, target, start);  // it words the failure

  // `options` holds a plain pointer to the sink, so the sink must outlive the decode call.
  ShrinkingSink sink(target);
  JpegOptions options;  // the fast decoder's limits
  options.max_width = 16384;
  options.max_height = 16384;
  options.max_scans = 100;
  options.gray_as_rgb = false;
  options.luma_only = luma_only;
  options.choose_scale = jpeg_scale_for_target;
  options.scale_target = target;
  options.max_output_bytes = kScaledOutputLimit;
  options.sink = &sink;
  auto decoded = decode_jpeg_memory(*bytes, options);
  // The sink may hold part of a picture by now; it is discarded and the file is read afresh.
  if (!decoded) return scaling_decoder(path, target, start);
  const bool shrunk = sink.shrunk();
  DecodedImage image = sink.take();
  if (!shrunk) log_kept(path, image.width, image.height, start);
  return image;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_jpeg_preview(const std::filesystem::path& path,
                                                             std::uint32_t target) {
  return preview_decode(path, target, false);
}

std::expected<DecodedImage, std::string> decode_jpeg_preview_luma(const std::filesystem::path& path,
                                                                  std::uint32_t target) {
  return preview_decode(path, target, true);
}

}  // namespace zeph_core::decode
