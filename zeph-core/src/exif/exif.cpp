#include "exif/exif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "exif/container.h"
#include "exif/source.h"

namespace zeph_core::exif {

std::optional<ExifData> read_exif(const std::filesystem::path& path) noexcept {
  // Non-blocking so that a FIFO cannot hang the open; regular files read as usual.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::optional<ExifData> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
    out = read_container(src);
  }
  ::close(fd);
  return out;
}

std::optional<ExifData> read_exif_bytes(std::span<const std::uint8_t> bytes) noexcept {
  MemorySource src(bytes);
  return read_container(src);
}

const Field* find_primary(const ExifData& data, std::uint16_t tag, Context context) noexcept {
  for (const Field& f : data.fields)
    if (f.tag == tag && f.context == context && f.image == 0) return &f;
  return nullptr;
}

}  // namespace zeph_core::exif
