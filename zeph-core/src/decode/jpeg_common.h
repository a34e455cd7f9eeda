// The libjpeg decode loop shared by the three JPEG paths (fast, scaled, general decoder):
// an error manager that returns instead of exiting, silent warnings, a scan limit, a memory
// cap, and CMYK/YCCK converted to RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "decode/image.h"

namespace zeph_core::decode {

// Takes the decoded rows in order, in place of a whole-picture buffer.
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  // Once, before the first row: the output size and samples per pixel (1 or 3). False when
  // the sink cannot take the picture; the decode then fails with "out of memory".
  virtual bool begin(std::uint32_t width, std::uint32_t height, unsigned channels) noexcept = 0;
  // The next `count` rows, `stride` bytes apart.
  virtual void rows(const std::uint8_t* first, std::size_t stride, unsigned count) noexcept = 0;
};

struct JpegOptions {
  std::uint32_t max_width = 0;   // 0: no limit
  std::uint32_t max_height = 0;  // 0: no limit
  int max_scans = 0;             // 0: no limit on progressive scans
  unsigned scale_num = 8;        // decode at scale_num / 8
  // When set, picks scale_num from the picture size and `scale_target` after the header.
  unsigned (*choose_scale)(std::uint32_t w, std::uint32_t h, std::uint32_t target) = nullptr;
  std::uint32_t scale_target = 0;
  bool gray_as_rgb = true;  // grayscale pictures come out as RGB (else as 8-bit gray)
  // YCbCr pictures come out as their luma alone (8-bit gray), which spares the colour
  // components' transforms and upsampling; needs !gray_as_rgb.
  bool luma_only = false;
  std::uint64_t max_output_bytes = std::uint64_t{1} << 40;
  bool header_only = false;  // stop after the header: the source size, no samples
  // When set, rows go to the sink and the result's image carries its size but no samples.
  JpegRowSink* sink = nullptr;
};

// Where a decode stopped: the callers word each stage differently.
enum class JpegStage : std::uint8_t { Header, NoHeader, ZeroSize, Scale, Decode };

struct JpegFailure {
  JpegStage stage;
  std::string text;  // the decoder's message (empty for NoHeader and ZeroSize)
};

struct JpegResult {
  DecodedImage image;
  std::uint32_t source_width = 0;  // picture size before scaling
  std::uint32_t source_height = 0;
  // The quantisation table of the first component (luminance), in natural order; all 0 when
  // the header holds none for it.
  std::array<std::uint16_t, 64> first_quant_table{};
};

// Output is 8-bit RGB, or 8-bit gray for grayscale input when !gray_as_rgb (and for YCbCr
// input when luma_only).
std::expected<JpegResult, JpegFailure> decode_jpeg_memory(std::span<const std::uint8_t> bytes,
                                                          const JpegOptions& options);
std::expected<JpegResult, JpegFailure> decode_jpeg_stream(std::FILE* file,
                                                          const JpegOptions& options);

// The header of a JPEG file: its size and first quantisation table, no samples. Nothing when
// the file cannot be opened or holds no readable JPEG header.
std::optional<JpegResult> read_jpeg_header(const std::filesystem::path& path);

// Libjpeg's own working memory per decode (a progressive picture holds all its coefficients).
inline constexpr long kJpegWorkingMemoryBytes = 512L << 20;

// CMYK (Adobe-inverted when `inverted`) to RGB, `pixels` pixels.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels,
                 bool inverted) noexcept;

}  // namespace zeph_core::decode
