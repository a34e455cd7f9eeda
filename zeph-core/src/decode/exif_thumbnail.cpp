/*
 * Finds the embedded preview of a JPEG without decoding the photo. The path version opens the file
 * and wraps positioned reads in a ByteSource; the marker walk uses that to load the one segment
 * holding EXIF data; the TIFF parser then follows the links in that block to the thumbnail and
 * copies its bytes out. Data that is malformed or out of range ends in nullopt at whichever stage
 * meets it.
 */
#include "decode/exif_thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode/jpeg_fast.h"

namespace zeph_core::decode {

namespace {

struct Tiff {
  std::span<const std::uint8_t> b;
  bool little;
  // Callers check bounds first.
  std::uint32_t u16(std::uint64_t at) const {
    return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
  }
  std::uint32_t u32(std::uint64_t at) const {
    return little ? std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
                        (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24)
                  : (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                        (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
  }
};

}  // namespace

std::optional<ByteVector> exif_thumbnail_from_tiff(std::span<const std::uint8_t> block) {
  const std::uint64_t n = block.size();
  if (n < 8) return std::nullopt;
  bool little;
  if (block[0] == 'I' && block[1] == 'I')
    little = true;
  else if (block[0] == 'M' && block[1] == 'M')
    little = false;
  else
    return std::nullopt;
  Tiff t{block, little};

  std::uint64_t ifd0 = t.u32(4);
  if (ifd0 + 2 > n) return std::nullopt;
  // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one: at offset
  // 8 with one entry, the link is at 22. The 64-bit sums keep large 32-bit offsets from wrapping
  // past the bounds checks.
  std::uint64_t link_at = ifd0 + 2 + 12 * std::uint64_t{t.u16(ifd0)};
  if (link_at + 4 > n) return std::nullopt;
  std::uint64_t ifd1 = t.u32(link_at);
  if (ifd1 == 0) return std::nullopt;
  if (ifd1 + 2 > n) return std::nullopt;

  std::uint32_t count = t.u16(ifd1);
  std::optional<std::uint32_t> offset, length;
  // A directory cut short ends the loop but keeps the tags already found; a repeated tag
  // overwrites the earlier one.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t e = ifd1 + 2 + 12 * std::uint64_t{i};
    if (e + 12 > n) break;
    if (t.u16(e + 2) != 4) continue;  // only LONG values count
    std::uint32_t tag = t.u16(e);
    if (tag == 513) offset = t.u32(e + 8);
    if (tag == 514) length = t.u32(e + 8);
  }
  if (!offset || !length) return std::nullopt;
  if (std::uint64_t{*offset} + *length > n) return std::nullopt;
  return ByteVector(block.begin() + *offset, block.begin() + *offset + *length);
}

std::optional<ByteVector> exif_thumbnail_from_jpeg(const ByteSource& src) {
  const std::uint64_t n = src.size;
  std::uint8_t head[2];
  if (n < 6 || !src.read(0, head) || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
  std::uint64_t p = 2;
  while (true) {
    std::uint8_t m[4];
    if (p + 4 > n || !src.read(p, m) || m[0] != 0xFF) return std::nullopt;
    std::uint8_t code = m[1];
    std::uint64_t len = (std::uint64_t{m[2]} << 8) | m[3];
    // The length counts its own two bytes, so 10 is the least that holds the signature and leaves
    // 8 - 6 = 2 spare; the block proper is len - 8 bytes.
    if (code == 0xE1 && len >= 10 && p + 10 <= n && p + 2 + len <= n) {
      std::uint8_t sig[6];
      if (!src.read(p + 4, sig)) return std::nullopt;
      if (std::memcmp(sig, "Exif\0\0", 6) == 0) {
        ByteVector block(len - 8);
        if (!src.read(p + 10, block)) return std::nullopt;
        return exif_thumbnail_from_tiff(block);
      }
    }
    // After the scan marker comes compressed data, not segments. A length below 2 could not cover
    // its own field.
    if (code == 0xDA || len < 2) return std::nullopt;
    p += 2 + len;
    if (p + 4 > n) return std::nullopt;
  }
}

std::optional<ByteVector> read_exif_thumbnail(const std::filesystem::path& path) {
  if (!is_jpeg_extension(path)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  ByteSource src{static_cast<std::uint64_t>(st.st_size),
                 [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
                   std::size_t got = 0;
                   // pread may return fewer bytes than asked, so it repeats until the span is
                   // full; end of file counts as failure.
                   while (got < out.size()) {
                     ssize_t r = ::pread(fd, out.data() + got, out.size() - got,
                                         static_cast<off_t>(offset + got));
                     if (r < 0 && errno == EINTR) continue;
                     if (r <= 0) return false;
                     got += static_cast<std::size_t>(r);
                   }
                   return true;
                 }};
  try {
    return exif_thumbnail_from_jpeg(src);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace zeph_core::decode
