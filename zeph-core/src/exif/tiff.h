// The TIFF structure inside an EXIF block: header, image directory chain and sub-directories.
#pragma once

#include <cstdint>
#include <optional>

#include "exif/exif.h"
#include "exif/source.h"

namespace zeph_core::exif {

// Guards against hostile blocks; a block past any of them counts as damaged.
inline constexpr std::uint32_t kMaxImages = 8;              // directories of the chain read
inline constexpr std::uint64_t kMaxEntries = 65536;         // entries over all directories
inline constexpr std::uint64_t kMaxValueBytes = 16u << 20;  // value bytes over all fields

// What parse_tiff reads: every field, or only the fields of one tag in the primary image's
// main directory (then no other directory and no other value is read).
struct TiffFilter {
  std::optional<std::uint16_t> primary_tag;
};

// Parses the TIFF block that fills `block` (offsets are relative to its start). Besides the
// TIFF magic 42, `raw_magic` admits the variants of TIFF-based raw formats (ORF, RW2).
// Nothing when the block is damaged: bad header, an offset outside the block, a truncated
// directory or value, a directory met twice, or a guard exceeded.
std::optional<ExifData> parse_tiff(Source& block, bool raw_magic, TiffFilter filter = {}) noexcept;

}  // namespace zeph_core::exif
