// RAW files that have a JPEG beside them: same folder, same file stem (letter case of the
// stem and extension ignored, of the folder kept).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/photo.h"

namespace zeph_core::quality {

// (RAW path, JPEG path) pairs, in no particular order; when a folder holds several RAW or
// JPEG files of one stem, the last in list order is paired.
std::vector<std::pair<std::string, std::string>> pair_raw_jpeg(
    const std::vector<model::PhotoFile>& photos);

}  // namespace zeph_core::quality
