/*
 * Serves byte ranges from memory or from an open file, all or nothing: a range that does not fit
 * wholly inside the source is refused before any byte is copied. Small file reads are split at
 * block borders and copied out of one cached block, which is kept between calls. read_regular_file
 * opens the file, lends a source over it to the callback and closes the descriptor afterwards,
 * even when the callback throws.
 */
#include "exif/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zeph_core::exif {

bool MemorySource::read(std::uint64_t at, void* out, std::size_t n) noexcept {
  // Comparing n with the remainder avoids at + n, which could wrap: with 10 bytes, at 8 and n 3
  // fails because 3 > 2.
  if (at > bytes_.size() || n > bytes_.size() - at) return false;
  if (n) std::memcpy(out, bytes_.data() + at, n);
  return true;
}

bool FileSource::pread_all(std::uint64_t at, std::uint8_t* out, std::size_t n) noexcept {
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after its size was taken.
    if (got <= 0) return false;
    out += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool FileSource::load_block(std::uint64_t block_start) noexcept {
  if (cached_at_ == block_start) return true;
  // The last block is short: a 10000-byte file has 1808 bytes in the block at 8192.
  std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - block_start));
  // Forget the old block first, since a failed read may already have overwritten part of it.
  cached_at_ = UINT64_MAX;
  if (!pread_all(block_start, block_.data(), len)) return false;
  cached_at_ = block_start;
  cached_len_ = len;
  return true;
}

bool FileSource::read(std::uint64_t at, void* out, std::size_t n) noexcept {
  if (at > size_ || n > size_ - at) return false;
  auto* dst = static_cast<std::uint8_t*>(out);
  // Large reads go straight to the file; small ones through the block buffer.
  if (n >= kBlock) return pread_all(at, dst, n);
  while (n > 0) {
    std::uint64_t start = at - at % kBlock;
    if (!load_block(start)) return false;
    std::size_t in_block = static_cast<std::size_t>(at - start);
    if (in_block >= cached_len_) return false;
    std::size_t take = std::min(n, cached_len_ - in_block);
    std::memcpy(dst, block_.data() + in_block, take);
    dst += take;
    at += take;
    n -= take;
  }
  return true;
}

std::optional<ExifData> read_regular_file(
    const std::filesystem::path& path,
    const std::function<std::optional<ExifData>(Source&)>& read) noexcept {
  // Non-blocking so that a FIFO cannot hang the open; regular files read as usual.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::optional<ExifData> out;
  struct stat st {};
  try {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
      out = read(src);
    }
  } catch (...) {  // allocation failure: no EXIF
    out.reset();
  }
  ::close(fd);
  return out;
}

}  // namespace zeph_core::exif
