// What a file is before anything of it is decoded: the picture format its first bytes name,
// and whether the size its header claims is more than any decoder here will take. A file that
// no format claims is no picture, whatever its name says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zeph_core::decode {

// The largest picture any decoder here takes, in pixels (the HEIF limit, for every format): a
// header claiming more is refused before anything is allocated for it.
inline constexpr std::uint64_t kMaxDecodePixels = std::uint64_t{1} << 28;

inline bool exceeds_pixel_limit(std::uint64_t width, std::uint64_t height) noexcept {
  return width != 0 && height > kMaxDecodePixels / width;
}

// The general decoder's formats by their signatures.
enum class MagicFormat : std::uint8_t {
  None,
  Png,
  Jpeg,
  Gif,
  Webp,
  Tiff,
  Bmp,
  Ico,
  Exr,
  Qoi,
  Farbfeld,
  Hdr,
  Pnm
};
MagicFormat magic_format(std::span<const std::uint8_t> head) noexcept;

// Whether the first bytes (at least the first 16 when the file has them) are those of a
// picture some decoder here reads: a signature of the general decoder, an ISO media "ftyp"
// box (HEIF, AVIF, CR3), or any content under a camera-raw extension (LibRaw knows them by
// more than their first bytes).
bool looks_like_picture(std::span<const std::uint8_t> head, std::string_view extension) noexcept;

// The same for a file, reading at most its first 64 bytes; nothing when it cannot be read.
std::optional<bool> file_looks_like_picture(const std::filesystem::path& path);

// The size a JPEG's frame header states, read by hand from the first bytes: libjpeg refuses
// to read a header over 65500 pixels a side, which is what a bomb claims. Nothing without a
// frame header in `head`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(
    std::span<const std::uint8_t> head) noexcept;

// The largest picture extent ("ispe") that the first bytes of an ISO media file (HEIF, AVIF)
// state: libheif refuses to read a file whose picture is over its own limit, which is what a
// bomb claims. Nothing when there is none in `head`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> heif_extent(
    std::span<const std::uint8_t> head) noexcept;

// The picture size the file's header claims (read_pixel_size, then a JPEG frame header or
// the largest HEIF extent read by hand); nothing when no size can be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> claimed_size(
    const std::filesystem::path& path);

}  // namespace zeph_core::decode
