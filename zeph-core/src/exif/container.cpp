/*
 * Recognises a container by its first bytes, walks its structure to the EXIF payload and hands
 * that block to parse_tiff. read_container picks one walker per format; the JPEG, PNG, WebP and
 * HEIF walkers end in block_at, while a bare TIFF goes straight to the parser as a whole file.
 * File positions are 64-bit, and a failed read or a size that does not fit ends the walk with
 * nullopt. The HEIF path alone gathers the payload in memory first, because its item may be split
 * into several extents.
 */
#include "exif/container.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "exif/tiff.h"

namespace zeph_core::exif {
namespace {

// Walk guards: a container needing more steps than this is treated as having no EXIF.
constexpr int kMaxSegments = 4096;               // JPEG markers before the image data
// A step moves at least 12 bytes in PNG and 8 in WebP, so the cap limits the work spent on a long
// run of empty chunks.
constexpr int kMaxChunks = 1 << 20;              // PNG and WebP chunks
constexpr int kMaxBoxes = 4096;                  // ISO-BMFF boxes per level
constexpr std::uint64_t kMaxBoxRead = 1u << 20;  // iinf / iloc read into memory

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Each byte is widened before its shift: a plain uint8_t promotes to int, where 0x80 << 24 does
// not fit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The TIFF block at [at, at + len) of the file; a leading "Exif\0\0" (written by some PNG
// and WebP tools) is skipped when `may_have_header`.
std::optional<ExifData> block_at(Source& file, std::uint64_t at, std::uint64_t len,
                                 bool may_have_header, TiffFilter filter) {
  // `at` is tested first so that the subtraction cannot wrap; testing at + len instead could
  // overflow.
  if (at > file.size() || len > file.size() - at) return std::nullopt;
  std::uint8_t head[6];
  // A TIFF block starts with II or MM, so it cannot be mistaken for the header. With the header
  // present, a length of 106 becomes 100.
  if (may_have_header && len >= 6 && file.read(at, head, 6) &&
      std::memcmp(head, kExifHeader, 6) == 0) {
    at += 6;
    len -= 6;
  }
  // Offsets inside the block count from its TIFF header, so the parser gets a window that begins
  // there.
  WindowSource w(file, at, len);
  return parse_tiff(w, false, filter);
}

std::optional<ExifData> from_jpeg(Source& f, TiffFilter filter) {
  std::uint64_t pos = 2;
  for (int seg = 0; seg < kMaxSegments; ++seg) {
    std::uint8_t m[2];
    if (!f.read(pos, m, 2) || m[0] != 0xFF) return std::nullopt;
    // Only one byte is passed, since the second 0xFF may itself lead the marker: FF FF E1 is read
    // as a fill byte, then E1.
    if (m[1] == 0xFF) {  // fill byte before a marker
      ++pos;
      continue;
    }
    std::uint8_t marker = m[1];
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no EXIF before the image data
    // These markers stand alone, without a length; reading one would take the next marker's bytes
    // for a size.
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    std::uint8_t l[2];
    if (!f.read(pos + 2, l, 2)) return std::nullopt;
    std::uint64_t len = std::uint64_t{l[0]} << 8 | l[1];
    // The length counts its own two bytes but not the marker, hence the minimum of 2 and the
    // segment end at pos + 2 + len.
    if (len < 2 || pos + 2 + len > f.size()) return std::nullopt;
    std::uint8_t id[6];
    // Other data such as XMP also uses APP1, so the identifier decides and other segments are
    // stepped over. The block starts after marker, length and identifier (2 + 2 + 6): a len of 108
    // leaves 100 bytes.
    if (marker == 0xE1 && len >= 2 + 6 && f.read(pos + 4, id, 6) &&
        std::memcmp(id, kExifHeader, 6) == 0)
      return block_at(f, pos + 10, len - 8, false, filter);
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<ExifData> from_png(Source& f, TiffFilter filter) {
  std::uint64_t pos = 8;
  for (int i = 0; i < kMaxChunks; ++i) {
    std::uint8_t h[8];
    if (!f.read(pos, h, 8)) return std::nullopt;
    std::uint64_t len = be32(h);
    // The first eXIf chunk settles the result, even when its block turns out to be damaged.
    if (std::memcmp(h + 4, "eXIf", 4) == 0) return block_at(f, pos + 8, len, true, filter);
    if (std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
    pos += 12 + len;  // length, type, data, CRC
  }
  return std::nullopt;
}

std::optional<ExifData> from_webp(Source& f, TiffFilter filter) {
  std::uint8_t h[12];
  if (!f.read(0, h, 12)) return std::nullopt;
  // The RIFF size leaves out the first 8 bytes, so a size of 4 gives end = 12 and no chunk is
  // visited.
  std::uint64_t end = std::min<std::uint64_t>(f.size(), 8 + std::uint64_t{le32(h + 4)});
  std::uint64_t pos = 12;
  for (int i = 0; i < kMaxChunks && pos + 8 <= end; ++i) {
    std::uint8_t c[8];
    if (!f.read(pos, c, 8)) return std::nullopt;
    std::uint64_t len = le32(c + 4);
    if (std::memcmp(c, "EXIF", 4) == 0) {
      // block_at checks against the file size only; this keeps the chunk inside the RIFF data as
      // well.
      if (pos + 8 + len > end) return std::nullopt;
      return block_at(f, pos + 8, len, true, filter);
    }
    // Chunks are padded to an even length that the size leaves out: a len of 3 moves on by 8 + 3 +
    // 1 = 12.
    pos += 8 + len + (len & 1);
  }
  return std::nullopt;
}

// --- HEIF (ISO base media file format) ---

struct Box {
  std::uint64_t at = 0;      // start of the box
  std::uint64_t header = 0;  // bytes of size and type
  // After a successful read_box, size >= header and end() lies within the parent.
  std::uint64_t size = 0;    // whole box
  char type[4] = {};
  std::uint64_t body() const { return at + header; }
  std::uint64_t end() const { return at + size; }
};

// `end` is the end of the parent. False means either no further box or a damaged one, and `b` may
// then be partly filled.
bool read_box(Source& f, std::uint64_t at, std::uint64_t end, Box* b) {
  std::uint8_t h[16];
  if (at >= end || end - at < 8 || !f.read(at, h, 8)) return false;
  b->at = at;
  b->header = 8;
  std::memcpy(b->type, h + 4, 4);
  std::uint64_t size = be32(h);
  // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
  if (size == 1) {
    if (end - at < 16 || !f.read(at + 8, h + 8, 8)) return false;
    size = std::uint64_t{be32(h + 8)} << 32 | be32(h + 12);
    b->header = 16;
  } else if (size == 0) {
    size = end - at;  // extends to the end of its parent
  }
  // The lower bound also makes a walk advance by at least 8 bytes per box.
  if (size < b->header || size > end - at) return false;
  b->size = size;
  return true;
}

// The first child box of `type` within [from, end).
bool find_box(Source& f, std::uint64_t from, std::uint64_t end, const char* type, Box* out) {
  std::uint64_t at = from;
  for (int i = 0; i < kMaxBoxes; ++i) {
    Box b;
    if (!read_box(f, at, end, &b)) return false;
    if (std::memcmp(b.type, type, 4) == 0) {
      *out = b;
      return true;
    }
    at = b.end();
  }
  return false;
}

// Needs a box accepted by read_box, or the subtraction could wrap. The cap is tested before the
// allocation.
bool read_body(Source& f, const Box& b, std::vector<std::uint8_t>* out) {
  std::uint64_t len = b.size - b.header;
  if (len > kMaxBoxRead) return false;
  out->resize(static_cast<std::size_t>(len));
  return f.read(b.body(), out->data(), out->size());
}

// Big-endian reads from a box body held in memory; any overrun clears `ok`.
struct Cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  bool ok = true;

  // After an overrun each read gives 0, so callers can read several fields and test `ok` once.
  // With n = 0 it consumes nothing and gives 0, which is how absent iloc fields are read.
  std::uint64_t be(std::size_t n) {
    if (!ok || n > bytes.size() - pos) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes[pos + i];
    pos += n;
    return v;
  }
  // The four bytes are consumed on a mismatch too; `ok` tells a mismatch from an overrun.
  bool tag(const char* four) {
    if (!ok || bytes.size() - pos < 4) return ok = false;
    bool same = std::memcmp(bytes.data() + pos, four, 4) == 0;
    pos += 4;
    return same;
  }
};

// The item id of the first infe entry of type 'Exif'.
std::optional<std::uint32_t> exif_item_id(std::span<const std::uint8_t> iinf) {
  Cursor c{iinf};
  std::uint64_t version = c.be(1);
  c.be(3);
  std::uint64_t count = c.be(version == 0 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    std::size_t start = c.pos;
    std::uint64_t size = c.be(4);
    bool infe = c.tag("infe");
    // The minimum of 8 covers the entry's own header and makes the loop advance.
    if (!c.ok || size < 8 || size > iinf.size() - start) return std::nullopt;
    if (infe) {
      // The sub-cursor starts after size and type and ends with the entry, so a short entry cannot
      // read into the next.
      Cursor e{iinf.subspan(start, static_cast<std::size_t>(size)), 8};
      std::uint64_t v = e.be(1);
      e.be(3);
      // Earlier versions carry no four-character item type to compare.
      if (v >= 2) {
        auto id = static_cast<std::uint32_t>(e.be(v == 2 ? 2 : 4));
        e.be(2);  // protection index
        if (e.tag("Exif") && e.ok) return id;
      }
    }
    // Moves on by the declared size, past the item name and whatever else was not read.
    c.pos = start + static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the data
};

struct ItemLocation {
  std::uint64_t method = 0;  // 0 file offsets, 1 offsets into idat
  std::vector<Extent> extents;
};

// Entries vary in length, so those before the wanted item must be decoded to get past them.
std::optional<ItemLocation> locate_item(std::span<const std::uint8_t> iloc, std::uint32_t item) {
  Cursor c{iloc};
  std::uint64_t version = c.be(1);
  c.be(3);
  std::uint64_t sizes = c.be(1), more = c.be(1);
  // Each half byte is a field width: 0x44 and 0x40 give offset 4, length 4, base 4 and index 0.
  std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
  std::size_t index_size = (version == 1 || version == 2) ? (more & 15) : 0;
  for (std::size_t s : {offset_size, length_size, base_size, index_size})
    if (s != 0 && s != 4 && s != 8) return std::nullopt;
  std::uint64_t count = c.be(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    ItemLocation loc;
    auto id = c.be(version < 2 ? 2 : 4);
    if (version == 1 || version == 2) loc.method = c.be(2) & 15;
    c.be(2);  // data reference index
    std::uint64_t base = c.be(base_size);
    std::uint64_t extents = c.be(2);
    for (std::uint64_t e = 0; e < extents && c.ok; ++e) {
      c.be(index_size);
      std::uint64_t off = c.be(offset_size), len = c.be(length_size);
      if (off > UINT64_MAX - base) return std::nullopt;
      loc.extents.push_back({base + off, len});
    }
    // A cut-off entry yields zeros that could match an id, so `ok` is tested too.
    if (c.ok && id == item) return loc;
  }
  return std::nullopt;
}

// iinf gives the item's id, iloc turns the id into extents, and the joined extents form the
// payload.
std::optional<ExifData> from_heif(Source& f, TiffFilter filter) {
  Box meta, iinf, iloc;
  if (!find_box(f, 0, f.size(), "meta", &meta)) return std::nullopt;
  std::uint64_t children = meta.body() + 4;  // a full box: version and flags first
  if (children > meta.end()) return std::nullopt;
  if (!find_box(f, children, meta.end(), "iinf", &iinf) ||
      !find_box(f, children, meta.end(), "iloc", &iloc))
    return std::nullopt;
  std::vector<std::uint8_t> iinf_body, iloc_body;
  if (!read_body(f, iinf, &iinf_body) || !read_body(f, iloc, &iloc_body)) return std::nullopt;
  auto id = exif_item_id(iinf_body);
  if (!id) return std::nullopt;
  auto loc = locate_item(iloc_body, *id);
  if (!loc || loc->extents.empty()) return std::nullopt;

  // The data the extents point into: the file itself, or the meta box's idat.
  std::uint64_t data_at = 0, data_len = f.size();
  if (loc->method == 1) {
    Box idat;
    if (!find_box(f, children, meta.end(), "idat", &idat)) return std::nullopt;
    data_at = idat.body();
    data_len = idat.size - idat.header;
  } else if (loc->method != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> payload;
  for (const Extent& e : loc->extents) {
    if (e.offset > data_len) return std::nullopt;
    std::uint64_t len = e.length ? e.length : data_len - e.offset;
    // The payload never grows past kMaxValueBytes, so the second subtraction cannot wrap.
    if (len > data_len - e.offset || len > kMaxValueBytes - payload.size()) return std::nullopt;
    std::size_t old = payload.size();
    payload.resize(old + static_cast<std::size_t>(len));
    if (!f.read(data_at + e.offset, payload.data() + old, static_cast<std::size_t>(len)))
      return std::nullopt;
  }
  // The item starts with the offset from its fifth byte to the TIFF header.
  if (payload.size() < 4) return std::nullopt;
  // A stored 0 puts the TIFF header at byte 4; a stored 6 skips an "Exif\0\0" and gives 10.
  std::uint64_t start = 4 + std::uint64_t{be32(payload.data())};
  if (start > payload.size()) return std::nullopt;
  MemorySource tiff(
      std::span<const std::uint8_t>(payload).subspan(static_cast<std::size_t>(start)));
  return block_at(tiff, 0, tiff.size(), true, filter);
}

}  // namespace

std::optional<ExifData> read_container(Source& file, TiffFilter filter) noexcept {
  try {
    std::uint8_t h[12] = {};
    if (!file.read(0, h, std::min<std::uint64_t>(12, file.size()))) return std::nullopt;
    // From here on the first 8 bytes of `h` are real file data, not the zero fill.
    if (file.size() < 8) return std::nullopt;
    // Only the byte order mark is tested here; the magic after it is left to parse_tiff.
    if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) {
      WindowSource whole(file, 0, file.size());
      return parse_tiff(whole, true, filter);
    }
    if (h[0] == 0xFF && h[1] == 0xD8) return from_jpeg(file, filter);
    if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return from_png(file, filter);
    if (file.size() >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0)
      return from_webp(file, filter);
    // The brand is not looked at: another file of this family simply fails in from_heif when it
    // lacks the boxes.
    if (std::memcmp(h + 4, "ftyp", 4) == 0) return from_heif(file, filter);
    return std::nullopt;
  } catch (...) {  // allocation failure: no EXIF
    return std::nullopt;
  }
}

}  // namespace zeph_core::exif
