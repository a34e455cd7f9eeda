// The picture of a photo file as the look at pictures reads it: grey, turned the way it is
// seen, no larger than the match side, decoded by the cheapest path that gives that size.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "compare/picture_match.h"

namespace zeph_core::pipeline {

// The key points of the photo's picture. A JPEG is decoded with DCT scaling to about the
// match side; other files in full. Errors are the decoders' texts.
std::expected<compare::PictureFeatures, std::string> file_picture_features(
    const std::filesystem::path& path);

}  // namespace zeph_core::pipeline
