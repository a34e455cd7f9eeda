/*
 * Judges a file by its first bytes, without decoding pixels. The functions that take a span are
 * pure parsers that check lengths before reading, so a short head gives no match rather than an
 * overrun. file_looks_like_picture and claimed_size feed them from disk through read_head, passing
 * on just the bytes that were really read. claimed_size tries the general reader first and parses
 * by hand only when that yields no known size.
 */
#include "decode/sniff.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "decode/file_bytes.h"
#include "decode/pixel_size.h"

namespace zeph_core::decode {
namespace {

bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

MagicFormat magic_format(std::span<const std::uint8_t> b) noexcept {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return MagicFormat::Png;
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return MagicFormat::Jpeg;
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return MagicFormat::Gif;
  // RIFF also holds other media such as WAV, so the type after the four size bytes must match too.
  if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return MagicFormat::Webp;
  // Little-endian and big-endian byte orders, each as classic TIFF (`*`) and BigTIFF (`+`).
  if (starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv) || starts_with(b, "II+\0"sv) ||
      starts_with(b, "MM\0+"sv))
    return MagicFormat::Tiff;
  if (starts_with(b, "BM"sv)) return MagicFormat::Bmp;
  // The sv suffix keeps the NUL bytes. As a plain C string this signature would become an empty
  // view, which starts_with finds in every input.
  if (starts_with(b, "\0\0\1\0"sv)) return MagicFormat::Ico;
  if (starts_with(b, "\x76\x2f\x31\x01"sv)) return MagicFormat::Exr;
  if (starts_with(b, "qoif"sv)) return MagicFormat::Qoi;
  if (starts_with(b, "farbfeld"sv)) return MagicFormat::Farbfeld;
  if (starts_with(b, "#?RADIANCE"sv) || starts_with(b, "#?RGBE"sv)) return MagicFormat::Hdr;
  // Two characters are too weak a signature, so white space must follow: "P6\n" passes, "P65" does
  // not.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r'))
    return MagicFormat::Pnm;
  return MagicFormat::None;
}

bool looks_like_picture(std::span<const std::uint8_t> head, std::string_view extension) noexcept {
  using namespace std::string_view_literals;
  if (magic_format(head) != MagicFormat::None) return true;
  // An ISO media box starts with its four-byte size, so the type stands at offset 4.
  if (starts_with(head, "ftyp"sv, 4)) return true;
  return is_raw_extension(extension);
}

namespace {

// The first `N` bytes of the file (fewer when it is shorter); nothing when it cannot be read.
template <std::size_t N>
std::optional<std::pair<std::array<std::uint8_t, N>, std::size_t>> read_head(
    const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::pair<std::array<std::uint8_t, N>, std::size_t> out{};
  // A read may return fewer bytes than asked for, so it is repeated until N bytes are there or the
  // file ends.
  while (out.second < N) {
    const ssize_t n = ::read(fd, out.first.data() + out.second, N - out.second);
    if (n <= 0) break;
    out.second += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<bool> file_looks_like_picture(const std::filesystem::path& path) {
  const auto head = read_head<64>(path);
  if (!head) return std::nullopt;
  return looks_like_picture(std::span(head->first.data(), head->second), extension_of(path));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(
    std::span<const std::uint8_t> b) noexcept {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  // `p` stands on a marker's FF byte. The length counts its own two bytes but not the marker: a
  // segment at 2 with length 16 puts the next marker at 20.
  while (p + 4 <= b.size() && b[p] == 0xFF) {
    const std::uint8_t marker = b[p + 1];
    const std::size_t length = (std::size_t{b[p + 2]} << 8) | b[p + 3];
    // Start of frame: every C0-CF but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (p + 9 > b.size()) return std::nullopt;
      // After marker, length and one precision byte comes the height, then the width; the pair is
      // returned width first.
      const std::uint32_t h = (std::uint32_t{b[p + 5]} << 8) | b[p + 6];
      const std::uint32_t w = (std::uint32_t{b[p + 7]} << 8) | b[p + 8];
      return std::pair{w, h};
    }
    // Compressed data follows the start of scan (DA), so there are no more segments to step
    // through. A length below 2 cannot even cover itself.
    if (marker == 0xDA || length < 2) return std::nullopt;
    p += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> heif_extent(
    std::span<const std::uint8_t> b) noexcept {
  using namespace std::string_view_literals;
  if (!starts_with(b, "ftyp"sv, 4)) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
  // Searches byte by byte instead of walking the nested boxes. From the type at `at`, version and
  // flags take 4 bytes, then width and height 4 each, hence the 16.
  for (std::size_t at = 8; at + 16 <= b.size(); ++at) {
    if (!starts_with(b, "ispe"sv, at)) continue;
    auto be = [&](std::size_t p) {
      return (std::uint32_t{b[p]} << 24) | (std::uint32_t{b[p + 1]} << 16) |
             (std::uint32_t{b[p + 2]} << 8) | b[p + 3];
    };
    const std::uint32_t w = be(at + 8), h = be(at + 12);
    // A file may state extents for tiles as well as the whole: 4032x3024 replaces an earlier
    // 512x512. The products are 64-bit because 65536x65536 would wrap to 0 in 32.
    if (w > 0 && h > 0 &&
        (!best || std::uint64_t{w} * h > std::uint64_t{best->first} * best->second))
      best = std::pair{w, h};
  }
  return best;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> claimed_size(
    const std::filesystem::path& path) {
  if (const auto size = read_pixel_size(path); size && size->known())
    return std::pair{size->width, size->height};
  const auto head = read_head<4096>(path);
  if (!head) return std::nullopt;
  const std::span<const std::uint8_t> b(head->first.data(), head->second);
  if (auto frame = jpeg_frame_size(b); frame && frame->first > 0 && frame->second > 0) return frame;
  if (auto extent = heif_extent(b)) return extent;
  return std::nullopt;
}

}  // namespace zeph_core::decode
