/*
 * Turns a TIFF block into a list of typed fields. parse_tiff takes the byte order, magic and first
 * directory offset from the eight-byte header, then a Parser walks the directory chain and
 * descends into sub-directories as it meets their pointer entries. Every other entry that passes
 * the filter is loaded as raw bytes, converted to the block's byte order and appended in the order
 * met. A failure anywhere drops the whole result, including the fields already gathered.
 */
#include "exif/tiff.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace zeph_core::exif {
namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
constexpr std::uint16_t kTypeIfd = 13;  // TIFF 6.0 supplement: an offset typed as a directory

// Bytes per value of a type; 0 for types whose values are not read.
std::uint32_t unit_size(std::uint16_t type) noexcept {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case kTypeIfd:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// State for one pass over one block. The visited offsets and the entry and value-byte totals run
// across all directories and are never reset, so the limits hold for the block as a whole and a
// Parser must not be used for a second one. The source is held by reference and has to outlive it.
class Parser {
 public:
  Parser(Source& src, bool big, TiffFilter filter) : src_(src), big_(big), filter_(filter) {}

  // Bytes 01 02 give 0x0102 in a big-endian block and 0x0201 in a little-endian one.
  std::uint16_t u16(const std::uint8_t* p) const noexcept {
    return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const noexcept {
    return big_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[2]} << 8 | p[3])
                : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[1]} << 8 | p[0]);
  }
  // The order of the two halves follows the byte order too, so the high word comes first only in a
  // big-endian block.
  std::uint64_t u64(const std::uint8_t* p) const noexcept {
    std::uint64_t hi = u32(big_ ? p : p + 4), lo = u32(big_ ? p + 4 : p);
    return hi << 32 | lo;
  }

  // Walks the chain of image directories from `first`.
  bool parse_chain(std::uint64_t first) {
    std::uint64_t at = first;
    // Reaching the image limit ends the loop without an error: later directories are left unread
    // and the fields so far are kept.
    const std::uint32_t images = filter_.primary_tag ? 1 : kMaxImages;
    for (std::uint32_t image = 0; at != 0 && image < images; ++image) {
      std::uint64_t next = 0;
      if (!parse_ifd(at, Context::Tiff, image, &next)) return false;
      at = next;
    }
    return true;
  }

  // Moves the fields out, so it is called once, after parse_chain has succeeded.
  ExifData take() { return std::move(out_); }

 private:
  // Reads one directory at `at` and recurses for its pointer entries. `next` is null for
  // sub-directories. Pointers are followed only from Tiff to Exif or Gps and from Exif to Interop,
  // so the recursion is at most three directories deep.
  bool parse_ifd(std::uint64_t at, Context ctx, std::uint32_t image, std::uint64_t* next) {
    // A repeated offset fails the block, which also ends loops such as a directory naming itself
    // as the next one.
    if (std::find(visited_.begin(), visited_.end(), at) != visited_.end()) return false;
    visited_.push_back(at);

    std::uint8_t count_bytes[2];
    if (!src_.read(at, count_bytes, 2)) return false;
    std::uint32_t count = u16(count_bytes);
    entries_ += count;
    // Checked before the table is allocated. One directory of 65535 entries passes; a second with
    // 2 brings the total to 65537 and fails.
    if (entries_ > kMaxEntries) return false;
    // The directory's entries, plus the next-directory offset for the main chain.
    std::vector<std::uint8_t> table(std::size_t{count} * 12 + (next ? 4 : 0));
    // The table follows the two count bytes: 3 entries in the main chain take 3 * 12 + 4 = 40
    // bytes.
    if (!src_.read(at + 2, table.data(), table.size())) return false;

    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = table.data() + std::size_t{i} * 12;
      std::uint16_t tag = u16(e);
      // Filtering comes before pointer and value handling, so a skipped entry is neither followed
      // nor counted towards the value bytes.
      if (filter_.primary_tag && tag != *filter_.primary_tag) continue;
      std::uint16_t type = u16(e + 2);
      std::uint32_t n = u32(e + 4);
      Context child = Context::Tiff;
      bool pointer = false;
      // A pointer tag counts as one only in the directory where it belongs; elsewhere it is stored
      // as an ordinary field.
      if (ctx == Context::Tiff && (tag == kExifPointer || tag == kGpsPointer)) {
        child = tag == kExifPointer ? Context::Exif : Context::Gps;
        pointer = true;
      } else if (ctx == Context::Exif && tag == kInteropPointer) {
        child = Context::Interop;
        pointer = true;
      }
      if (pointer) {
        std::uint64_t sub = 0;
        if (!pointer_offset(type, n, e + 8, &sub)) return false;
        if (!parse_ifd(sub, child, image, nullptr)) return false;
        continue;
      }
      Field f;
      f.tag = tag;
      f.context = ctx;
      f.image = image;
      if (!read_value(type, n, e + 8, &f.value)) return false;
      out_.fields.push_back(std::move(f));
    }
    // Sub-directories have no chain of their own; a stray next offset there is ignored.
    if (next) *next = u32(table.data() + std::size_t{count} * 12);
    return true;
  }

  // A pointer tag's first value: SHORT, LONG or IFD, inline since it has one value.
  bool pointer_offset(std::uint16_t type, std::uint32_t n, const std::uint8_t* inline_value,
                      std::uint64_t* out) const noexcept {
    if (n < 1) return false;
    // A SHORT fills the first two of the four inline bytes in either byte order. Read as a LONG,
    // big-endian 00 08 00 00 would give 0x00080000 instead of 8.
    if (type == 3) {
      *out = u16(inline_value);
      return true;
    }
    if (type == 4 || type == kTypeIfd) {
      *out = u32(inline_value);
      return true;
    }
    return false;
  }

  bool read_value(std::uint16_t type, std::uint32_t n, const std::uint8_t* inline_value,
                  Value* out) {
    std::uint32_t unit = unit_size(type);
    // Types without a known size, and directory offsets outside the pointer tags, keep only type
    // and count. Their data is not read, so they cannot fail the block.
    if (unit == 0 || type == kTypeIfd) {
      *out = Unknown{type, n};
      return true;
    }
    // Widened to 64 bits because 8 bytes times a 32-bit count can exceed 32 bits. The total is
    // then checked before allocating, so a huge count costs no memory.
    std::uint64_t len = std::uint64_t{unit} * n;
    value_bytes_ += len;
    if (value_bytes_ > kMaxValueBytes) return false;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(len));
    // Values of up to four bytes sit in the entry itself, longer ones at the offset stored there:
    // two SHORTs (4 bytes) are inline, three (6 bytes) are not.
    if (len <= 4) {
      if (len) std::memcpy(raw.data(), inline_value, static_cast<std::size_t>(len));
    } else if (!src_.read(u32(inline_value), raw.data(), raw.size())) {
      return false;
    }
    decode(type, n, raw, out);
    return true;
  }

  // Converts n values, the i-th starting at byte i * unit. There is no bounds check here: raw must
  // hold n * unit bytes, as read_value provides.
  template <typename L, typename F>
  L list(std::uint32_t n, std::uint32_t unit, const std::vector<std::uint8_t>& raw, F conv) const {
    L l;
    l.values.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
      l.values.push_back(conv(raw.data() + std::size_t{i} * unit));
    return l;
  }

  void decode(std::uint16_t type, std::uint32_t n, const std::vector<std::uint8_t>& raw,
              Value* out) const {
    // The cases must agree with unit_size. A converter that reads more bytes than the size given
    // there would run past the end of raw.
    switch (type) {
      case 1:
        *out = Bytes{raw};
        break;
      case 7:
        *out = Undefined{raw};
        break;
      case 6:
        *out = list<SBytes>(n, 1, raw,
                            [](const std::uint8_t* p) { return static_cast<std::int8_t>(*p); });
        break;
      case 2:
        *out = ascii(raw);
        break;
      case 3:
        *out = list<Shorts>(n, 2, raw, [this](const std::uint8_t* p) { return u16(p); });
        break;
      case 8:
        *out = list<SShorts>(
            n, 2, raw, [this](const std::uint8_t* p) { return static_cast<std::int16_t>(u16(p)); });
        break;
      case 4:
        *out = list<Longs>(n, 4, raw, [this](const std::uint8_t* p) { return u32(p); });
        break;
      case 9:
        *out = list<SLongs>(
            n, 4, raw, [this](const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); });
        break;
      case 5:
        *out = list<Rationals>(n, 8, raw, [this](const std::uint8_t* p) {
          return Rational{u32(p), u32(p + 4)};
        });
        break;
      case 10:
        *out = list<SRationals>(n, 8, raw, [this](const std::uint8_t* p) {
          return SRational{static_cast<std::int32_t>(u32(p)),
                           static_cast<std::int32_t>(u32(p + 4))};
        });
        break;
      case 11:
        *out = list<Floats>(n, 4, raw,
                            [this](const std::uint8_t* p) { return std::bit_cast<float>(u32(p)); });
        break;
      case 12:
        *out = list<Doubles>(
            n, 8, raw, [this](const std::uint8_t* p) { return std::bit_cast<double>(u64(p)); });
        break;
      default:
        *out = Unknown{type, n};
        break;
    }
  }

  // The NUL-separated strings; a trailing NUL does not start another (empty) string.
  static Ascii ascii(const std::vector<std::uint8_t>& raw) {
    Ascii a;
    std::size_t start = 0;
    // The extra pass at raw.size() closes a last string that has no NUL. "AB\0CD\0" yields "AB",
    // "CD" and an empty string, which is dropped below; only one is dropped, so "AB\0\0" keeps
    // "AB" and "".
    for (std::size_t i = 0; i <= raw.size(); ++i) {
      if (i == raw.size() || raw[i] == 0) {
        a.values.emplace_back(reinterpret_cast<const char*>(raw.data()) + start, i - start);
        start = i + 1;
      }
    }
    if (!a.values.empty() && a.values.back().empty()) a.values.pop_back();
    return a;
  }

  Source& src_;
  bool big_;
  TiffFilter filter_;
  ExifData out_;
  std::vector<std::uint64_t> visited_;
  std::uint64_t entries_ = 0;
  std::uint64_t value_bytes_ = 0;
};

}  // namespace

std::optional<ExifData> parse_tiff(Source& block, bool raw_magic, TiffFilter filter) noexcept {
  try {
    std::uint8_t h[8];
    if (!block.read(0, h, 8)) return std::nullopt;
    bool big;
    if (h[0] == 'I' && h[1] == 'I') {
      big = false;
    } else if (h[0] == 'M' && h[1] == 'M') {
      big = true;
    } else {
      return std::nullopt;
    }
    Parser p(block, big, filter);
    // Read in the block's own byte order: in a little-endian block the bytes 52 4F give 0x4F52.
    std::uint16_t magic = p.u16(h + 2);
    // ORF writes "RO" / "RS" in place of 42, RW2 writes 0x55.
    bool ok = magic == 42 || (raw_magic && (magic == 0x4F52 || magic == 0x5352 || magic == 0x55));
    if (!ok) return std::nullopt;
    // An offset of 8 puts the first directory right behind the header. An offset of 0 means no
    // directory and yields an empty result, not a failure.
    if (!p.parse_chain(p.u32(h + 4))) return std::nullopt;
    return p.take();
  } catch (...) {  // allocation failure: no EXIF
    return std::nullopt;
  }
}

}  // namespace zeph_core::exif
