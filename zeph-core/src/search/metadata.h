// Per-file metadata of a scan: a model::PhotoFile from the file-system facts and the EXIF block,
// or from the metadata index when the file is unchanged since it was read.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "delta/meta_index.h"
#include "model/photo.h"
#include "model/scan_output.h"

namespace zeph_core::search {

struct PhotoMetadata {
  model::PhotoFile photo;
  // The entry added to the index; empty when the index entry was reused.
  std::optional<delta::MetaEntry> fresh;
};

// The photo of one candidate file, appending its timings ("scan.metadata", and for a file
// read afresh a second "scan.metadata" and "scan.exif") to `profiling` when given, and using
// and filling `index` when given. Nothing when the file-system query fails or the path is
// not a regular file (the caller skips it). A file without readable EXIF still gives its
// file facts; so does an empty file, at the cost of one query: it is neither opened nor
// looked up in or added to the index.
std::optional<PhotoMetadata> read_photo_metadata(const std::filesystem::path& path,
                                                 std::vector<model::PhaseTiming>* profiling,
                                                 delta::SharedMetaIndex* index);

}  // namespace zeph_core::search
