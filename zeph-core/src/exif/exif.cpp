/*
 * Feeds read_container from a path or a byte span, and looks up single fields in the result.
 */
#include "exif/exif.h"

#include "exif/container.h"
#include "exif/source.h"

namespace zeph_core::exif {

std::optional<ExifData> read_exif(const std::filesystem::path& path) noexcept {
  return read_regular_file(path, [](Source& file) { return read_container(file); });
}

std::optional<ExifData> read_exif_bytes(std::span<const std::uint8_t> bytes) noexcept {
  MemorySource src(bytes);
  return read_container(src);
}

// The pointer refers into `data.fields`, so it is valid only while `data` lives and its vector is
// unchanged.
const Field* find_primary(const ExifData& data, std::uint16_t tag, Context context) noexcept {
  for (const Field& f : data.fields)
    if (f.tag == tag && f.context == context && f.image == 0) return &f;
  return nullptr;
}

}  // namespace zeph_core::exif
