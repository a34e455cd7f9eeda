// JPEG inside the general decoder: grayscale stays gray, colour and CMYK become 8-bit RGB.
#include "decode/jpeg_common.h"
#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

Result decode_jpeg(Bytes bytes, std::uint64_t limit) {
  JpegOptions options;
  options.gray_as_rgb = false;
  options.max_output_bytes = limit;
  auto decoded = decode_jpeg_memory(bytes, options);
  if (!decoded) {
    if (decoded.error().stage == JpegStage::NoHeader)
      return std::unexpected(std::string("JPEG datastream contains no image"));
    if (decoded.error().stage == JpegStage::ZeroSize)
      return std::unexpected(std::string("JPEG image has zero size"));
    return std::unexpected(decoded.error().text);
  }
  return std::move(decoded->image);
}

}  // namespace zeph_core::decode::formats
