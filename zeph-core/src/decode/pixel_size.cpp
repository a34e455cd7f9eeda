#include "decode/pixel_size.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

#include <webp/decode.h>

#include "decode/by_extension.h"
#include "decode/file_bytes.h"
#include "decode/jpeg_common.h"
#include "decode/magic_formats.h"
#include "decode/orient.h"

namespace zeph_core::decode {
namespace {

using formats::be32;
using formats::le16;
using formats::le32;

// Enough for every fixed header below and for WebP's first chunk; the JPEG, TIFF, HEIF and raw
// readers go to the file themselves.
constexpr std::size_t kHeadBytes = 4096;

bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

std::optional<cache::PixelSize> sized(std::uint32_t w, std::uint32_t h, const char* format) {
  if (w == 0 || h == 0) return std::nullopt;
  return cache::PixelSize{w, h, format};
}

std::optional<cache::PixelSize> sized(const std::optional<HeaderSize>& s, const char* format) {
  return s ? sized(s->first, s->second, format) : std::nullopt;
}

// Up to kHeadBytes from the start; nothing when the file cannot be opened or read.
std::optional<std::vector<std::uint8_t>> read_head(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> head(kHeadBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

std::optional<HeaderSize> jpeg_size(const std::filesystem::path& path) {
  const auto header = read_jpeg_header(path);
  if (!header) return std::nullopt;
  return HeaderSize{header->source_width, header->source_height};
}

std::optional<cache::PixelSize> bmp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return std::nullopt;
  const std::uint32_t info = le32(b.data() + 14);
  if (info == 12) {  // the old core header: 16-bit sides
    if (b.size() < 22) return std::nullopt;
    return sized(le16(b.data() + 18), le16(b.data() + 20), "bmp");
  }
  if (b.size() < 26) return std::nullopt;
  // A negative height marks rows stored top-down.
  const auto w = static_cast<std::int32_t>(le32(b.data() + 18));
  const auto h = static_cast<std::int32_t>(le32(b.data() + 22));
  if (info < 40 || w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
  return sized(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h), "bmp");
}

bool is_tiff(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  return starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv) || starts_with(b, "II+\0"sv) ||
         starts_with(b, "MM\0+"sv);
}

}  // namespace

std::optional<cache::PixelSize> pixel_size_from_head(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) {
    if (!starts_with(b, "IHDR"sv, 12) || b.size() < 24) return std::nullopt;
    return sized(be32(b.data() + 16), be32(b.data() + 20), "png");
  }
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) {
    if (b.size() < 10) return std::nullopt;
    return sized(le16(b.data() + 6), le16(b.data() + 8), "gif");
  }
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) {
    // The extended layout states its canvas first; the library reads it only together with
    // the picture chunk, which may be cut off.
    if (starts_with(b, "VP8X"sv, 12)) {
      if (b.size() < 30) return std::nullopt;
      auto le24 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
               (std::uint32_t{b[at + 2]} << 16);
      };
      return sized(le24(24) + 1, le24(27) + 1, "webp");
    }
    int w = 0, h = 0;
    if (!WebPGetInfo(b.data(), b.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
    return sized(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), "webp");
  }
  if (starts_with(b, "BM"sv)) return bmp_size(b);
  return std::nullopt;
}

std::optional<cache::PixelSize> read_pixel_size(const std::filesystem::path& path) {
  auto head = read_head(path);
  if (!head) return std::nullopt;
  const std::span<const std::uint8_t> b(*head);
  using namespace std::string_view_literals;
  // Many raw formats are TIFF inside, whose first directory holds a small preview: the sensor
  // size comes first. A file LibRaw refuses is measured by its content, as the analysis decode
  // then reads it.
  std::optional<cache::PixelSize> size;
  if (is_raw_extension(extension_of(path))) size = sized(raw_sensor_size(path), "raw");
  if (!size && starts_with(b, "\xFF\xD8\xFF"sv)) size = sized(jpeg_size(path), "jpeg");
  if (!size && is_tiff(b)) size = sized(tiff_first_size(path), "tiff");
  if (!size && starts_with(b, "ftyp"sv, 4))
    size = sized(heif_primary_size(path), is_avif_file(b) ? "avif" : "heif");
  if (!size) size = pixel_size_from_head(b);
  if (!size) return cache::PixelSize{};
  std::tie(size->width, size->height) =
      seen_size(size->width, size->height, exif::read_orientation(path));
  return size;
}

}  // namespace zeph_core::decode
