// Why the similarity search left a photo out, in the words of the skip list: the size filter
// takes every file under its floor, but a file is under it for a reason a user can act on.
#pragma once

#include <string>

#include "model/photo.h"

namespace zeph_core::pipeline {

// Empty; what keeps the file from being opened; no picture at all; a header claiming more
// pixels than any decoder takes; a picture under the thumbnail size; else "empty, or too small
// to compare". An empty file costs nothing beyond its size, which the walk has; any other
// reads at most its header.
std::string left_out_reason(const model::PhotoFile& photo);

}  // namespace zeph_core::pipeline
