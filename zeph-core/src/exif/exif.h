// The EXIF fields of a photo file, read by our own bounded reader.
//
// Fields come in the reader's order: the first image directory's fields in file order, with
// the fields of each sub-directory (EXIF, GPS, interoperability) placed where the pointer tag
// stands (pointer tags are not fields), then the next image directory of the chain, and so on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zeph_core::exif {

// The directory a tag belongs to: the main TIFF directory of an image, or one of its
// sub-directories.
enum class Context : std::uint8_t { Tiff, Exif, Gps, Interop };

// TIFF field type codes.
enum class Type : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

struct Rational {
  std::uint32_t num = 0;
  std::uint32_t denom = 0;
  // Quotient in double precision; no check for a zero denominator.
  double to_f64() const noexcept { return static_cast<double>(num) / static_cast<double>(denom); }
  bool operator==(const Rational&) const = default;
};

struct SRational {
  std::int32_t num = 0;
  std::int32_t denom = 0;
  bool operator==(const SRational&) const = default;
};

// One typed value list; K tells BYTE from UNDEFINED, which share an element type.
template <typename T, Type K>
struct List {
  static constexpr Type kType = K;
  std::vector<T> values;
  bool operator==(const List&) const = default;
};

using Bytes = List<std::uint8_t, Type::Byte>;
// The NUL-separated strings of an ASCII field, as raw bytes (not necessarily ASCII).
using Ascii = List<std::string, Type::Ascii>;
using Shorts = List<std::uint16_t, Type::Short>;
using Longs = List<std::uint32_t, Type::Long>;
using Rationals = List<Rational, Type::Rational>;
using SBytes = List<std::int8_t, Type::SByte>;
using Undefined = List<std::uint8_t, Type::Undefined>;
using SShorts = List<std::int16_t, Type::SShort>;
using SLongs = List<std::int32_t, Type::SLong>;
using SRationals = List<SRational, Type::SRational>;
using Floats = List<float, Type::Float>;
using Doubles = List<double, Type::Double>;

// A field of a type this reader does not know; its value is not read.
struct Unknown {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  bool operator==(const Unknown&) const = default;
};

using Value = std::variant<Bytes, Ascii, Shorts, Longs, Rationals, SBytes, Undefined, SShorts,
                           SLongs, SRationals, Floats, Doubles, Unknown>;

struct Field {
  std::uint16_t tag = 0;
  Context context = Context::Tiff;
  // 0 for the primary image, 1 for the next directory of the chain (the thumbnail), ...
  std::uint32_t image = 0;
  Value value;
  bool operator==(const Field&) const = default;
};

struct ExifData {
  std::vector<Field> fields;
};

// The EXIF data of the file, or nothing when it cannot be opened, its container is not
// recognised, it holds no EXIF block, or the block is damaged. Never throws; logs nothing.
std::optional<ExifData> read_exif(const std::filesystem::path& path) noexcept;

// The same for a file's bytes held in memory.
std::optional<ExifData> read_exif_bytes(std::span<const std::uint8_t> bytes) noexcept;

// The first field with this tag and context in the primary image, or nullptr.
const Field* find_primary(const ExifData& data, std::uint16_t tag, Context context) noexcept;

}  // namespace zeph_core::exif
