/*
 * Reduces a picture's EXIF block to one of eight orientations, with Normal standing for every
 * failure. The path reader and the memory reader run the same source function, whose filter names
 * just the orientation tag. The value found is range-checked before it becomes an enum value.
 */
#include "exif/orientation.h"

#include <cstring>
#include <optional>

#include "exif/container.h"
#include "exif/source.h"

namespace zeph_core::exif {
namespace {

std::optional<ExifData> orientation_field(Source& file) {
  // ISO base media files (HEIF, AVIF) start with an 'ftyp' box.
  std::uint8_t head[8];
  // The size test comes first because the comparison needs bytes 4 to 7 to exist.
  if (file.size() >= 8 && file.read(0, head, 8) && std::memcmp(head + 4, "ftyp", 4) == 0)
    return std::nullopt;
  return read_container(file, TiffFilter{kTagOrientation});
}

Orientation of_field(const std::optional<ExifData>& data) {
  return data ? orientation_of(*data) : Orientation::Normal;
}

}  // namespace

Orientation orientation_of(const ExifData& data) noexcept {
  const Field* f = find_primary(data, kTagOrientation, Context::Tiff);
  if (f == nullptr) return Orientation::Normal;
  std::uint32_t v = 0;
  if (const auto* s = std::get_if<Shorts>(&f->value); s && !s->values.empty()) {
    v = s->values[0];
  } else if (const auto* l = std::get_if<Longs>(&f->value); l && !l->values.empty()) {
    v = l->values[0];
  }
  // Checked before the cast, so a stored 0 or 9 cannot become an unnamed enum value; v is also
  // still 0 when neither type matched.
  if (v < 1 || v > 8) return Orientation::Normal;
  return static_cast<Orientation>(v);
}

Orientation read_orientation(const std::filesystem::path& path) noexcept {
  return of_field(read_regular_file(path, &orientation_field));
}

Orientation read_orientation_bytes(std::span<const std::uint8_t> bytes) noexcept {
  MemorySource src(bytes);
  try {
    return of_field(orientation_field(src));
  } catch (...) {  // allocation failure: as stored
    return Orientation::Normal;
  }
}

}  // namespace zeph_core::exif
