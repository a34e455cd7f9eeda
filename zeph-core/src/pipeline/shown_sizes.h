// The width and height a scan's groups show for their photos.
#pragma once

#include <vector>

#include "model/photo.h"

namespace zeph_core::pipeline {

// Sets each member's width and height to its picture's true size as seen (the header's size,
// exchanged when the orientation tag turns the picture a quarter; from the hash cache); a
// member whose header cannot be read keeps its EXIF sizes. Headers are read on the data pool.
void set_shown_sizes(std::vector<model::SimilarityGroup>& groups);

}  // namespace zeph_core::pipeline
