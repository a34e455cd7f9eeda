// Finds the EXIF block inside a file's container: TIFF (and TIFF-based raws), JPEG APP1,
// PNG eXIf, WebP RIFF "EXIF", HEIF (the 'Exif' item through iinf/iloc).
#pragma once

#include <optional>

#include "exif/exif.h"
#include "exif/source.h"
#include "exif/tiff.h"

namespace zeph_core::exif {

// The EXIF data of the whole file behind `file`, or nothing (unknown container, no EXIF
// block, damaged block or container). Never throws. `filter` limits what the block's parse
// reads.
std::optional<ExifData> read_container(Source& file, TiffFilter filter = {}) noexcept;

}  // namespace zeph_core::exif
