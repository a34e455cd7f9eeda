// The picture of a photo file as the look at flat pictures reads it: in colour, turned the way
// it is seen, shrunk to the small picture of compare/flat_match.h by the cheapest decode that
// gives that size.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "compare/flat_match.h"

namespace zeph_core::pipeline {

// The small colour picture of the photo. A JPEG is decoded with DCT scaling; other files in
// full. Errors are the decoders' texts.
std::expected<compare::FlatPicture, std::string> file_flat_picture(
    const std::filesystem::path& path);

}  // namespace zeph_core::pipeline
